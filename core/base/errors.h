#pragma once
// Errors that end an operation. Problems of a single file are data (the
// AudioFile error text), never one of these.

#include <QString>
#include <stdexcept>

namespace sonaro {

// Every background loop ends with this when it finds its cancel event set.
// It carries no message: the task runner treats it as a cancellation.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// An error whose message is meant for the user (Japanese text).
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// A media tool (ffmpeg, ffprobe, ffplay) cannot be found.
struct FFmpegMissing : UserError {
    using UserError::UserError;
};

// A track that cannot be measured; the message becomes the file's error text.
struct AnalyzeError : UserError {
    using UserError::UserError;
};

// A tool run that did not finish within its time limit.
struct ToolTimeout : UserError {
    using UserError::UserError;
};

// A tool that was found but could not be started, or a file-system failure.
struct SystemError : UserError {
    using UserError::UserError;
};

// Input refused before anything is written (an output inside the work
// folder, two jobs writing the same file, ...).
struct ValidationError : UserError {
    using UserError::UserError;
};

}  // namespace sonaro
