#pragma once
// The one way every deliverable reaches the disk. An output is written to a
// new file that this run alone created beside its target, checked whole, and
// only then moved over the target in one step. Whatever stood at the target
// before stays byte for byte until that moment, whatever else happens: a
// cancel, a failed tool, a full disk, a link or another run in the same
// folder.

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace sonaro::platform {
class NewFile;
}

namespace sonaro::files {

// Refuses a target that is neither missing nor a regular file of its own: a
// symbolic link (wherever it leads), a device, a FIFO, a socket or a folder.
// Throws ValidationError naming the path.
void check_target(const QString& target);

// Whether `name` is the temporary name of an output in progress (or of one
// that a killed run left behind): "{start of the target's name}.sonaro-
// {8 letters or digits}.part".
bool is_temp_name(const QString& name);

// Removes from `folder` the temporary files of runs that ended without
// cleaning up (a killed process). A file that a running writer still holds,
// in this process or another, is left alone. Failures are ignored.
void remove_leftovers(const QString& folder);

// Whether an output may take the place of a file at its target. Only a file
// that stood there when the user was asked (and agreed), or a file that is
// the program's own, may be replaced; a file that appeared there since is
// somebody's, and the output fails rather than replace it.
enum class Replace { Allowed, Never };

// The targets of a plan that held a file when the plan was made: the ones
// the user is asked about, and so the only ones its run may replace.
class Replaceable {
public:
    Replaceable() = default;  // none
    // Those of `targets` at which something stands now.
    static Replaceable existing_among(const QStringList& targets);
    Replace at(const QString& target) const;
    bool empty() const { return keys_.isEmpty(); }

private:
    QSet<QString> keys_;
};

// The failure of an output whose target was taken by a file that was not
// there when the run asked.
QString appeared_message(const QString& target);

// The failure of an output whose temporary name no longer names the file
// the run made.
QString swapped_message(const QString& temp);

// One output in progress.
class OutputFile {
public:
    // Checks the target (check_target) and creates the temporary file beside
    // it: a new name, created exclusively, never through a link. With
    // Replace::Never a file already at the target fails the output at once.
    // Throws ValidationError for a refused target, SystemError when the file
    // cannot be made (a full disk named as such) or the target was taken.
    OutputFile(const QString& target, Replace replace);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const QString& target() const { return target_; }
    const QString& temp_path() const { return temp_; }
    // Whether something stood at the target when this file was made: the
    // commit replaces it, a failure keeps it.
    bool replaces() const { return replaces_; }

    // How a child process names exactly this file for writing, and the
    // descriptor it must inherit for that (-1: none). On Linux the tool gets
    // "/dev/fd/N", so that it writes into the file this object created even
    // if the name is swapped for a link meanwhile; elsewhere the path.
    QString tool_path() const;
    int tool_fd() const;
    // Whether the temporary name still names this very file, for a check
    // where the file is read back by its name (Windows, where the held
    // handle keeps the name from being swapped anyway).
    bool intact() const;

    // Appends bytes. Throws SystemError naming the file (a full disk named
    // as such).
    void write(const char* data, std::int64_t size);
    void write(const QByteArray& data);
    // The size of the file as written so far (by us or by a tool).
    std::int64_t size() const;

    // Flushes the file to the disk, checks that the temporary name still
    // names this very file and that the target is still acceptable, and
    // moves the file over the target; with Replace::Never only while no
    // entry has taken the target's name. Throws SystemError (ValidationError
    // for a target that became a link, device or folder meanwhile); the
    // temporary file is then removed and the target left as it was.
    void commit();

private:
    QString target_;
    QString temp_;
    Replace replace_ = Replace::Never;
    bool replaces_ = false;
    bool committed_ = false;
    std::unique_ptr<platform::NewFile> file_;
};

// The message for a write that failed because the disk is full, naming the
// file; used wherever a tool's own wording has to be translated.
QString disk_full_message(const QString& path);

// What a run did to outputs that existed before it: replaced by a new one,
// or kept as they were because the new one failed.
struct WriteTally {
    int replaced = 0;
    int kept = 0;
    friend bool operator==(const WriteTally&, const WriteTally&) = default;
};
// One sentence for a run's summary; empty when nothing existed before.
QString tally_text(const WriteTally& tally);

// Folders made for the outputs of one run, so that a run that ends early
// removes the ones it made and left empty.
class MadeFolders {
public:
    // Creates `dir` with its missing parents. Throws SystemError.
    void make(const QString& dir);
    // Removes the folders this object created that are empty now, deepest
    // first; a folder that holds anything stays.
    void remove_empty();

private:
    std::vector<QString> made_;
};

}  // namespace sonaro::files
