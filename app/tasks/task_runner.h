#pragma once
// Runs long operations one at a time on a background thread. The window
// thread submits tasks and polls a queue every 100 ms; the task side only
// ever puts messages on that queue and tests its cancel event.

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "base/cancel.h"

namespace sonaro::gui {

struct Item;

// A kind ("analyze", "export", "trial", "zip") and the work-list item it
// concerns. Keys are equal when the kinds are equal and they point at the
// same item object.
struct TaskKey {
    QString kind;
    std::shared_ptr<Item> item;
    friend bool operator==(const TaskKey& a, const TaskKey& b) { return a.kind == b.kind && a.item == b.item; }
};

// How a task body ended: normally, with Cancelled, or with another error
// whose message the completion function shows.
struct TaskError {
    enum class Kind { None, Cancelled, Failed };
    Kind kind = Kind::None;
    QString message;

    bool cancelled() const { return kind == Kind::Cancelled; }
    bool failed() const { return kind == Kind::Failed; }
    explicit operator bool() const { return kind != Kind::None; }
};

using ProgressFn = std::function<void(double ratio, const QString& text)>;

// A task's body runs on the task thread: it gets copies of what it needs,
// never a widget, and returns its result (of type R, or nothing).
template <class R>
using TaskBody = std::function<R(const CancelEvent& cancel, const ProgressFn& progress)>;
// A task's completion function runs on the window thread with the body's
// result (a default value when the body did not return) and how it ended.
template <class R>
struct TaskDoneOf {
    using type = std::function<void(R result, const TaskError& error)>;
};
template <>
struct TaskDoneOf<void> {
    using type = std::function<void(const TaskError& error)>;
};
template <class R>
using TaskDone = typename TaskDoneOf<R>::type;

// A queued task with its result type bound: `run` keeps the body's result
// where `finish` hands it to the completion function.
struct Task {
    TaskKey key;
    QString label;
    std::function<void(const CancelEvent& cancel, const ProgressFn& progress)> run;
    std::function<void(const TaskError& error)> finish;
};

// One message from the task side: progress when `done` is false.
struct TaskMessage {
    quint64 seq = 0;  // which run of a task sent it
    bool done = false;
    double ratio = 0.0;
    QString text;  // progress: the ready status text
    TaskError error;
};

// The thread-safe queue between task threads and the window thread. Shared
// with every task thread, so it outlives a window that closes under them.
class MessageQueue {
public:
    void post(TaskMessage m);
    std::optional<TaskMessage> try_pop();

private:
    std::mutex mutex_;
    std::deque<TaskMessage> messages_;
};

class TaskRunner : public QObject {
public:
    static constexpr int POLL_MS = 100;

    struct Hooks {
        std::function<void(double ratio, const QString& status)> show;  // progress bar and status text
        std::function<void()> update_buttons;
        std::function<void(const TaskKey& key, double ratio)> progress;  // applied progress of the running task
        std::function<void(const QString& message)> cleanup_failed;      // a completion function threw
    };

    explicit TaskRunner(Hooks hooks, QObject* parent = nullptr);

    // Queues a task; ignored when an equal key is pending, or when a check
    // of the same item is running. R is the type of the body's result.
    template <class R = void>
    void submit(const TaskKey& key, const QString& label, std::type_identity_t<TaskBody<R>> fn, TaskDone<R> done = {}) {
        if constexpr (std::is_void_v<R>) {
            submit_task(Task{key, label, std::move(fn), std::move(done)});
        } else {
            // Written on the task thread before its completion message is
            // queued, read on the window thread after that message is taken:
            // the queue's lock orders the two.
            auto slot = std::make_shared<std::optional<R>>();
            submit_task(Task{key, label,
                             [slot, fn = std::move(fn)](const CancelEvent& cancel, const ProgressFn& progress) {
                                 slot->emplace(fn(cancel, progress));
                             },
                             [slot, done = std::move(done)](const TaskError& error) {
                                 std::optional<R> result = std::move(*slot);
                                 slot->reset();
                                 if (done) done(result ? std::move(*result) : R{}, error);
                             }});
        }
    }
    // Drops the pending tasks and sets the running task's cancel event.
    void cancel_tasks();
    // Drops the pending task with this key, if any.
    bool drop_pending(const TaskKey& key);

    bool running() const { return current_.has_value(); }
    const std::optional<TaskKey>& current() const { return current_; }
    const std::deque<Task>& pending() const { return tasks_; }
    bool busy() const { return running() || !tasks_.empty(); }

    void post(TaskMessage m) { queue_->post(std::move(m)); }
    // One pass over the queue; reschedules itself.
    void poll_queue();

private:
    void submit_task(Task task);
    void next_task();

    Hooks hooks_;
    std::shared_ptr<MessageQueue> queue_ = std::make_shared<MessageQueue>();
    std::deque<Task> tasks_;
    std::optional<TaskKey> current_;
    std::function<void(const TaskError&)> current_done_;
    quint64 current_seq_ = 0;
    quint64 last_seq_ = 0;
    std::shared_ptr<CancelEvent> cancel_;
    QTimer timer_;
};

}  // namespace sonaro::gui
