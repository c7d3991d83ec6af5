#pragma once

#include "core/qobject_ptr.h"
#include "core/timing.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillbox {

// What a worker thread hands back: its value, or the failure it raised. Failures travel as they
// are (QtConcurrent would wrap anything that is not a QException into QUnhandledException).
template <typename T> struct WorkerOutcome {
    std::optional<T> value;
    std::exception_ptr failure;

    T take() {
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*value);
    }
};

// The threads of time-limited jobs: room for many, so that such a job never waits in a queue (its
// limit counts its own run only) and one that overruns holds a thread of this pool, never one of
// the shared pool. Never destroyed: an overrunning job must not hold up the program's exit.
inline QThreadPool* limitedJobThreads() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool();
        threads->setMaxThreadCount(64);
        return threads;
    }();
    return pool;
}

// Runs function(args...) on a thread of the pool. The arguments are copied into the job, so it
// owns everything it touches and may outlive whoever started it.
template <typename Function, typename... Args>
auto startOnWorker(QThreadPool* pool, Function function, Args... args) {
    using Result = std::invoke_result_t<Function, Args...>;
    return QtConcurrent::run(pool, [function, ... args = std::move(args)]() mutable {
        WorkerOutcome<Result> outcome;
        try {
            outcome.value.emplace(function(std::move(args)...));
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
}

// Awaits function(args...) on a worker thread and gives its value or raises its failure.
template <typename Function, typename... Args>
auto onWorker(Function function, Args... args) -> QCoro::Task<std::invoke_result_t<Function, Args...>> {
    // The job is started before the co_await: no temporaries may live across the suspension.
    auto future = startOnWorker(QThreadPool::globalInstance(), function, std::move(args)...);
    auto outcome = co_await future;
    co_return outcome.take();
}

// Like onWorker, but on a thread of its own and giving up waiting after `limit`: the answer is then
// absent and the job's late result is dropped when it arrives.
template <typename Function, typename... Args>
auto onWorkerWithin(Milliseconds limit, Function function, Args... args)
    -> QCoro::Task<std::optional<std::invoke_result_t<Function, Args...>>> {
    using Result = std::invoke_result_t<Function, Args...>;
    auto future = startOnWorker(limitedJobThreads(), function, std::move(args)...);
    if (!future.isFinished()) {
        // Deleted through the event loop: the watcher may be the sender that resumes us.
        LaterPtr<QFutureWatcher<WorkerOutcome<Result>>> watcher(new QFutureWatcher<WorkerOutcome<Result>>());
        watcher->setFuture(future);
        auto waiting = qCoro(watcher.get(), &QFutureWatcherBase::finished, limit);
        const auto finished = co_await std::move(waiting);
        if (!finished) {
            co_return std::nullopt;
        }
    }
    auto outcome = future.result();
    co_return outcome.take();
}

} // namespace quillbox
