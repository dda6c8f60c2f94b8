#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "media/ffmpeg.h"
#include "model/scan.h"
#include "test_support.h"
#include "tool_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

using namespace sonaro;
using namespace sonaro::test;
using analyze::analyze_work;

namespace {

const QString EMPTY_FILE = QStringLiteral("空のファイル（0 バイト）");
const QString CANNOT_OPEN = QStringLiteral("開けません。ほかのソフトが使用中か、アクセスが拒否されました。");
const QString NOT_AUDIO =
    QStringLiteral("音声として認識できません。壊れているか、拡張子だけ音声の別のファイルです。");

const AudioFile& file(const Work& w, const char* rel) {
    for (const AudioFile& a : w.audio)
        if (a.rel == QString::fromUtf8(rel)) return a;
    ADD_FAILURE() << "no file " << rel;
    static const AudioFile none;
    return none;
}

void wait_for_no_children() {
    for (int i = 0; i < 40 && !child_processes().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A mono 8 kHz WAV of the given length; small and quick to decode.
void short_wav(const QString& path, double seconds, double freq = 440) {
    write_wav(path, 8000, 1, static_cast<long long>(seconds * 8000), sine(0.5, freq, 8000));
}

}  // namespace

TEST(WorkerCount, FromProcessorsOrRequest) {
    struct Case {
        int requested;
        unsigned logical;
        int expected;
    } cases[] = {{0, 12, 6}, {0, 4, 2}, {0, 1, 1}, {0, 0, 1}, {0, 3, 1}, {3, 12, 3}, {1, 64, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(analyze::detail::worker_count(c.requested, c.logical), c.expected) << c.requested << " " << c.logical;
}

TEST(Truncation, Verdict) {
    struct Case {
        double probe;
        const char* format;
        double measured;
        bool truncated;
    } cases[] = {
        {10.0, "wav", 8.9, true},   {10.0, "wav", 9.0, false},  // strict comparison
        {1800.0, "wav", 1763.0, true}, {1800.0, "wav", 1765.0, false},  // 2 % allowance
        {10.0, "mp3", 1.0, false},  {10.0, "aac", 1.0, false},  // header length is only an estimate
        {10.0, "mov,mp4,m4a,3gp,3g2,mj2", 1.0, true},  {0.0, "wav", 5.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analyze::detail::is_truncated(c.probe, QString::fromUtf8(c.format), c.measured), c.truncated)
            << c.probe << " " << c.format << " " << c.measured;
}

TEST(RunPool, FirstErrorInSubmissionOrderAfterEarlierStepsEnd) {
    // Item 1 is slow and succeeds; item 4 fails at once with FFmpegMissing;
    // item 6 fails differently. The pool must let item 1 finish undisturbed,
    // then stop the rest and report item 4's error.
    CancelEvent stop;
    std::atomic<bool> item1_saw_stop{true};
    std::atomic<int> started{0};
    std::atomic<int> saw_stop_at_start{0};
    const auto step = [&](std::size_t i) {
        ++started;
        if (i > 4) {
            // Later items take a while, so some are still queued when item 4's
            // failure is taken up; those must see the event at their start.
            if (stop.is_set()) {
                ++saw_stop_at_start;
                throw Cancelled{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (i == 6) throw std::runtime_error("dropped");
            return;
        }
        if (i == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            item1_saw_stop = stop.is_set();
        }
        if (i == 4) throw FFmpegMissing(QStringLiteral("ffmpeg missing"));
    };
    try {
        analyze::detail::run_pool(step, 10, 2, stop);
        FAIL() << "no error";
    } catch (const FFmpegMissing& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ffmpeg missing"));
    }
    EXPECT_FALSE(item1_saw_stop.load());
    EXPECT_TRUE(stop.is_set());
    EXPECT_EQ(started.load(), 10);  // every step ran to its end before the error came back
    EXPECT_GT(saw_stop_at_start.load(), 0);
}

TEST(RunPool, EarlierItemWinsOverEarlierFailure) {
    CancelEvent stop;
    const auto step = [&](std::size_t i) {
        if (i == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            throw AnalyzeError(QStringLiteral("first"));
        }
        throw AnalyzeError(QStringLiteral("second"));
    };
    try {
        analyze::detail::run_pool(step, 2, 2, stop);
        FAIL() << "no error";
    } catch (const AnalyzeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("first"));
    }
}

TEST(RunPool, OuterEventReachesSteps) {
    CancelEvent stop, outer;
    std::atomic<int> ran{0};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        outer.set();
    });
    const auto step = [&](std::size_t) {
        // Runs until it sees the pool's event.
        for (int k = 0; k < 500 && !stop.is_set(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw_if_cancelled(&stop);
        ++ran;
    };
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(analyze::detail::run_pool(step, 4, 2, stop, &outer), Cancelled);
    setter.join();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(ran.load(), 0);
}

TEST(Sha1, DigestsChunksAndErrors) {
    QTemporaryDir dir;
    const QString abc = dir.filePath(QStringLiteral("abc"));
    write_file(abc, "abc");
    EXPECT_EQ(analyze::sha1_of(abc), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));

    // Longer than two read steps and not a multiple of one.
    QByteArray big(2 * 1048576 + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
    const QString bigp = dir.filePath(QStringLiteral("big"));
    write_file(bigp, big);
    EXPECT_EQ(analyze::sha1_of(bigp),
              QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha1).toHex()));

    EXPECT_THROW(analyze::sha1_of(dir.filePath(QStringLiteral("missing"))), SystemError);
    CancelEvent cancel;
    cancel.set();
    EXPECT_THROW(analyze::sha1_of(bigp, &cancel), Cancelled);
}

TEST(AnalyzeWork, EmptyWorks) {
    Work none;
    int reports = 0;
    analyze_work(none, 0, nullptr, [&](double, const QString&) { ++reports; });
    EXPECT_TRUE(none.analyzed);
    EXPECT_EQ(reports, 0);

    // Only 0-byte files (the paths do not even exist: nothing may touch them).
    Work zeros;
    for (const char* rel : {"a.wav", "b.wav"}) {
        AudioFile a;
        a.rel = QString::fromUtf8(rel);
        a.path = QStringLiteral("/nonexistent/") + a.rel;
        a.sha1 = QStringLiteral("stale");
        zeros.audio.push_back(a);
    }
    analyze_work(zeros);
    EXPECT_TRUE(zeros.analyzed);
    for (const AudioFile& a : zeros.audio) {
        EXPECT_EQ(a.error, EMPTY_FILE);
        EXPECT_FALSE(a.probe);
        EXPECT_TRUE(a.sha1.isEmpty());
    }
}

TEST(AnalyzeWork, BrokenInputEndsAsFileErrors) {
    QTemporaryDir dir;
    const auto at = [&](const char* rel) { return dir.filePath(QString::fromUtf8(rel)); };
    short_wav(at("good.wav"), 1.0);
    QDir(dir.path()).mkpath(QStringLiteral("other"));
    QFile::copy(at("good.wav"), at("other/copy.wav"));
    write_file(at("text.wav"), "this is not audio at all\n");
    // Two empty files share a size, yet neither may be hashed.
    write_file(at("empty.wav"), "");
    write_file(at("empty2.wav"), "");
    short_wav(at("gone.wav"), 0.3);
    // Changed between the scan and the analysis: one emptied, one replaced
    // by a folder of the same name.
    short_wav(at("emptied.wav"), 0.4);
    short_wav(at("folder.wav"), 0.3);
    // A WAV whose header promises 10 s of data but holds 2 s: the prober
    // clamps the length to the file, so this decodes as a whole 2 s file.
    short_wav(at("cut.wav"), 2.0);
    {
        QFile f(at("cut.wav"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        char size[4];
        qToLittleEndian<quint32>(10 * 8000 * 2, size);
        f.seek(40);
        f.write(size, 4);
    }
    // A FLAC cut in half keeps its full length in its header.
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:duration=4:sample_rate=8000"), QStringLiteral("-c:a"),
                QStringLiteral("flac"), at("full.flac")});
    {
        QFile full(at("full.flac"));
        ASSERT_TRUE(full.open(QIODevice::ReadOnly));
        write_file(at("half.flac"), full.read(full.size() / 2));
        full.close();
        full.remove();
    }
    // A header without a single sample: probed, but nothing decodes.
    short_wav(at("header.wav"), 0.0);
    // A video without sound under an audio extension.
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=blue:s=32x32:d=1"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                QStringLiteral("-f"), QStringLiteral("mp4"), at("video.m4a")});

    Work w = scan::scan(dir.path());
    ASSERT_EQ(w.audio.size(), 12u);
    QFile::remove(at("gone.wav"));
    QFile::resize(at("emptied.wav"), 0);
    QFile::remove(at("folder.wav"));
    QDir(dir.path()).mkpath(QStringLiteral("folder.wav"));
    analyze_work(w, 2);
    EXPECT_TRUE(w.analyzed);

    const AudioFile& good = file(w, "good.wav");
    EXPECT_TRUE(good.error.isEmpty()) << good.error.toStdString();
    ASSERT_TRUE(good.stats);
    EXPECT_NEAR(good.stats->duration, 1.0, 1e-9);
    EXPECT_FALSE(good.stats->truncated);

    const AudioFile& cut = file(w, "cut.wav");
    EXPECT_TRUE(cut.error.isEmpty()) << cut.error.toStdString();
    ASSERT_TRUE(cut.stats);
    EXPECT_NEAR(cut.stats->duration, 2.0, 1e-9);
    EXPECT_FALSE(cut.stats->truncated);

    const AudioFile& half = file(w, "half.flac");
    EXPECT_TRUE(half.error.isEmpty()) << half.error.toStdString();
    ASSERT_TRUE(half.stats);
    EXPECT_NEAR(half.probe_duration(), 4.0, 1e-9);
    EXPECT_LT(half.stats->duration, 3.0);
    EXPECT_TRUE(half.stats->truncated);
    EXPECT_GT(half.stats->decode_errors, 0);

    struct Expect {
        const char* rel;
        QString error;
        bool probed;
    } broken[] = {
        {"text.wav", NOT_AUDIO, false},
        {"empty.wav", EMPTY_FILE, false},
        {"empty2.wav", EMPTY_FILE, false},
        {"gone.wav", CANNOT_OPEN, false},
        {"folder.wav", CANNOT_OPEN, false},
        {"emptied.wav", NOT_AUDIO, false},  // read nothing, but nothing failed
        {"video.m4a", NOT_AUDIO, false},
    };
    for (const Expect& e : broken) {
        const AudioFile& a = file(w, e.rel);
        EXPECT_EQ(a.error, e.error) << e.rel;
        EXPECT_EQ(a.probe.has_value(), e.probed) << e.rel;
        EXPECT_FALSE(a.stats) << e.rel;
    }
    const AudioFile& header = file(w, "header.wav");
    EXPECT_TRUE(header.probe);
    EXPECT_FALSE(header.stats);
    EXPECT_TRUE(header.error.startsWith(QStringLiteral("デコードできません："))) << header.error.toStdString();

    // Only the two files of equal size are hashed; gone.wav and folder.wav
    // share a size too, but neither can be read.
    const QString digest = analyze::sha1_of(at("good.wav"));
    EXPECT_EQ(good.sha1, digest);
    EXPECT_EQ(file(w, "other/copy.wav").sha1, digest);
    for (const AudioFile& a : w.audio)
        if (a.size != good.size) {
            EXPECT_TRUE(a.sha1.isEmpty()) << a.rel.toStdString();
        }
}

#ifndef _WIN32

// Nothing the check does may wait without bound: a FIFO behind a link, or a
// file swapped for one after the scan, is a file that cannot be opened.
// Before, the open for the readability test waited for a writer for ever.
TEST(AnalyzeWork, FifosEndAsFileErrorsWithoutBlocking) {
    QTemporaryDir dir;
    const auto at = [&](const char* rel) { return QFile::encodeName(dir.filePath(QString::fromUtf8(rel))); };
    short_wav(dir.filePath(QStringLiteral("01.wav")), 0.5);
    short_wav(dir.filePath(QStringLiteral("04.wav")), 0.5);
    short_wav(dir.filePath(QStringLiteral("05.wav")), 0.7);
    ASSERT_EQ(::mkfifo(at(".f").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(at(".g").constData(), 0600), 0);
    // Two links of the same size: the hash phase would open them as well.
    ASSERT_EQ(::symlink(".f", at("02.wav").constData()), 0);
    ASSERT_EQ(::symlink(".g", at("03.wav").constData()), 0);
    // A FIFO itself lists with size 0 and is never opened.
    ASSERT_EQ(::mkfifo(at("06.wav").constData(), 0600), 0);

    Work w = scan::scan(dir.path());
    ASSERT_EQ(w.audio.size(), 6u);
    // Swapped for a FIFO after the scan; 05.wav only after its probe, see
    // below.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("04.wav"))));
    ASSERT_EQ(::mkfifo(at("04.wav").constData(), 0600), 0);
    // One report per probe target (01 to 05), then the measure phase.
    std::atomic<int> reports{0};
    analyze_work(w, 1, nullptr, [&](double, const QString&) {
        if (++reports == 6) {
            QFile::remove(dir.filePath(QStringLiteral("05.wav")));
            ::mkfifo(at("05.wav").constData(), 0600);
        }
    });
    EXPECT_TRUE(file(w, "05.wav").probe);
    EXPECT_TRUE(w.analyzed);
    EXPECT_TRUE(file(w, "01.wav").stats);
    for (const char* rel : {"02.wav", "03.wav", "04.wav", "05.wav"}) {
        EXPECT_EQ(file(w, rel).error, CANNOT_OPEN) << rel;
        EXPECT_FALSE(file(w, rel).stats) << rel;
        EXPECT_TRUE(file(w, rel).sha1.isEmpty()) << rel;
    }
    EXPECT_EQ(file(w, "06.wav").error, EMPTY_FILE);
    EXPECT_THROW(analyze::sha1_of(dir.filePath(QStringLiteral("02.wav"))), SystemError);
}

// Names that Linux gives as bytes: one that begins with a byte-order mark
// and one in Shift_JIS, as an archive made on Windows unpacks. Both are
// probed and measured through the path as the system gave it; only the
// text shown replaces what is not UTF-8. Before, both were "開けません".
TEST(AnalyzeWork, NamesThatAreNotPlainUtf8AreProbedAndMeasured) {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    short_wav(dir.filePath(QStringLiteral("a.wav")), 0.5);
    short_wav(dir.filePath(QStringLiteral("b.wav")), 0.5, 660);
    const QByteArray bom = folder + "/\xEF\xBB\xBF" "01.wav";
    const QByteArray sjis = folder + "/\x82\xA0\x82\xA2.wav";  // あい
    ASSERT_EQ(::rename(QByteArray(folder + "/a.wav").constData(), bom.constData()), 0);
    ASSERT_EQ(::rename(QByteArray(folder + "/b.wav").constData(), sjis.constData()), 0);

    Work w = scan::scan(dir.path());
    ASSERT_EQ(w.audio.size(), 2u);
    analyze_work(w, 1);
    EXPECT_TRUE(w.analyzed);
    QStringList rels;
    for (const AudioFile& a : w.audio) {
        rels << a.rel;
        EXPECT_TRUE(a.error.isEmpty()) << a.rel.toStdString() << ": " << a.error.toStdString();
        EXPECT_TRUE(a.probe) << a.rel.toStdString();
        ASSERT_TRUE(a.stats) << a.rel.toStdString();
        EXPECT_NEAR(a.stats->duration, 0.5, 1e-9);
        EXPECT_EQ(a.size, 8044);
        // Both are the same size, so both were hashed, and they differ.
        EXPECT_EQ(a.sha1.size(), 40);
    }
    EXPECT_NE(w.audio[0].sha1, w.audio[1].sha1);
    EXPECT_TRUE(rels.contains(QStringLiteral("\uFEFF01.wav"))) << rels.join(u' ').toStdString();
    EXPECT_TRUE(rels.contains(QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD.wav")) ||
                rels.contains(QStringLiteral("\uFFFD\uFFFD.wav")))
        << rels.join(u' ').toStdString();
    EXPECT_EQ(child_processes(), QStringList());
}

#endif  // _WIN32

TEST(AnalyzeWork, ToolThatCannotStartIsAFileError) {
    QTemporaryDir dir;
    short_wav(dir.filePath(QStringLiteral("a.wav")), 0.5);
    ProgramDirScope prog;
    // Found (a regular file) but not executable.
    write_file(prog.path() + QStringLiteral("/ffmpeg/ffmpeg"), "not a program");
    Work w = scan::scan(dir.path());
    analyze_work(w, 1);
    EXPECT_TRUE(w.analyzed);
    ASSERT_EQ(w.audio.size(), 1u);
    EXPECT_TRUE(w.audio[0].probe);
    EXPECT_TRUE(w.audio[0].error.startsWith(QStringLiteral("解析できませんでした："))) << w.audio[0].error.toStdString();
}

TEST(AnalyzeWork, SlowProbeIsAFileError) {
    // A prober that hangs, as on a file held only in cloud storage.
    QTemporaryDir dir;
    short_wav(dir.filePath(QStringLiteral("a.wav")), 0.5);
    ProgramDirScope prog;
    ProbeTimeoutScope limit(0.3);
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffprobe"), "exec sleep 30");
    Work w = scan::scan(dir.path());
    analyze_work(w, 1);
    EXPECT_TRUE(w.analyzed);
    ASSERT_EQ(w.audio.size(), 1u);
    EXPECT_EQ(w.audio[0].error, QStringLiteral("読み込みに時間がかかりすぎます（クラウド上だけにあるファイルや、遅いネットワークの可能性）。"));
    EXPECT_FALSE(w.audio[0].probe);
    wait_for_no_children();
    EXPECT_EQ(child_processes(), QStringList());
}

TEST(AnalyzeWork, ProgressProbeByCountThenMeasureByDuration) {
    QTemporaryDir dir;
    short_wav(dir.filePath(QStringLiteral("a.wav")), 1.0);
    short_wav(dir.filePath(QStringLiteral("b.wav")), 3.0, 220);
    Work w = scan::scan(dir.path());
    std::mutex m;
    std::vector<std::pair<double, QString>> seen;
    analyze_work(w, 1, nullptr, [&](double r, const QString& text) {
        std::lock_guard g(m);
        seen.emplace_back(r, text);
    });
    ASSERT_GE(seen.size(), 4u);
    // Two probe reports, by count, then the measuring reports.
    EXPECT_DOUBLE_EQ(std::min(seen[0].first, seen[1].first), 0.05);
    EXPECT_DOUBLE_EQ(std::max(seen[0].first, seen[1].first), 0.1);
    double top = 0.0;
    for (std::size_t i = 2; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].first, 0.1);
        EXPECT_LE(seen[i].first, 1.0);
        EXPECT_TRUE(seen[i].second == QStringLiteral("a.wav") || seen[i].second == QStringLiteral("b.wav"));
        top = std::max(top, seen[i].first);
    }
    EXPECT_DOUBLE_EQ(top, 1.0);
    // With one measuring thread a.wav (1 s of 4 s) ends at 0.1 + 0.9 / 4.
    bool quarter = false;
    for (const auto& s : seen) quarter |= s.second == QStringLiteral("a.wav") && std::abs(s.first - 0.325) < 1e-9;
    EXPECT_TRUE(quarter);
}

class AnalyzeWorkCancel : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ProgramDirScope prog;
    void SetUp() override {
        for (int i = 0; i < 6; ++i) short_wav(dir.filePath(QStringLiteral("t%1.wav").arg(i)), 1.0, 200 + 50 * i);
    }
    // Runs the analysis with a cancel set after `ms`; checks that it ends
    // with Cancelled soon after and leaves no child process.
    void expect_prompt_cancel(int ms) {
        Work w = scan::scan(dir.path());
        CancelEvent cancel;
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            cancel.set();
        });
        QElapsedTimer t;
        t.start();
        EXPECT_THROW(analyze_work(w, 2, &cancel), Cancelled);
        const qint64 after_cancel = t.elapsed() - ms;
        setter.join();
        EXPECT_LT(after_cancel, 1500);
        EXPECT_FALSE(w.analyzed);
        wait_for_no_children();
        EXPECT_EQ(child_processes(), QStringList());
    }
};

TEST_F(AnalyzeWorkCancel, WhileProbing) {
    // A prober that hangs, as on a file held only in cloud storage.
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffprobe"), "exec sleep 60");
    expect_prompt_cancel(400);
}

TEST_F(AnalyzeWorkCancel, WhileMeasuring) {
    // A decoder that never ends: silence forever on standard output.
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffmpeg"), "exec cat /dev/zero");
    expect_prompt_cancel(800);
}

TEST_F(AnalyzeWorkCancel, BeforeHashing) {
    // Two equal-sized files; the cancel comes with the last measuring report,
    // so only the hash phase can see it.
    QFile::copy(dir.filePath(QStringLiteral("t0.wav")), dir.filePath(QStringLiteral("copy.wav")));
    Work w = scan::scan(dir.path());
    CancelEvent cancel;
    EXPECT_THROW(analyze_work(w, 2, &cancel,
                              [&](double r, const QString&) {
                                  if (r >= 1.0) cancel.set();
                              }),
                 Cancelled);
    EXPECT_FALSE(w.analyzed);
    for (const AudioFile& a : w.audio) {
        EXPECT_TRUE(a.stats) << a.rel.toStdString();
        EXPECT_TRUE(a.sha1.isEmpty());
    }
}

TEST(AnalyzeWork, MissingDecoderEndsTheAnalysis) {
    QTemporaryDir dir;
    short_wav(dir.filePath(QStringLiteral("a.wav")), 0.5);
    short_wav(dir.filePath(QStringLiteral("b.wav")), 0.5, 300);
    ProgramDirScope prog;
    const QString real_probe = ffmpeg::find(QStringLiteral("ffprobe"));
    ASSERT_FALSE(real_probe.isEmpty());
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffprobe"), "exec '" + real_probe.toUtf8() + "' \"$@\"");
    PathScope path("");
    Work w = scan::scan(dir.path());
    w.analyzed = true;  // as an earlier run left it
    try {
        analyze_work(w, 2);
        FAIL() << "no FFmpegMissing";
    } catch (const FFmpegMissing& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("ffmpeg が見つかりません。"))) << e.message().toStdString();
    }
    EXPECT_FALSE(w.analyzed);
    EXPECT_TRUE(w.audio[0].probe);
}
