// What each deliverable refuses before it writes anything: the output folder,
// the choice, the plan, and any one output (its own source, a link into the
// work, a folder or a device in its place). The window and the command line
// present these same answers, so a later output's problem stops the run
// before the earlier outputs are written.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "sales_prepare.h"
#include "core/tool_fixtures.h"
#include "model/work.h"
#include "out_dir.h"
#include "report_prepare.h"
#include "test_support.h"
#include "trial_prepare.h"
#include "zip_prepare.h"

using namespace sonaro;
using sonaro::test::fixture_failed;
using sonaro::test::tree_snapshot;
using sonaro::test::write_file;
using Kind = deliver::Refusal::Kind;

namespace {

// The refusal text that the export, trial, zip and report cases share for an output that would
// land in a work's folder. It asks for a place outside, to protect the originals.
const QString INSIDE = QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。");

// 作品A with wav/01_a.wav, wav/02_b.wav and mp3/01_a.mp3 (the same version,
// lossy), all probed and measured by hand; the files exist, their content
// does not matter.
class Prepare : public ::testing::Test {
protected:
    // The order of the add calls fixes the indexes used by the tests: audio[0] and audio[1] are
    // the two wav tracks, audio[2] is the mp3. The snapshot comes last, because taken any earlier
    // it would miss files that SetUp itself writes and TearDown would fail. The output folder is
    // named here but not created, so tests can check that preparing leaves it absent.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work.path = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("作品A")));
        work.name = QStringLiteral("作品A");
        work.analyzed = true;
        add(QStringLiteral("wav/01_a.wav"), "pcm_s24le");
        add(QStringLiteral("wav/02_b.wav"), "pcm_s24le");
        add(QStringLiteral("mp3/01_a.mp3"), "mp3");
        out = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("out")));
        work_before = tree_snapshot(work.path);
    }
    // Preparing reads; it never writes, into the work least of all.
    void TearDown() override { EXPECT_EQ(tree_snapshot(work.path), work_before); }
    // Writes a one-byte file and records by hand what a probe and a measurement would have found,
    // so no tool has to run. Each track gets 3 s, -20 LUFS and a true peak of -3 dBTP.
    void add(const QString& rel, const char* codec) {
        AudioFile a;
        a.rel = rel;
        // Drops the last path section: "wav/01_a.wav" gives "wav", the version folder by which
        // sources are chosen.
        a.dir_rel = rel.section(QLatin1Char('/'), 0, -2);
        a.path = QDir::toNativeSeparators(work.path + QLatin1Char('/') + rel);
        write_file(a.path, "x");
        Probe p;
        p.stream.set(QStringLiteral("codec_name"), Json(QString::fromLatin1(codec)));
        p.stream.set(QStringLiteral("sample_rate"), Json(QStringLiteral("48000")));
        a.probe = p;
        TrackStats st;
        st.duration = 3.0;
        st.lufs = -20.0;
        st.true_peak = -3.0;
        a.stats = st;
        work.audio.push_back(a);
    }
    // The smallest request that succeeds: flac files from the wav folder, without normalizing or a
    // cover. With the two wav tracks it plans two outputs. The tests change one thing at a time
    // from here.
    sales::ExportRequest export_request() const {
        sales::ExportRequest r;
        r.sources = {QStringLiteral("wav")};
        r.cfg.formats = {QStringLiteral("flac")};
        r.cfg.normalize = false;
        r.cfg.cover = false;
        r.out_dir = out;
        return r;
    }
    // The plain export's outputs, as planned without any obstacle.
    QStringList planned_outputs() const {
        // Remembers whether the folder was there before planning, so the check holds for a caller
        // that has already made it as well as for one that has not.
        const bool had_out = QFileInfo::exists(out);
        const sales::ExportPlan p = sales::prepare_export(work, export_request(), settings);
        EXPECT_FALSE(p.refusal);
        EXPECT_EQ(QFileInfo::exists(out), had_out);  // no output folder made
        return p.outputs();
    }

    // The fixture's members are destroyed after TearDown, so the temporary folder still exists
    // when the work is compared with its snapshot.
    QTemporaryDir tmp;
    Work work;
    Settings settings;
    QString out;
    QStringList work_before;
};

