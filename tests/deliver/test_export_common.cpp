// What the window and the command line share about an export: the lossy
// folders, the capped tracks, and running the jobs one by one with word of
// each file written (and the cancel event honoured between and during them).

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "core/tool_fixtures.h"
#include "export_common.h"
#include "model/scan.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// An empty codec leaves probe unset, which stands for a file that could not be probed. dir_rel is
// what precedes the last slash: "SEあり/wav/01.wav" gives "SEあり/wav", and "01.mp3" gives an empty
// string, the root of the work.
AudioFile file(const char* rel, const char* codec) {
    AudioFile a;
    a.rel = QString::fromUtf8(rel);
    a.dir_rel = a.rel.section(QLatin1Char('/'), 0, -2);
    if (*codec) {
        a.probe = Probe{};
        a.probe->stream.set(QStringLiteral("codec_name"), Json(codec));
    }
    return a;
}

}  // namespace

TEST(ExportCommon, LossySourcesAreTheChosenFoldersWithAProbedLossyFile) {
    Work w;
    w.audio = {file("01.mp3", "mp3"),          file("SEあり/wav/01.wav", "pcm_s16le"), file("SEあり/mp3/01.mp3", "mp3"),
               file("mixed/01.flac", "flac"),  file("mixed/02.m4a", "aac"),            file("broken/01.mp3", "")};
    const QStringList all{QString(), QStringLiteral("SEあり/wav"), QStringLiteral("SEあり/mp3"), QStringLiteral("mixed"),
                          QStringLiteral("broken")};
    // The answer goes by the probed codec, not by the file name: broken holds an .mp3 without a
    // probe and is left out, while one aac file is enough to bring in mixed beside its flac. The
    // root is reported as an empty string, and the order expected is that of the chosen list.
    EXPECT_EQ(sales::lossy_sources(w, all), (QStringList{QString(), QStringLiteral("SEあり/mp3"), QStringLiteral("mixed")}));
    EXPECT_EQ(sales::lossy_sources(w, {QStringLiteral("mixed"), QStringLiteral("SEあり/wav")}), QStringList{QStringLiteral("mixed")});
    // A folder the work has no audio in gives an empty list, not an error.
    EXPECT_EQ(sales::lossy_sources(w, {QStringLiteral("nowhere")}), QStringList());
}

TEST(ExportCommon, CappedTracksOnceEachInCodePointOrder) {
    const auto job = [](const QString& rel, bool capped) {
        sales::Job j;
        j.src.rel = rel;
        j.capped = capped;
        return j;
    };
    // In UTF-16 this character starts with the surrogate 0xD840, which is below 0xFF10, so a plain
    // QString comparison would put it before "０.wav". Comparing by code points puts 0x20000 last.
    const QString beyond = QString::fromUcs4(U"\U00020000.wav");  // outside the BMP: after U+FF10
    const std::vector<sales::Job> jobs{job(QStringLiteral("b.wav"), true),  job(QStringLiteral("a.wav"), false),
                                       job(beyond, true),                   job(QStringLiteral("０.wav"), true),
                                       job(QStringLiteral("b.wav"), true),  job(QStringLiteral("B.wav"), true)};
    // a.wav is not capped and drops out, and the two b.wav jobs become one entry. Letter case is
    // kept apart: B is 0x42 and b is 0x62, so B.wav comes first.
    EXPECT_EQ(sales::capped_tracks(jobs), (QStringList{QStringLiteral("B.wav"), QStringLiteral("b.wav"), QStringLiteral("０.wav"), beyond}));
}

class ExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        const QString dir = tmp.filePath(QStringLiteral("work"));
        // 8000 mono frames at 8000 Hz make one second a file; equal lengths give the jobs equal
        // shares of the progress.
        for (const char* name : {"01.wav", "02.wav", "03.wav"})
            write_wav(dir + QLatin1Char('/') + QString::fromLatin1(name), 8000, 1, 8000, sine(0.3, 440, 8000));
        work = scan::scan(dir);
        analyze::analyze_work(work);
        // Taken after the analysis, so that TearDown sees only what the export itself might change
        // in the work.
        before = tree_snapshot(dir);
        cfg.formats = {QStringLiteral("wav")};
        // The empty string chooses the root, where the three files lie. One format gives one job a
        // file, and the tests rely on jobs[0] to jobs[2] being 01.wav to 03.wav.
        jobs = sales::plan(work, {QString()}, cfg, tmp.filePath(QStringLiteral("out")));
        ASSERT_EQ(jobs.size(), 3u);
    }
    void TearDown() override { EXPECT_EQ(tree_snapshot(work.path), before); }
    QString out(const char* name) const { return tmp.filePath(QStringLiteral("out/wav/") + QString::fromLatin1(name)); }

    QTemporaryDir tmp;
    Work work;
    QStringList before;
    ExportSettings cfg;
    std::vector<sales::Job> jobs;
};

