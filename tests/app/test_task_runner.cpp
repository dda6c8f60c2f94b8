// The task runner on its own, with bodies that wait for the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <thread>

#include "tasks/task_runner.h"
#include "panes/work_list.h"
#include "app_test_util.h"
#include "base/errors.h"

using namespace sonaro;
using namespace sonaro::gui;
using sonaro::test::wait_until;

namespace {

// Collects what the runner reports through its hooks, in call order, so a test can assert on it
// afterwards. The hooks capture this, so a Recorder must stay at its address and outlive the
// runner; the tests declare it first, which makes it the last of the two to be destroyed.
struct Recorder {
    std::vector<std::pair<double, QString>> shown;
    std::vector<std::pair<TaskKey, double>> progress;
    std::vector<QString> cleanup_errors;
    int button_updates = 0;

    TaskRunner::Hooks hooks() {
        return {.show = [this](double r, const QString& t) { shown.emplace_back(r, t); },
                .update_buttons = [this] { ++button_updates; },
                .progress = [this](const TaskKey& k, double r) { progress.emplace_back(k, r); },
                .cleanup_failed = [this](const QString& m) { cleanup_errors.push_back(m); }};
    }
    // The text of the latest show call, or a null string before the first one, so a test can
    // compare it without checking for an empty list.
    QString status() const { return shown.empty() ? QString() : shown.back().second; }
};

// A body that runs until released (or cancelled), counting its runs.
struct Gate {
    // Atomic because the body polls it on a worker thread while the test sets it on its own.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};

