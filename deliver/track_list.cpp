/*
 * Collects the tracks of a work that were both read and measured, and renders them as plain text,
 * CSV or HTML. track_list does the numbering, titling and summing once, and the renderers only
 * read its TrackList, so the formats agree on their figures. Each renderer makes names harmless
 * for its own format, because the list holds them raw. track_list_as picks the renderer, and
 * track_list_file turns its text into UTF-8 bytes with a mark of the encoding where the format has
 * one.
 */
#include "track_list.h"

#include <QStringList>

#include "display/display.h"
#include "html_escape.h"
#include "sources.h"

namespace sonaro::deliver {

namespace {

// Pads to two digits without cutting longer numbers: 7 gives "07", 123 stays "123".
QString number_text(int number) { return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')); }

QString count_text(std::size_t n) { return QStringLiteral("%1 トラック").arg(n); }

QString heading_of(const QString& dir_rel) {
    return dir_rel.isEmpty() ? QStringLiteral("（作品フォルダ）") : dir_rel;
}

// Seconds for a spreadsheet: a plain decimal whatever the locale.
QString seconds_text(double seconds) { return QString::number(seconds, 'f', 3); }

// A field as a spreadsheet reads it back as text: quoted when it holds a
// separator, a quote or a line break, and kept from being taken for a
// formula when it starts like one (a file may be named "=…").
QString csv_field(QString text) {
    // The apostrophe goes in before the quoting is decided, so it ends up inside the quotes: =1,2
    // becomes "'=1,2".
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front())) text.prepend(QLatin1Char('\''));
    // Spaces at either end also call for quotes, since a reader may trim a bare field.
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quote) return text;
    // A quote inside a quoted field is written twice: a"b becomes "a""b".
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString csv_row(const QStringList& fields) {
    QStringList out;
    for (const QString& f : fields) out << csv_field(f);
    return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

}  // namespace

// Folders keep the order of work.dirs() and tracks the order of their folder. keep_number affects
// the titles only; the number is read from the file name either way.
TrackList track_list(const Work& work, bool keep_number) {
    TrackList list;
    list.work_name = work.name;
    for (const VersionDir& d : work.dirs()) {
        FolderList folder;
        folder.dir_rel = d.dir_rel;
        folder.heading = heading_of(d.dir_rel);
        QStringList formats;
        // Counts the usable tracks of this folder only, so a skipped file leaves no gap and each
        // folder starts again at 1.
        int place = 0;
        for (const AudioFile* a : d.files) {
            // The export's usable tracks, numbered as it numbers them.
            if (!a->probe || !a->stats) continue;
            ++place;
            TrackLine t;
            // A number in the file name wins over the place: "05_x.wav" as the second usable track
            // shows 5, while a name without one, or with more than three digits, shows 2. Numbers
            // can therefore repeat within a folder.
            t.number = leading_number(a->name()).value_or(place);
            t.title = title_of(stem_of(a->name()), keep_number);
            t.rel = a->rel;
            t.seconds = a->duration();
            t.length = display::time_text(t.seconds);
            t.loudness = display::level_text(a->stats->lufs, QStringLiteral("LUFS"));
            folder.seconds += t.seconds;
            // Each format is named once, in the order first met, so a folder of mixed files lists
            // them all.
            if (const QString f = display::format_text(*a); !formats.contains(f)) formats << f;
            // The move empties t's strings, so whatever needs the line has to come before it.
            folder.tracks.push_back(std::move(t));
        }
        // A folder without a usable track gets no heading, and with it no empty table or zero
        // total.
        if (folder.tracks.empty()) continue;
        folder.format = formats.join(QStringLiteral("、"));
        folder.length = display::time_text(folder.seconds);
        list.folders.push_back(std::move(folder));
    }
    // The figure the window's list and the running-time finding show, which
    // the shop page is asked to match.
    list.seconds = display::total_running_time(work).value_or(0.0);
    // Derived from the work's own total, not from the folder sums, so the two need not add up; it
    // stands for 0 seconds when there is no total.
    list.length = display::time_text(list.seconds);
    return list;
}

// Matches the exact lower-case names; an unknown one gives nullopt, which leaves the refusal to
// the caller.
std::optional<ListFormat> list_format(const QString& name) {
    if (name == QLatin1String("text")) return ListFormat::Text;
    if (name == QLatin1String("csv")) return ListFormat::Csv;
    if (name == QLatin1String("html")) return ListFormat::Html;
    return std::nullopt;
}

QString track_list_text(const TrackList& list) {
    // Names come from the folder: nothing in them may break a line of the
    // list or reach a terminal as a control sequence.
    const auto p = [](const QString& s) { return display::printable(s); };
    // Names and formats go through p, while the line breaks are added outside it, so only this
    // function decides where a line ends.
    QString out = p(list.work_name) + QLatin1Char('\n');
    out += QStringLiteral("総再生時間：") + list.length + QLatin1Char('\n');
    for (const FolderList& f : list.folders) {
        out += QStringLiteral("\n■ ") + p(f.heading) + QStringLiteral("（") + p(f.format) + QStringLiteral("）\n");
        for (const TrackLine& t : f.tracks)
            out += number_text(t.number) + QStringLiteral(". ") + p(t.title) + QStringLiteral("　") + t.length +
                   QStringLiteral("　") + t.loudness + QLatin1Char('\n');
        out += QStringLiteral("計 ") + f.length + QStringLiteral("（") + count_text(f.tracks.size()) +
               QStringLiteral("）\n");
    }
    return out;
}

// One flat table: folder and format are repeated on each row, so a row still makes sense after
// sorting or filtering, and there are no total rows to upset a sum. The length appears twice, as
// shown elsewhere and as plain seconds to calculate with. The fields of a row must keep the order
// of the header.
QString track_list_csv(const TrackList& list) {
    QString out = csv_row({QStringLiteral("フォルダ"), QStringLiteral("形式"), QStringLiteral("番号"),
                           QStringLiteral("曲名"), QStringLiteral("ファイル"), QStringLiteral("長さ"),
                           QStringLiteral("秒"), QStringLiteral("ラウドネス")});
    for (const FolderList& f : list.folders)
        for (const TrackLine& t : f.tracks)
            out += csv_row({f.heading, f.format, QString::number(t.number), t.title, t.rel, t.length,
                            seconds_text(t.seconds), t.loudness});
    return out;
}

// Gives a fragment, not a whole page, with the styles inline so that it needs no style sheet where
// it is pasted. Text taken from the list passes through html_escape; the numbers and counts are
// built from integers and need none.
QString track_list_html(const TrackList& list) {
    const QString cell = QStringLiteral("<td style=\"padding:2px 8px;border-bottom:1px solid #ddd\">");
    const QString num = QStringLiteral("<td style=\"padding:2px 8px;border-bottom:1px solid #ddd;text-align:right\">");
    const QString head = QStringLiteral("<th style=\"padding:2px 8px;border-bottom:2px solid #999;text-align:left\">");
    QString out = QStringLiteral("<div>\n<p>") + html_escape(list.work_name) + QStringLiteral("<br>総再生時間：") +
                  html_escape(list.length) + QStringLiteral("</p>\n");
    for (const FolderList& f : list.folders) {
        out += QStringLiteral("<h3>") + html_escape(f.heading) + QStringLiteral("</h3>\n<p>") + html_escape(f.format) +
               QStringLiteral("</p>\n<table style=\"border-collapse:collapse\">\n<thead><tr>") + head +
               QStringLiteral("No.</th>") + head + QStringLiteral("曲名</th>") + head + QStringLiteral("長さ</th>") +
               head + QStringLiteral("ラウドネス</th></tr></thead>\n<tbody>\n");
        for (const TrackLine& t : f.tracks)
            out += QStringLiteral("<tr>") + num + number_text(t.number) + QStringLiteral("</td>") + cell +
                   html_escape(t.title) + QStringLiteral("</td>") + num + html_escape(t.length) +
                   QStringLiteral("</td>") + num + html_escape(t.loudness) + QStringLiteral("</td></tr>\n");
        // The footer has to fill the same four columns as the header: blank under the number, the
        // count under the title, the sum under the length, blank under the loudness.
        out += QStringLiteral("</tbody>\n<tfoot><tr>") + cell + QStringLiteral("</td>") + cell +
               QStringLiteral("計（") + count_text(f.tracks.size()) + QStringLiteral("）</td>") + num +
               html_escape(f.length) + QStringLiteral("</td>") + cell + QStringLiteral("</td></tr></tfoot>\n</table>\n");
    }
    return out + QStringLiteral("</div>\n");
}

QString track_list_as(const TrackList& list, ListFormat format) {
    switch (format) {
    case ListFormat::Csv:
        return track_list_csv(list);
    case ListFormat::Html:
        return track_list_html(list);
    // Text leaves the switch for the final return, so the function returns a value on every path.
    case ListFormat::Text:
        break;
    }
    return track_list_text(list);
}

QByteArray track_list_file(const TrackList& list, ListFormat format) {
    QByteArray bytes = track_list_as(list, format).toUtf8();
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding instead of
    // assuming a local one, which would garble Japanese names. It is added to the bytes only, so
    // the string from track_list_as stays free of it.
    if (format == ListFormat::Csv) bytes.prepend("\xEF\xBB\xBF");
    // A browser that opens the saved fragment learns its encoding early.
    if (format == ListFormat::Html) bytes.prepend("<meta charset=\"utf-8\">\n");
    return bytes;
}

}  // namespace sonaro::deliver
