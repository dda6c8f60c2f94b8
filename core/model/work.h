#pragma once
// The record of one work folder: its audio files, other entries, empty and
// unreadable folders. Derived values are computed afresh on every call, so
// they follow the fields as the analysis fills them in.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/track_stats.h"

namespace sonaro {

// Codecs besides pcm_* whose decoded samples equal the original.
extern const QStringList LOSSLESS_CODECS;

// What the media prober said about a file: its "format" section (an empty
// object when it had none) and its first audio stream.
struct Probe {
    Json format = Json::object();
    Json stream = Json::object();
};

struct AudioFile {
    QString rel;      // relative to the work folder, "/" separated
    QString path;     // absolute, native separators
    qint64 size = 0;  // bytes, as the folder listing reports it
    QString dir_rel;  // folder holding the file; empty for the work folder
    std::optional<Probe> probe;
    std::optional<TrackStats> stats;
    QString error;  // why the file cannot be read or measured
    QString sha1;   // only for files that share their size with another
    // The path exactly as the system gave it; `path` is its text, which for
    // a name that is not UTF-8 no longer names the file. Empty when `path`
    // is exact (records not made by the scan).
    std::filesystem::path fs_path;

    QString name() const;
    // The probe's stream map; an empty object without a probe.
    Json stream() const;
    QString codec() const;
    bool lossless() const;
    int sample_rate() const;
    int channels() const;
    int bits() const;
    double duration() const;
    double probe_duration() const;
    QString format_label() const;
    // Tags with lower-case keys, format tags first, stream tags over them.
    std::vector<std::pair<QString, QString>> tags() const;
};

struct OtherFile {
    QString rel;
    QString path;
    qint64 size = 0;  // 0 for a folder
    bool junk = false;
    bool is_dir = false;
};

// A version folder and the audio files directly in it, in the work's order.
struct VersionDir {
    QString dir_rel;
    std::vector<const AudioFile*> files;
};

struct Work {
    QString path;  // absolute, native separators
    QString name;
    std::vector<AudioFile> audio;
    std::vector<OtherFile> others;
    QStringList empty_dirs;
    bool analyzed = false;
    QStringList unreadable;  // "." stands for the work folder itself

    // Folders that directly hold audio, in natural order of dir_rel.
    // The pointers refer into `audio` and are valid until it changes.
    std::vector<VersionDir> dirs() const;
    // Version groups with at least two folders, in order of first occurrence.
    std::vector<std::vector<VersionDir>> groups() const;
    std::vector<const OtherFile*> extras() const;
    // Per version folder, in the order of dirs(): the summed durations of
    // its probed audio files.
    std::vector<std::pair<QString, double>> running_times() const;
};

}  // namespace sonaro
