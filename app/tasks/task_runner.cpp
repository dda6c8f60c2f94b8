#include "tasks/task_runner.h"

#include <QThread>

#include <cmath>
#include <exception>

#include "base/errors.h"

namespace sonaro::gui {

void MessageQueue::post(TaskMessage m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
}

std::optional<TaskMessage> MessageQueue::try_pop() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    TaskMessage m = std::move(messages_.front());
    messages_.pop_front();
    return m;
}

TaskRunner::TaskRunner(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    // Single-shot and restarted at the end of each poll: a completion
    // function that opens a message box must not see the poll re-entered.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TaskRunner::poll_queue);
    timer_.start(POLL_MS);
}

void TaskRunner::submit_task(Task task) {
    for (const Task& t : tasks_)
        if (t.key == task.key) return;
    if (task.key.kind == QLatin1String("analyze") && current_ && *current_ == task.key) return;
    tasks_.push_back(std::move(task));
    next_task();
}

void TaskRunner::cancel_tasks() {
    tasks_.clear();
    if (cancel_) cancel_->set();
}

bool TaskRunner::drop_pending(const TaskKey& key) {
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
        if (it->key == key) {
            tasks_.erase(it);
            return true;
        }
    return false;
}

namespace {

// Everything a body may throw becomes a message for the completion function.
TaskError error_of(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const Cancelled&) {
        return {TaskError::Kind::Cancelled, {}};
    } catch (const UserError& ex) {
        return {TaskError::Kind::Failed, ex.message()};
    } catch (const std::exception& ex) {
        return {TaskError::Kind::Failed, QString::fromUtf8(ex.what())};
    } catch (...) {
        return {TaskError::Kind::Failed, QStringLiteral("不明なエラー")};
    }
}

}  // namespace

void TaskRunner::next_task() {
    if (current_ || tasks_.empty()) {
        if (hooks_.update_buttons) hooks_.update_buttons();
        return;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    current_ = task.key;
    current_done_ = std::move(task.finish);
    current_seq_ = ++last_seq_;
    cancel_ = std::make_shared<CancelEvent>();
    if (hooks_.show) hooks_.show(0.0, task.label);

    // The thread holds only the queue, the cancel event and the body, never
    // the key or the item: whatever the body needs it captured as a copy.
    // Nobody joins it, so closing the window never waits for it beyond the
    // bounded wait of the close procedure. A QThread rather than a plain
    // std::thread, because the bodies start tools through QProcess, which
    // needs a thread that Qt started.
    QThread* thread = QThread::create([queue = queue_, cancel = cancel_, seq = current_seq_, label = task.label,
                 fn = std::move(task.run)]() mutable {
        const ProgressFn progress = [&queue, seq, &label](double ratio, const QString& text) {
            TaskMessage m;
            m.seq = seq;
            m.ratio = ratio;
            m.text = label + QStringLiteral("  ") + text;
            queue->post(std::move(m));
        };
        TaskMessage end;
        end.seq = seq;
        end.done = true;
        try {
            fn(*cancel, progress);
        } catch (...) {
            end.error = error_of(std::current_exception());
        }
        fn = nullptr;  // captured copies go before the window may exit
        queue->post(std::move(end));
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();

    if (hooks_.update_buttons) hooks_.update_buttons();
}

void TaskRunner::poll_queue() {
    std::optional<TaskMessage> progress;
    while (auto m = queue_->try_pop()) {
        if (!m->done) {
            progress = std::move(m);
            continue;
        }
        if (!current_ || m->seq != current_seq_) continue;
        current_.reset();
        auto done = std::move(current_done_);
        current_done_ = nullptr;
        if (hooks_.show) hooks_.show(0.0, m->error.cancelled() ? QStringLiteral("中止しました") : QStringLiteral("準備完了"));
        if (done) {
            try {
                done(m->error);
            } catch (...) {
                const TaskError e = error_of(std::current_exception());
                if (hooks_.cleanup_failed) hooks_.cleanup_failed(e.message);
            }
        }
        next_task();
    }
    if (progress && current_ && progress->seq == current_seq_) {
        if (hooks_.show) hooks_.show(progress->ratio, progress->text);
        if (hooks_.progress) hooks_.progress(*current_, progress->ratio);
    }
    timer_.start(POLL_MS);
}

}  // namespace sonaro::gui