TEST_F(ExportRun, NamesEachFileWhenWrittenAndCarriesOnPastFailures) {
    // A source that vanished after the check fails alone.
    jobs[1].src.path = QDir(work.path).filePath(QStringLiteral("gone.wav"));
    QStringList written;
    std::vector<double> ratios;
    const auto failures = sales::run(
        jobs, cfg, QString(), nullptr, [&](double r, const QString&) { ratios.push_back(r); },
        [&](const sales::Job& j) {
            EXPECT_TRUE(QFileInfo(j.out).isFile()) << "named only once in place";
            written << QFileInfo(j.out).fileName();
        });
    EXPECT_EQ(written, (QStringList{QStringLiteral("01.wav"), QStringLiteral("03.wav")}));
    ASSERT_EQ(failures.size(), 1u);
    // The failure carries its job, so a caller can tell which output is missing.
    EXPECT_EQ(failures[0].job.out, jobs[1].out);
    EXPECT_FALSE(failures[0].error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out("02.wav")));
    // Over all jobs, each a third by its one-second weight, ending at 1.
    ASSERT_FALSE(ratios.empty());
    EXPECT_TRUE(std::is_sorted(ratios.begin(), ratios.end()));
    EXPECT_DOUBLE_EQ(ratios.front(), 0.0);
    // The second job fails, yet 2/3 must still be reported: the share of a failed job counts as
    // done. The tolerance allows for rounding when the thirds are added up.
    EXPECT_NE(std::find_if(ratios.begin(), ratios.end(), [](double r) { return std::abs(r - 2.0 / 3.0) < 1e-9; }), ratios.end());
    EXPECT_DOUBLE_EQ(ratios.back(), 1.0);
}

TEST_F(ExportRun, CancelStopsBeforeTheNextFileAndDuringOne) {
    // Set once the first file is in place: the second is never started.
    CancelEvent cancel;
    QStringList written;
    // The event is set from the written callback, when 01.wav is already in place. run leaves by
    // throwing Cancelled, so there is no list of failures to read, and the finished file is kept.
    EXPECT_THROW(sales::run(jobs, cfg, QString(), &cancel, {},
                                 [&](const sales::Job& j) {
                                     written << j.out;
                                     cancel.set();
                                 }),
                 Cancelled);
    EXPECT_EQ(written, QStringList{jobs[0].out});
    EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("out/wav"))).entryList(QDir::Files), QStringList{QStringLiteral("01.wav")});

#ifdef __linux__
    // Set while an encoder runs: it is stopped and leaves nothing.
    ProgramDirScope program;
    // The script takes its last argument for the output, writes a few bytes there and sleeps. exec
    // lets the sleep take over the shell's own process, so ending the process that was started
    // leaves no separate sleep behind.
    write_script(program.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                 "for a; do last=$a; done\nprintf partial > \"$last\"\nexec sleep 30");
    CancelEvent during;
    std::thread setter([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits for the temporary file of 02.wav, so that the cancel comes while the job is under
        // way. After 20 seconds the event is set anyway, and the test does not hang on a file that
        // never appears.
        while (QDir(tmp.filePath(QStringLiteral("out/wav"))).entryList({QStringLiteral("02.wav.sonaro-*")}, QDir::Files).isEmpty() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        during.set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sales::run({jobs[1]}, cfg, QString(), &during, {}, {}), Cancelled);
    setter.join();
    // The limit lies well below the script's 30 seconds of sleep, so meeting it shows that the
    // encoder was stopped and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("out/wav"))).entryList(QDir::Files), QStringList{QStringLiteral("01.wav")});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(child_processes(), QStringList());
#endif
}
