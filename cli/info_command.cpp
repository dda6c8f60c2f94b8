/*
 * Prints a work's track list as text, CSV or HTML, or saves it to a file. read_options checks the
 * arguments, then info_body loads the work, judges the target file, and only then runs the
 * analysis that the list is built from. A bad target or an overwrite refusal therefore costs no
 * measuring time. Exceptions from any of these steps become exit statuses in guarded().
 */
#include "info_command.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

#include "base/errors.h"
#include "deliver_common.h"
#include "files/output_file.h"
#include "out_dir.h"
#include "stored_settings.h"
#include "track_list.h"
#include "usage.h"

namespace sonaro::cli {

namespace {

struct InfoOptions {
    QString folder;
    deliver::ListFormat format = deliver::ListFormat::Text;
    std::optional<QString> output;
    bool yes = false;
};

// Empty text when the options hold together, else the complaint.
QString read_options(const QStringList& args, InfoOptions& o) {
    OptionReader r(args);
    while (r.next()) {
        if (r.positional()) {
            // A second folder is refused with its text, so the user sees which argument was one
            // too many.
            if (!o.folder.isEmpty()) return one_work_folder() + QStringLiteral("：") + r.current();
            o.folder = r.current();
        } else if (r.is("--format")) {
            const auto v = r.value();
            if (!v) return r.error();
            const std::optional<deliver::ListFormat> f = deliver::list_format(*v);
            if (!f) return QStringLiteral("--format は text、csv、html のどれかです：") + *v;
            o.format = *f;
        } else if (r.is("--output")) {
            const auto v = r.value();
            if (!v) return r.error();
            if (v->isEmpty()) return QStringLiteral("--output に保存先のファイルを指定してください");
            // Kept as typed; info_body makes it absolute.
            o.output = *v;
        } else if (r.is("--yes") && !r.inline_value()) {
            // "--yes=1" fails this test because it carries a value, and falls through to the
            // unknown-option message.
            o.yes = true;
        } else {
            return unknown_option(r.given());
        }
    }
    if (o.folder.isEmpty()) return one_work_folder();
    if (o.yes && !o.output) return QStringLiteral("--yes は --output と一緒に使います");
    return {};
}

// The file is judged before the long analysis: outside the work, in a
// folder that exists and takes new files, and no link or folder itself.
void check_output(const Work& w, const QString& path) {
    // A bare file name resolves to the current directory, so that is the folder judged then.
    const QString folder = QFileInfo(path).absolutePath();
    deliver::check_out_dir(w, folder);
    if (!QFileInfo(folder).isDir())
        throw ValidationError(QStringLiteral("保存先のフォルダがありません：") + QDir::toNativeSeparators(folder));
    deliver::check_writable_place(folder);
    files::check_target(path);
}

int info_body(const InfoOptions& o, const Settings& stored, const CancelEvent* cancel) {
    const QString folder = resolve_work_folder(o.folder);
    if (folder.isEmpty()) return EXIT_USAGE;
    // Loading alone is enough for the checks on the target; the measuring is left to
    // analyse_work() below.
    Work w = load_work(folder, cancel);
    QString path;
    files::Replaceable existing;
    if (o.output) {
        // The lookup of existing files, the refusal and the writing all use this one string, so
        // existing.at(path) below asks for the same key that was recorded.
        path = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(*o.output).absoluteFilePath()));
        check_output(w, path);
        existing = files::Replaceable::existing_among({path});
        if (refuse_overwrite({path}, existing, o.yes)) return EXIT_USAGE;
    }
    analyse_work(w, cancel, settings::measure_way(stored));
    const deliver::TrackList list = deliver::track_list(w, stored.export_.keep_number_in_title);
    // Can be known only after the analysis, and comes before any output, so a work without usable
    // tracks leaves the target untouched.
    if (list.folders.empty()) {
        err_line(QStringLiteral("作品情報にできるトラックがありません（測定できた音声ファイルが必要です）"));
        return EXIT_USAGE;
    }
    if (!o.output) {
        out_text(deliver::track_list_as(list, o.format));
        return EXIT_OK;
    }
    files::OutputFile file(path, existing.at(path));
    file.write(deliver::track_list_file(list, o.format));
    // The path is printed after the commit, so an exception while writing or committing reaches
    // guarded() without the file having been announced.
    file.commit();
    out_line(path);
    return EXIT_OK;
}

}  // namespace

int run_info(const QStringList& args, const CancelEvent* cancel) {
    InfoOptions o;
    const QString problem = read_options(args, o);
    if (!problem.isEmpty()) {
        err_line(problem);
        err_line(usage_line(QStringLiteral("info")));
        return EXIT_USAGE;
    }
    // Titles keep or lose their numbers as the export's last choice says.
    const Settings stored = load_stored_settings();
    return guarded([&] { return info_body(o, stored, cancel); });
}

}  // namespace sonaro::cli
