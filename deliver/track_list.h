#pragma once
// The track list of a checked work for its shop page: per version folder the
// titles, lengths and loudness of the tracks the export would write, the
// folder's formats and running time; drawn as plain text for pasting, CSV
// for a spreadsheet and a small HTML table. Reads no file.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "model/work.h"

namespace sonaro::deliver {

struct TrackLine {
    int number = 0;   // the file name's leading number, else its place in the folder
    QString title;    // as the export tags it
    QString rel;      // the file, relative to the work folder
    double seconds = 0.0;
    QString length;    // as the window shows times
    QString loudness;  // integrated loudness as the window shows levels
};

struct FolderList {
    QString dir_rel;  // "" is the work folder itself
    QString heading;  // the folder as the list names it
    QString format;   // the formats of its tracks, each once, in track order
    double seconds = 0.0;
    QString length;
    std::vector<TrackLine> tracks;
};

struct TrackList {
    QString work_name;
    std::vector<FolderList> folders;  // version folders with a usable track, in natural order
    // The work's running time as the window shows it: of the probed files'
    // summed lengths per version folder, the longest (each folder holds the
    // whole work).
    double seconds = 0.0;
    QString length;
};

// The tracks are those the export takes (probed and measured), in the
// work's order; titles keep their leading number when `keep_number` is set,
// as the export's do.
TrackList track_list(const Work& work, bool keep_number = false);

enum class ListFormat { Text, Csv, Html };

// nullopt for a name that is none of "text", "csv", "html".
std::optional<ListFormat> list_format(const QString& name);

QString track_list_text(const TrackList& list);
// One header row, then a row per track; fields quoted where they need it,
// CR LF between rows.
QString track_list_csv(const TrackList& list);
// A fragment: one <table> per folder under a heading, every text escaped,
// styled by its own attributes so that it pastes anywhere.
QString track_list_html(const TrackList& list);

QString track_list_as(const TrackList& list, ListFormat format);

// The bytes of a saved list: UTF-8, with a byte order mark for CSV so that
// Excel reads it as UTF-8.
QByteArray track_list_file(const TrackList& list, ListFormat format);

}  // namespace sonaro::deliver