    // One gate can serve several tasks: started counts the runs of all of them, and once release
    // is true a later body passes straight through. A cancelled body leaves through the exception
    // of throw_if_cancelled, at most about one 5 ms sleep after the request.
    TaskBody<void> body() {
        return [this](const CancelEvent& cancel, const ProgressFn&) {
            ++started;
            while (!release.load()) {
                throw_if_cancelled(&cancel);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
    }
};

// Each call makes a new Item, so two calls with the same name give two different pointers. Tests
// that need the same item twice must keep the returned pointer.
ItemPtr item(const char* name) { return std::make_shared<Item>(QString::fromUtf8(name)); }

}  // namespace

TEST(TaskRunner, SubmissionRulesByKindAndItem) {
    Recorder rec;
    TaskRunner runner(rec.hooks());
    Gate gate;
    const ItemPtr a = item("/w/a"), b = item("/w/b");
    std::vector<QString> finished;
    // Builds a completion that carries its own copy of the name, so finished shows which
    // completions ran and in what order.
    auto done = [&finished](const QString& name) {
        return [&finished, name](const TaskError&) { finished.push_back(name); };
    };

    // The runner is idle, so this starts at once, and the closed gate keeps it running while the
    // following submissions are judged against it.
    runner.submit({QStringLiteral("analyze"), a}, QStringLiteral("検査中：a"), gate.body(), done(QStringLiteral("a1")));
    ASSERT_TRUE(runner.running());
    // A check of the running item is ignored; an export of it queues.
    runner.submit({QStringLiteral("analyze"), a}, QStringLiteral("x"), gate.body(), done(QStringLiteral("a2")));
    runner.submit({QStringLiteral("export"), a}, QStringLiteral("書き出し中：a"), gate.body(), done(QStringLiteral("e1")));
    runner.submit({QStringLiteral("export"), a}, QStringLiteral("x"), gate.body(), done(QStringLiteral("e2")));
    // The same kind for another item is another task; a second pending
    // check of that item is ignored.
    runner.submit({QStringLiteral("analyze"), b}, QStringLiteral("検査中：b"), gate.body(), done(QStringLiteral("b1")));
    runner.submit({QStringLiteral("analyze"), b}, QStringLiteral("x"), gate.body(), done(QStringLiteral("b2")));
    // e1 and b1 are left: a2 repeats the running key, while e2 and b2 repeat keys that are already
    // pending.
    EXPECT_EQ(runner.pending().size(), 2u);
    // An item with equal content is still another item.
    runner.submit({QStringLiteral("zip"), item("/w/a")}, QStringLiteral("zip"), gate.body(), done(QStringLiteral("z")));
    EXPECT_EQ(runner.pending().size(), 3u);
    // Queueing does not touch the status; it still shows the label of the running task.
    EXPECT_EQ(rec.status(), QStringLiteral("検査中：a"));

    // One release is enough for all four tasks, because those started later find the gate already
    // open.
    gate.release = true;
    ASSERT_TRUE(wait_until([&] { return !runner.busy(); }));
    EXPECT_EQ(finished, (std::vector<QString>{QStringLiteral("a1"), QStringLiteral("e1"), QStringLiteral("b1"),
                                              QStringLiteral("z")}));
    // Four starts for seven submissions: an ignored one neither runs its body nor calls its
    // completion.
    EXPECT_EQ(gate.started.load(), 4);
    EXPECT_EQ(rec.status(), QStringLiteral("準備完了"));
}

TEST(TaskRunner, ProgressIsCoalescedAndOnlyAppliedToTheRunningTask) {
    Recorder rec;
    TaskRunner runner(rec.hooks());
    const ItemPtr a = item("/w/a");
    std::atomic<bool> posted{false}, release{false};
    runner.submit({QStringLiteral("analyze"), a}, QStringLiteral("検査中：a"),
                  [&](const CancelEvent&, const ProgressFn& progress) {
                      progress(0.1, QStringLiteral("wav/01.wav"));
                      progress(0.2, QStringLiteral("wav/02.wav"));
                      progress(0.999, QString());
                      posted = true;
                      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      progress(0.5, QStringLiteral("late"));  // arrives with the completion
                  });
    // No events are processed while the body posts, so one poll sees all.
    while (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Removes what was shown when the task started, so the entries counted below come from the
    // single poll.
    rec.shown.clear();
    runner.poll_queue();
    ASSERT_EQ(rec.shown.size(), 1u);
    // Of the three reports waiting (0.1, 0.2 and 0.999) the last one wins; the earlier two are
    // never shown.
    EXPECT_DOUBLE_EQ(rec.shown[0].first, 0.999);
    EXPECT_EQ(rec.shown[0].second, QStringLiteral("検査中：a  "));  // label and two spaces
    ASSERT_EQ(rec.progress.size(), 1u);
    EXPECT_TRUE(rec.progress[0].first == (TaskKey{QStringLiteral("analyze"), a}));

    release = true;
    ASSERT_TRUE(wait_until([&] { return !runner.busy(); }));
    // The late 0.5 did not reach the progress hook, so the count stays at 1 and the finished
    // task's bar cannot jump back.
    EXPECT_EQ(rec.progress.size(), 1u);
    EXPECT_EQ(rec.status(), QStringLiteral("準備完了"));
    EXPECT_DOUBLE_EQ(rec.shown.back().first, 0.0);
}

TEST(TaskRunner, CancelDropsPendingAndEndsTheRunningTask) {
    Recorder rec;
    TaskRunner runner(rec.hooks());
    Gate gate;
    std::vector<TaskError> errors;
    int pending_done = 0;
    runner.submit({QStringLiteral("analyze"), item("/a")}, QStringLiteral("a"), gate.body(),
                  [&](const TaskError& e) { errors.push_back(e); });
    runner.submit({QStringLiteral("analyze"), item("/b")}, QStringLiteral("b"), gate.body(),
                  [&](const TaskError&) { ++pending_done; });
    // Without this wait the cancel could arrive before the body has started, and the count of one
    // start below would depend on timing.
    ASSERT_TRUE(wait_until([&] { return gate.started.load() == 1; }));
    runner.cancel_tasks();
    EXPECT_TRUE(runner.pending().empty());
    EXPECT_TRUE(runner.running());  // until the body has noticed
    ASSERT_TRUE(wait_until([&] { return !runner.busy(); }));
    ASSERT_EQ(errors.size(), 1u);
    // A cancelled running task still gets its completion, once, with an error that says so.
    EXPECT_TRUE(errors[0].cancelled());
    // A task dropped while pending ends silently: neither its body nor its completion is called.
    EXPECT_EQ(pending_done, 0);
    EXPECT_EQ(gate.started.load(), 1);
    EXPECT_EQ(rec.status(), QStringLiteral("中止しました"));
}

TEST(TaskRunner, FailuresReachTheCompletionAndAFailingCompletionDoesNotStopTheRunner) {
    Recorder rec;
    TaskRunner runner(rec.hooks());
    std::vector<TaskError> errors;
    bool second_ran = false;
    // Results are typed: a failed body hands its completion a default value.
    runner.submit<QString>(
        {QStringLiteral("export"), item("/a")}, QStringLiteral("a"),
        [](const CancelEvent&, const ProgressFn&) -> QString { throw SystemError(QStringLiteral("書けません")); },
        [&](QString result, const TaskError& e) {
            EXPECT_TRUE(result.isEmpty());
            errors.push_back(e);
            // An exception from a completion is caught by the runner and its text goes to the
            // cleanup_failed hook. The next task must still start, which second_ran shows.
            throw std::runtime_error("cleanup broke");
        });
    runner.submit<int>({QStringLiteral("export"), item("/b")}, QStringLiteral("b"),
                  [](const CancelEvent&, const ProgressFn&) { return 42; },
                  [&](int result, const TaskError& e) {
                      // A TaskError tests as false after success, so a completion can use it
                      // directly as a condition.
                      EXPECT_FALSE(e);
                      EXPECT_EQ(result, 42);
                      second_ran = true;
                  });
    ASSERT_TRUE(wait_until([&] { return !runner.busy(); }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].failed());
    EXPECT_EQ(errors[0].message, QStringLiteral("書けません"));
    EXPECT_EQ(rec.cleanup_errors, std::vector<QString>{QStringLiteral("cleanup broke")});
    EXPECT_TRUE(second_ran);
    // The last task succeeded, so the ready text is shown in spite of the earlier failure.
    EXPECT_EQ(rec.status(), QStringLiteral("準備完了"));
}

TEST(TaskRunner, DropPendingRemovesOnlyThatKey) {
    Recorder rec;
    TaskRunner runner(rec.hooks());
    Gate gate;
    const ItemPtr a = item("/a"), b = item("/b");
    // The completion argument may be left out when nobody needs the outcome.
    runner.submit({QStringLiteral("analyze"), a}, QStringLiteral("a"), gate.body());
    runner.submit({QStringLiteral("analyze"), b}, QStringLiteral("b"), gate.body());
    runner.submit({QStringLiteral("export"), b}, QStringLiteral("b"), gate.body());
    // Kind and item must both match: the export of b stays queued although it shares the item.
    EXPECT_TRUE(runner.drop_pending({QStringLiteral("analyze"), b}));
    EXPECT_FALSE(runner.drop_pending({QStringLiteral("analyze"), a}));  // running, not pending
    ASSERT_EQ(runner.pending().size(), 1u);
    EXPECT_EQ(runner.pending().front().key.kind, QStringLiteral("export"));
    gate.release = true;
    // The bodies point into gate, which is destroyed before the runner, so the runner has to be
    // idle before the test returns.
    ASSERT_TRUE(wait_until([&] { return !runner.busy(); }));
}