// An empty kind means that no refusal is expected. The text only has to be contained in the
// message, so a case can leave out a path or the rest of a sentence. The message is streamed on
// failure alone, which is why got may be dereferenced after EXPECT_FALSE. ASSERT_TRUE leaves this
// helper, not the calling test, so the caller still does its clean-up.
void expect_refusal(const std::optional<deliver::Refusal>& got, std::optional<Kind> kind, const QString& text) {
    if (!kind) {
        EXPECT_FALSE(got) << got->message.toStdString();
        return;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, *kind);
    EXPECT_TRUE(got->message.contains(text)) << got->message.toStdString();
}

TEST_F(Prepare, ExportRefusesBeforeWriting) {
    // Planned once while nothing is in the way. The cases put their obstacle at outputs[1] and the
    // loop then looks at outputs[0], which shows that a problem with the later output is found
    // before the earlier one is written.
    const QStringList outputs = planned_outputs();
    ASSERT_EQ(outputs.size(), 2);
    const struct {
        const char* what;
        // Each edit may change the request, the work or the disk. The lambdas capture the fixture
        // and outputs by reference, and the loop undoes their changes after each case.
        std::function<void(sales::ExportRequest&)> edit;
        std::optional<Kind> kind;
        QString text;
    } cases[] = {
        {"nothing in the way", [](auto&) {}, std::nullopt, {}},
        {"output folder inside the work", [&](auto& r) { r.out_dir = work.path + QStringLiteral("/wav/"); }, Kind::Place, INSIDE},
        {"a folder the work does not have", [](auto& r) { r.sources << QStringLiteral("flac"); }, Kind::Choice,
         QStringLiteral("音声のある版フォルダではありません：flac")},
        {"no format", [](auto& r) { r.cfg.formats.clear(); }, Kind::Choice,
         QStringLiteral("元にする版と形式を 1 つ以上選んでください。")},
        {"no chosen source",
         [](auto& r) {
             // An empty source list alone lets the planner pick the best version of each track.
             // With sources_chosen set it means that the user deselected everything, and that is
             // refused.
             r.sources.clear();
             r.sources_chosen = true;
         },
         Kind::Choice, QStringLiteral("元にする版と形式を 1 つ以上選んでください。")},
        {"empty output folder", [](auto& r) { r.out_dir = QStringLiteral("  "); }, Kind::Place,
         QStringLiteral("出力先のフォルダを指定してください。")},
        {"a chosen cover that is not there",
         [&](auto& r) {
             // Turning the cover on is part of the case, since export_request switches it off. The
             // path names a file that was not created, and the message shows it with native
             // separators.
             r.cfg.cover = true;
             r.cover = tmp.filePath(QStringLiteral("none.png"));
         },
         Kind::Cover, QStringLiteral("ジャケット画像が見つかりません：") + QDir::toNativeSeparators(tmp.filePath(QStringLiteral("none.png")))},
        {"two folders onto one file", [](auto& r) { r.sources << QStringLiteral("mp3"); }, Kind::Plan,
         QStringLiteral("同じ名前のファイルに書き出すものがあります")},
        {"nothing to write", [&](auto& r) { r.cfg.formats = {QStringLiteral("flac")}, r.sources = {QStringLiteral("mp3")},
                                            work.audio[2].stats.reset(); },
         Kind::Plan, QStringLiteral("書き出せる音声がありません")},
        {"the later output is a folder", [&](auto&) { QDir().mkpath(outputs[1]); }, Kind::Output,
         QStringLiteral("出力先と同じ名前のフォルダがあります：") + outputs[1]},
        {"the later output is a link into the work",
         [&](auto&) {
             // A link needs its parent folder, which planning did not create. The link leads to
             // the mp3, a file of the work that is not this output's source, so the answer is the
             // one for a place inside the work.
             QDir().mkpath(QFileInfo(outputs[1]).absolutePath());
             QFile::link(work.audio[2].path, outputs[1]);
         },
         Kind::Output, INSIDE},
        {"the later output is its own source",
         [&](auto&) {
             // Here the link leads to the second wav track, the very file that outputs[1] is made
             // from. That gets the message about overwriting the source instead of the general one
             // about the work's folder.
             QDir().mkpath(QFileInfo(outputs[1]).absolutePath());
             QFile::link(work.audio[1].path, outputs[1]);
         },
         Kind::Output, QStringLiteral("出力が原本と同じ場所になります：") + outputs[1]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of the whole work, because one case drops the mp3's measurement to leave nothing
        // to export. Without restoring it, the cases after it would run on a changed work.
        const Work kept = work;
        sales::ExportRequest r = export_request();
        c.edit(r);
        const sales::ExportPlan p = sales::prepare_export(work, r, settings);
        expect_refusal(p.refusal, c.kind, c.text);
        // Nothing was made for the earlier output.
        EXPECT_FALSE(QFileInfo::exists(outputs[0]));
        work = kept;
        // Clears folders and links placed by the case. Links are removed as links, so the work's
        // files behind them stay, and TearDown would notice if they did not.
        QDir(out).removeRecursively();
    }
}

// The prober alone names a codec without decoding anything; a cover that
// does not decode is refused by the run before its first encode, so the
// plan takes any file and the window never runs the prober.
TEST_F(Prepare, ExportRunTakesOnlyACoverThatDecodes) {
    // The index gives each image its own folder, covers/0, covers/1 and so on, so that cases
    // sharing a file name do not overwrite each other.
    for (std::size_t i = 0; i < test::COVER_CASES.size(); ++i) {
        const test::CoverCase& c = test::COVER_CASES[i];
        SCOPED_TRACE(c.what);
        const QString cover = tmp.filePath(QStringLiteral("covers/%1/").arg(i) + QString::fromUtf8(c.name));
        QDir().mkpath(QFileInfo(cover).absolutePath());
        test::write_cover_image(cover, c.image);
        sales::ExportRequest r = export_request();
        r.cfg.cover = true;
        r.cover = cover;
        const sales::ExportPlan p = sales::prepare_export(work, r, settings);
        ASSERT_FALSE(p.refusal) << p.refusal->message.toStdString();
        EXPECT_EQ(p.cover, cover);
        // Planning accepts every cover here, usable or not. A usable one is then only checked for
        // decoding, without running the export. For an unusable one the run itself must throw, and
        // the line after it is reached just when it did not.
        if (c.usable) {
            EXPECT_NO_THROW(deliver::check_cover(cover));
        } else {
            try {
                sales::run(p.jobs, p.cfg, p.cover);
                ADD_FAILURE() << "ran with a cover that does not decode";
            } catch (const ValidationError& e) {
                EXPECT_EQ(e.message().toStdString(), test::cover_unreadable(cover).toStdString());
            }
        }
        // Holds for both branches: the usable case never starts the export, and the other has to
        // stop before it makes the output folder.
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST_F(Prepare, ExportWarnsOfLossySources) {
    // An explicitly chosen lossy folder is exported all the same. The plan merely lists the
    // folder's name in lossy, so that the caller can warn.
    sales::ExportRequest r = export_request();
    r.sources = {QStringLiteral("mp3")};
    sales::ExportPlan p = sales::prepare_export(work, r, settings);
    EXPECT_FALSE(p.refusal);
    EXPECT_EQ(p.lossy, QStringList{QStringLiteral("mp3")});

    // No folder chosen: the best of each version, here the lossless one.
    r.sources.clear();
    p = sales::prepare_export(work, r, settings);
    EXPECT_EQ(p.sources, QStringList{QStringLiteral("wav")});
    EXPECT_TRUE(p.lossy.isEmpty());
}

TEST_F(Prepare, TrialRefusesBeforeWriting) {
    // The base request takes the first 2 s of each wav track and asks for a digest. That is 4 s of
    // 6 s, more than a third of the length, but such a share brings a warning and no refusal.
    trial::TrialRequest base;
    for (const AudioFile& a : work.audio)
        if (a.dir_rel == QLatin1String("wav")) base.segments.push_back({a, 0.0, 2.0});
    base.cfg.digest = true;
    base.out_dir = out;
    const QStringList outputs = trial::prepare_trial(work, base).outputs;
    // The cases rely on this order: indexes 0 and 1 are the excerpts and 2 is the digest. If the
    // planner listed the digest elsewhere, the obstacles would be put in the wrong place.
    ASSERT_EQ(outputs.size(), 3);  // two excerpts and the digest
    const struct {
        const char* what;
        std::function<void(trial::TrialRequest&)> edit;
        std::optional<Kind> kind;
        QString text;
    } cases[] = {
        {"nothing in the way", [](auto&) {}, std::nullopt, {}},
        {"output folder is the work", [&](auto& r) { r.out_dir = work.path; }, Kind::Place, INSIDE},
        {"empty output folder", [](auto& r) { r.out_dir = QStringLiteral("  "); }, Kind::Place,
         QStringLiteral("出力先のフォルダを指定してください。")},
        {"no excerpt", [](auto& r) { r.segments.clear(); }, Kind::Choice,
         QStringLiteral("使うトラックを 1 つ以上選んでください。")},
        // Named, not dropped: the window and the command line alike.
        {"excerpts under a second",
         [](auto& r) {
             // The first excerpt runs from 0 to 0.99 s, just short of the limit. The second starts
             // where it ends, at 2.0, and so has no length. Both must be named in a single
             // message, one line each.
             r.segments[0].end = 0.99;
             r.segments[1].start = r.segments[1].end;
         },
         Kind::Choice, QStringLiteral("区間が 1 秒未満のトラックがあります：\nwav/01_a.wav\nwav/02_b.wav")},
        {"a voice watermark without its file",
         [](auto& r) {
             // The file name is a single space, which must count as no file chosen and not as a
             // path that could not be found.
             r.cfg.watermark = QStringLiteral("voice");
             r.cfg.watermark_file = QStringLiteral(" ");
         },
         Kind::Choice, QStringLiteral("透かしの音声ファイルを選んでください。")},
        {"a voice watermark whose file is not there",
         [&](auto& r) {
             r.cfg.watermark = QStringLiteral("voice");
             r.cfg.watermark_file = tmp.filePath(QStringLiteral("none.wav"));
         },
         Kind::Choice, QStringLiteral("透かしの音声ファイルが見つかりません：") + tmp.filePath(QStringLiteral("none.wav"))},
        {"the digest's name is taken by a folder", [&](auto&) { QDir().mkpath(outputs[2]); }, Kind::Output,
         QStringLiteral("出力先と同じ名前のフォルダがあります")},
        {"an excerpt's name is a link into the work",
         [&](auto&) {
             // The link stands at the second excerpt's name but leads to the first track. It is
             // refused because it points into the work, whichever track it reaches.
             QDir().mkpath(out);
             QFile::link(work.audio[0].path, outputs[1]);
         },
         Kind::Output, INSIDE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case edits its own copy of the base request. Obstacles on disk are not part of that
        // copy, so the output folder is cleared at the end of the loop.
        trial::TrialRequest r = base;
        c.edit(r);
        expect_refusal(trial::prepare_trial(work, r).refusal, c.kind, c.text);
        EXPECT_FALSE(QFileInfo::exists(outputs[0]));
        QDir(out).removeRecursively();
    }
}

// wav holds 3 s + 3 s, mp3 3 s; a track that was not measured counts
// for nothing.
TEST_F(Prepare, TrialWarnsWhenItHoldsMoreThanAThirdOfTheWork) {
    // A copy of the first track without a measurement. Its file is not written, which keeps the
    // work's folder equal to the snapshot that TearDown compares.
    AudioFile unmeasured = work.audio[0];
    unmeasured.rel = QStringLiteral("wav/03_c.wav");
    unmeasured.stats.reset();
    work.audio.push_back(unmeasured);
    // Taken after the push_back above, which may move the vector's elements. References bound
    // before it could be left dangling.
    const AudioFile& a = work.audio[0];
    const AudioFile& b = work.audio[1];
    const AudioFile& lossy = work.audio[2];
    // The wav folder counts 6 s, so 2 s is exactly a third and brings no warning. Then 2.01 of 6
    // is 33.5 percent, shown as 34, and 1 + 1.5 = 2.5 of 6 is 41.7, shown as 42. The lossy track
    // alone is judged against its own folder: 1.5 of 3 is 50 percent.
    const struct {
        const char* what;
        std::vector<trial::Segment> segs;
        const char* warning;  // empty: none
    } cases[] = {
        {"exactly a third", {{a, 0.0, 1.0}, {b, 0.0, 1.0}}, ""},
        {"just above", {{a, 0.0, 1.0}, {b, 0.0, 1.01}}, "体験版が作品の長さの 34% を含みます（3 分の 1 を超えています）"},
        {"whole tracks", {{a, 0.0, 3.0}, {b, 0.0, 3.0}}, "体験版が作品の長さの 100% を含みます（3 分の 1 を超えています）"},
        {"after a head silence", {{a, 2.0, 3.0}, {b, 1.5, 3.0}}, "体験版が作品の長さの 42% を含みます（3 分の 1 を超えています）"},
        // Judged against the folders the excerpts come from: 3 s of 9 s.
        {"two folders", {{a, 0.0, 2.0}, {lossy, 0.0, 1.0}}, ""},
        {"one track of a folder", {{lossy, 0.0, 1.5}}, "体験版が作品の長さの 50% を含みます（3 分の 1 を超えています）"},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trial::TrialRequest r;
        r.segments = c.segs;
        r.out_dir = out;
        const trial::TrialPlan plan = trial::prepare_trial(work, r);
        // An empty QString equals a null one, so the empty text in the table matches a plan that
        // has no warning set.
        EXPECT_EQ(plan.warning, QString::fromUtf8(c.warning));
        // A warning, never a refusal; only no excerpt at all is refused.
        EXPECT_EQ(bool(plan.refusal), c.segs.empty());
    }
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(Prepare, ZipRefusesBeforeWriting) {
    // The folder to pack lies beside the work, not in it, so the case with an output below it is
    // refused for being inside the packed folder and not for being inside the work.
    const QString sales = tmp.filePath(QStringLiteral("販売用"));
    write_file(sales + QStringLiteral("/flac/01_a.flac"), "a");
    zip::ZipChoice choice;
    choice.sales = sales;
    const struct {
        const char* what;
        std::function<void(zip::ZipChoice&, QString&)> edit;
        std::optional<Kind> kind;
        QString text;
    } cases[] = {
        {"nothing in the way", [](auto&, auto&) {}, std::nullopt, {}},
        {"output inside the work", [&](auto&, QString& o) { o = work.path + QStringLiteral("/zips"); }, Kind::Place, INSIDE},
        {"output inside the folder packed", [&](auto&, QString& o) { o = sales + QStringLiteral("/flac"); }, Kind::Place,
         QStringLiteral("zip にする製品版のフォルダの中です")},
        {"nothing to pack", [&](auto& c, auto&) { c.sales = tmp.filePath(QStringLiteral("none")); }, Kind::Plan,
         QStringLiteral("zip にするフォルダが見つかりません。")},
        {"the archive's name is a folder", [&](auto&, auto&) { QDir().mkpath(out + QStringLiteral("/作品A.zip")); },
         Kind::Output, QStringLiteral("出力先と同じ名前のフォルダがあります")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the choice and the output folder are copied for each case, because an edit may
        // change either of them.
        zip::ZipChoice ch = choice;
        QString o = out;
        c.edit(ch, o);
        const zip::ZipPlan p = zip::prepare_zip(work, ch, o);
        expect_refusal(p.refusal, c.kind, c.text);
        // The accepted case also fixes the archive's name. It comes from the work's name, not from
        // the packed folder's, and the archive lies directly in the output folder.
        if (!c.kind) {
            EXPECT_EQ(p.targets, QStringList{QDir::toNativeSeparators(out + QStringLiteral("/作品A.zip"))});
        }
        QDir(out).removeRecursively();
    }
}

TEST_F(Prepare, ReportRefusesBeforeWriting) {
    // The report does not make its folder but refuses a missing one, so here the output folder has
    // to exist first, unlike for the export.
    QDir().mkpath(out);
    const QString other = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("作品B")));
    QDir().mkpath(other);
    const QString taken = out + QStringLiteral("/taken.html");
    // A folder whose name looks like a report file. The same path serves as an obstacle when
    // file_only is set and as a destination when it is not.
    QDir().mkpath(taken);
    const struct {
        const char* what;
        QStringList works;
        QString given;
        // True when the given path must be taken as the file itself, even though a folder of that
        // name exists.
        bool file_only;
        std::optional<Kind> kind;
        QString text;
    } cases[] = {
        {"one work, one file", {work.path}, out + QStringLiteral("/r.html"), false, std::nullopt, {}},
        {"several works into a folder", {work.path, other}, out, false, std::nullopt, {}},
        {"several works into one file", {work.path, other}, out + QStringLiteral("/r.html"), false, Kind::Choice,
         QStringLiteral("作品が複数のときは")},
        {"inside the second work", {work.path, other}, other, false, Kind::Place, INSIDE},
        {"a folder that is not there", {work.path}, out + QStringLiteral("/none/r.html"), false, Kind::Place,
         QStringLiteral("レポートを保存するフォルダがありません")},
        {"a folder where the file goes", {work.path}, taken, true, Kind::Output,
         QStringLiteral("出力先と同じ名前のフォルダがあります")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const report::ReportPlan p = report::prepare_reports(c.works, c.given, c.file_only);
        expect_refusal(p.refusal, c.kind, c.text);
        // An accepted plan has one target for each work, whether a file or a folder was given.
        if (!c.kind) {
            EXPECT_EQ(p.targets.size(), static_cast<std::size_t>(c.works.size()));
        }
    }
    // Without file_only, an existing folder is where the reports go.
    const report::ReportPlan into = report::prepare_reports({work.path}, taken);
    // The folder is used as it stands despite its .html ending, and the file name inside it is
    // made from the work's folder name.
    ASSERT_EQ(into.targets.size(), 1u);
    EXPECT_EQ(into.targets[0].path, QDir::toNativeSeparators(taken + QStringLiteral("/検査レポート_作品A.html")));
}

#ifdef __linux__
// An empty file system mounted read-only, on which even root can make
// nothing; unmounted when the test ends.
class ReadOnlyDisk {
public:
    // The mount point must exist before mount is called. The path is kept in the file system's own
    // encoding because the destructor needs the same bytes to unmount it.
    explicit ReadOnlyDisk(const QString& dir) : dir_(QFile::encodeName(dir)) {
        QDir().mkpath(dir);
        // Permissions would not stop root, but a read-only mount does. As mounting itself needs
        // privileges, a failure is reported as a broken fixture with the system's reason.
        if (::mount("tmpfs", dir_.constData(), "tmpfs", MS_RDONLY, "size=1m") != 0)
            fixture_failed("cannot mount a read-only tmpfs at " + dir.toStdString() + " (" + std::strerror(errno) +
                           "); this test needs to run as root");
    }
    // A lazy unmount detaches the disk even if something still holds it open, so the temporary
    // folder around it can be removed afterwards.
    ~ReadOnlyDisk() { ::umount2(dir_.constData(), MNT_DETACH); }
    // A copy would unmount the same place a second time, so copying is ruled out.
    ReadOnlyDisk(const ReadOnlyDisk&) = delete;
    ReadOnlyDisk& operator=(const ReadOnlyDisk&) = delete;

private:
    QByteArray dir_;
};

// A place where no file can be made is refused by every step, before the
// run would find out by failing, and finding out leaves no trace there.
TEST_F(Prepare, EveryStepRefusesAPlaceThatCannotTakeFiles) {
    // A regular file standing where a folder is needed. No path below it can be created.
    const QString file = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("file")));
    write_file(file, "a file, not a folder");
    const QString ro = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("ro")));
    // A local object, so it is unmounted when the test body ends, before TearDown takes its
    // snapshot and before the temporary folder is deleted.
    const ReadOnlyDisk disk(ro);
    const QString sales = tmp.filePath(QStringLiteral("販売用"));
    write_file(sales + QStringLiteral("/flac/01_a.flac"), "a");
    // Built from the same error number the system reports, EROFS, so the expected wording follows
    // the platform's message and is not spelled out here.
    const QString read_only = QStringLiteral("出力先のフォルダに書き込めません（") +
                              QString::fromLocal8Bit(std::error_code(EROFS, std::generic_category()).message().c_str()) +
                              QStringLiteral("）：") + ro;

    const struct {
        const char* what;
        // Each step gets the place as its folder and returns just the refusal, which lets one loop
        // drive four different request types.
        std::function<std::optional<deliver::Refusal>(const QString&)> prepare;
        bool report;  // the place is the report file's folder
    } steps[] = {
        {"export",
         [&](const QString& dir) {
             sales::ExportRequest r = export_request();
             r.out_dir = dir;
             return sales::prepare_export(work, r, settings).refusal;
         },
         false},
        {"trial",
         [&](const QString& dir) {
             trial::TrialRequest r;
             r.segments.push_back({work.audio[0], 0.0, 2.0});
             r.out_dir = dir;
             return trial::prepare_trial(work, r).refusal;
         },
         false},
        {"zip",
         [&](const QString& dir) {
             zip::ZipChoice choice;
             choice.sales = sales;
             return zip::prepare_zip(work, choice, dir).refusal;
         },
         false},
        {"report",
         [&](const QString& dir) { return report::prepare_reports({work.path}, dir + QStringLiteral("/r.html")).refusal; },
         true},
    };
    // The report does not create folders, so it is given a different place and may answer with a
    // different text. For a new folder on the read-only disk, the other steps name the disk's
    // existing folder in the message and not the new one below it.
    const struct {
        const char* what;
        QString dir, text;                // for the folder of outputs
        QString report_dir, report_text;  // for the report file's folder
    } places[] = {
        {"below a regular file", file + QStringLiteral("/out"),
         QStringLiteral("出力先のフォルダを作れません（同じ名前のファイルがあります）：") + file, file,
         QStringLiteral("レポートを保存するフォルダがありません：") + file},
        {"a new folder on a read-only disk", ro + QStringLiteral("/new"), read_only, ro, read_only},
        {"the read-only disk itself", ro, read_only, ro, read_only},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            // The snapshot covers the whole temporary folder, including the mounted disk, so a
            // test file left behind by probing for write access would show up on either side of
            // the mount.
            const QStringList before = tree_snapshot(tmp.path());
            const std::optional<deliver::Refusal> got = step.prepare(step.report ? place.report_dir : place.dir);
            // This stands in the test body, so a missing refusal ends the test before got is
            // dereferenced below.
            ASSERT_TRUE(got);
            EXPECT_EQ(got->kind, Kind::Place);
            EXPECT_EQ(got->message.toStdString(), (step.report ? place.report_text : place.text).toStdString());
            EXPECT_EQ(tree_snapshot(tmp.path()), before);
        }
    }
    // The same steps into a place that takes files plan their outputs.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The folder must exist for the report step, which refuses a missing one. The other steps
        // accept it either way.
        QDir().mkpath(out);
        const std::optional<deliver::Refusal> got = step.prepare(out);
        EXPECT_FALSE(got) << got->message.toStdString();
    }
}
#endif  // __linux__

}  // namespace
