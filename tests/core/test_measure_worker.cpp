// The check's side of the measuring worker: what a file gets when the
// worker dies, talks nonsense or goes silent, and that no worker outlives
// the check. Stand-in workers are scripts; the real worker's records are
// compared with the tools' in tests/measure.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include "analysis/analyze_work.h"
#include "analysis/measure_worker.h"
#include "base/errors.h"
#include "model/scan.h"
#include "test_support.h"
#include "tool_fixtures.h"

using namespace sonaro;
using namespace sonaro::test;
using analyze::analyze_work;

namespace {

// Compared whole with a file's error, so any change to the wording the analysis gives must be made
// here as well.
const QString PROBE_TOO_SLOW =
    QStringLiteral("読み込みに時間がかかりすぎます（クラウド上だけにあるファイルや、遅いネットワークの可能性）。");

// The length is cut to whole frames at 8000 a second: 0.5 s gives 4000 frames.
void short_wav(const QString& path, double seconds, double freq = 440) {
    write_wav(path, 8000, 1, static_cast<long long>(seconds * 8000), sine(0.5, freq, 8000));
}

// A log that cannot be opened counts as 0, which is how a worker that was never started shows up.
int line_count(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

class StandInWorker : public ::testing::Test {
protected:
    void SetUp() override {
        short_wav(dir.filePath(QStringLiteral("a.wav")), 0.5);
        short_wav(dir.filePath(QStringLiteral("b.wav")), 0.7, 300);
        starts = prog.path() + QStringLiteral("/starts.log");
    }
    // The stand-in logs each start, then does `body`.
    void worker(const QByteArray& body) {
        write_script(prog.path() + QStringLiteral("/sonaro-measure"),
                     "echo start >> '" + starts.toUtf8() + "'\n" + body);
    }

    QTemporaryDir dir;
    ProgramDirScope prog;
    QString starts;
};

}  // namespace

// One failure must not spread: both files carry the error of their own worker, and the work as a
// whole still counts as analysed.
TEST_F(StandInWorker, AWorkerThatFailsCostsEachFileAnErrorAndTheNextFileAFreshWorker) {
    struct Case {
        const char* name;
        QByteArray body;
        QString error;
    } cases[] = {
        {"ends at once", "exit 3", QStringLiteral("解析できませんでした：測定用のプロセスが異常終了しました")},
        // The first four bytes read as a frame length far beyond the limit.
        {"talks nonsense", "printf 'nonsense from a confused worker'; exec sleep 30",
         QStringLiteral("解析できませんでした：測定用のプロセスから読めない応答が返りました")},
        {"crashes", "kill -SEGV $$", QStringLiteral("解析できませんでした：測定用のプロセスが異常終了しました")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one log, so starts left from the case before would be added to this
        // one's.
        QFile::remove(starts);
        worker(c.body);
        Work w = scan::scan(dir.path());
        analyze_work(w, 1);
        EXPECT_TRUE(w.analyzed);
        for (const AudioFile& a : w.audio) {
            EXPECT_EQ(a.error, c.error) << a.rel.toStdString();
            EXPECT_FALSE(a.probe);
            EXPECT_FALSE(a.stats);
        }
        // One worker slot and two files: 2 starts mean a fresh worker per file and no second try
        // for a failed one.
        EXPECT_EQ(line_count(starts), 2);
        EXPECT_EQ(child_processes(0, 2000), QStringList());
    }
}

TEST_F(StandInWorker, ASilentWorkerIsASlowProbeAndIsEnded) {
    // Two files at 0.3 s each take about 0.6 s, so the 5 s bound below leaves room for a slow
    // machine yet catches a wait for the 30 s sleep.
    ProbeTimeoutScope limit(0.3);
    // `exec` makes the sleep the worker process itself; as the shell's child it could outlive a
    // killed shell.
    worker("exec sleep 30");
    Work w = scan::scan(dir.path());
    QElapsedTimer t;
    t.start();
    analyze_work(w, 1);
    EXPECT_LT(t.elapsed(), 5000);
    for (const AudioFile& a : w.audio) {
        EXPECT_EQ(a.error, PROBE_TOO_SLOW) << a.rel.toStdString();
        EXPECT_FALSE(a.probe);
    }
    EXPECT_EQ(child_processes(0, 2000), QStringList());
}

TEST_F(StandInWorker, CancelEndsTheWorkersPromptly) {
    worker("exec sleep 60");
    Work w = scan::scan(dir.path());
    CancelEvent cancel;
    // The delay lets the workers start first, so that the cancel meets running processes.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancel.set();
    });
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(analyze_work(w, 2, &cancel), Cancelled);
    // The thread must be joined before it is destroyed, or the program terminates. EXPECT_THROW
    // does not leave the test when it fails, so this line is still reached.
    setter.join();
    // The bound includes the 400 ms before the cancel.
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_FALSE(w.analyzed);
    EXPECT_EQ(child_processes(0, 2000), QStringList());
}

TEST_F(StandInWorker, TheToolsSwitchAndFFmpegsMeterLeaveTheWorkerAlone) {
    worker("exit 3");
    // Either choice alone is enough to bypass the worker: the second pair asks for worker
    // decoding, but the FFmpeg meter overrides it.
    for (const auto& [meter, decoding] : {std::pair{analyze::Meter::Own, analyze::Decoding::Tools},
                                          std::pair{analyze::Meter::FFmpeg, analyze::Decoding::Worker}}) {
        Work w = scan::scan(dir.path());
        analyze_work(w, 1, nullptr, {}, meter, decoding);
        for (const AudioFile& a : w.audio) {
            EXPECT_TRUE(a.error.isEmpty()) << a.error.toStdString();
            EXPECT_TRUE(a.stats);
        }
    }
    EXPECT_EQ(line_count(starts), 0);
}

// A first argument of 0 means no count was asked for. With 0 processors as well the count falls
// back to 2, while an explicit 3 holds even on 16.
TEST(MeasureWorkerCount, OnePerProcessorUnlessAsked) {
    EXPECT_EQ(analyze::detail::measure_worker_count(0, 2), 2);
    EXPECT_EQ(analyze::detail::measure_worker_count(0, 16), 16);
    EXPECT_EQ(analyze::detail::measure_worker_count(0, 0), 2);
    EXPECT_EQ(analyze::detail::measure_worker_count(3, 16), 3);
}
