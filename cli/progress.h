#pragma once
// A one-line progress bar on standard error, drawn only when standard error
// is a terminal so that redirected output stays clean.

#include <QString>
#include <chrono>
#include <mutex>

namespace sonaro::cli {

class ProgressBar {
public:
    ProgressBar();
    // Safe to call from any thread (the analysis reports from its pools).
    void update(const QString& work, double ratio, const QString& text);
    // Clears the line.
    void finish();

private:
    void draw(const QString& line);
    bool enabled_;
    std::mutex lock_;
    int last_width_ = 0;
    int last_percent_ = -1;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace sonaro::cli
