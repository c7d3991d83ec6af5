#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillbox::test {

// Runs the Qt event loop until the condition holds or the time is up; gives the condition.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Runs the event loop for a while.
void spinFor(std::chrono::milliseconds duration);

// Lets go of an object that keeps itself alive while its own work runs on (an engine after its
// stop, say) and runs the event loop until that work has ended and the object is gone; gives
// whether it went. A fixture whose callbacks the object holds must not end before.
template <typename T>
bool releaseAndWait(std::shared_ptr<T>& owner,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const std::weak_ptr<T> watched = owner;
    owner.reset();
    return spinUntil([&] { return watched.expired(); }, timeout);
}

namespace detail {

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& failure,
                          bool& done, QEventLoop& loop) {
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> collect(QCoro::Task<void> task, std::exception_ptr& failure, bool& done,
                                 QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs a task to its end on a nested event loop and gives its value, or raises its failure.
template <typename T> T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    detail::collect<T>(std::move(task), value, failure, done, loop);
    if (!done) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*value);
}

inline void await(QCoro::Task<void>&& task) {
    QEventLoop loop;
    std::exception_ptr failure;
    bool done = false;
    detail::collect(std::move(task), failure, done, loop);
    if (!done) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quillbox::test
