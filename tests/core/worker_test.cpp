#include "core/worker.h"

#include "support/event_loop.h"

#include <QSemaphore>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace quillbox;
using quillbox::test::await;

namespace {

int twice(int value) {
    return 2 * value;
}

int fail(int) {
    throw std::runtime_error("broken");
}

int waitFor(QSemaphore* gate) {
    gate->acquire();
    return 1;
}

TEST(Worker, GivesTheValueOrRaisesTheFailureAsItWas) {
    EXPECT_EQ(await(onWorker(&twice, 21)), 42);
    EXPECT_THROW(await(onWorker(&fail, 0)), std::runtime_error);
    EXPECT_EQ(await(onWorkerWithin(Milliseconds(5000), &twice, 4)), 8);
    EXPECT_THROW(await(onWorkerWithin(Milliseconds(5000), &fail, 0)), std::runtime_error);
}

// A time-limited job starts at once even when every thread of the shared pool is taken (on that
// pool it would spend its limit waiting); one that overruns its limit is given up on.
TEST(Worker, ATimeLimitedJobNeverWaitsForTheSharedThreads) {
    QSemaphore gate;
    const int busy = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < busy; ++i) {
        startOnWorker(QThreadPool::globalInstance(), &waitFor, &gate);
    }
    EXPECT_EQ(await(onWorkerWithin(Milliseconds(3000), &twice, 5)), 10);

    EXPECT_EQ(await(onWorkerWithin(Milliseconds(50), &waitFor, &gate)), std::nullopt);
    gate.release(busy + 1);
    QThreadPool::globalInstance()->waitForDone();
    limitedJobThreads()->waitForDone();
}

} // namespace
