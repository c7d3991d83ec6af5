#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

namespace quillbox {

using Milliseconds = std::chrono::milliseconds;

// The one way the engine waits: back-offs, retries and quiet periods all go through a Delay given
// at construction, so tests can record the waits instead of sitting through them.
using Delay = std::function<QCoro::Task<void>(Milliseconds)>;

// Waits on a timer of the running event loop.
Delay realDelay();

} // namespace quillbox
