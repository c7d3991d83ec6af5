#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

namespace quillbox::test {

// Runs the Qt event loop until the condition holds or the time is up; gives the condition.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Runs the event loop for a while.
void spinFor(std::chrono::milliseconds duration);

// Runs a task to its end on the event loop and gives its value (or raises its failure).
template <typename T> T await(QCoro::Task<T>&& task) { return QCoro::waitFor(std::move(task)); }
inline void await(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

} // namespace quillbox::test
