// Shows the g++ 12 fault behind the rule "make the task, then co_await it" (see CONTRIBUTING.md).
//
//   g++ -std=c++20 docs/coroutine_temporaries.cpp -o /tmp/repro && /tmp/repro
//
// A compiler without the fault prints "balanced" on every line. g++ 12.2 destroys one object more than it
// made when a temporary is built with braces (an aggregate, an initializer list) or is a lambda inside
// the co_await expression. Arguments that are names, constructor calls or conversions are balanced, and
// so is a task made in its own statement and then awaited.
#include <coroutine>
#include <cstdio>
#include <utility>

// Both counters are compared only after a case's objects are gone; main resets them before each
// case.
static int made = 0;
static int destroyed = 0;

// The declared copy constructor suppresses an implicit move, so moving a Counted copies it and is
// counted too.
struct Counted {
    Counted() { ++made; }
    Counted(const Counted&) { ++made; }
    ~Counted() { ++destroyed; }
};

// Owns its coroutine's frame and starts lazily: the body runs only once something resumes or
// awaits the task.
struct Task {
    struct promise_type {
        std::coroutine_handle<> waiter;
        Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Resume {
                bool await_ready() noexcept { return false; }
                // Suspending here keeps the frame alive for ~Task to destroy. Control goes
                // straight to the waiter; the outermost task has none, and the no-op handle
                // returns to whoever called resume().
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                    const auto waiter = self.promise().waiter;
                    return waiter ? waiter : std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Resume{};
        }
        void return_void() {}
        void unhandled_exception() {}
    };

    explicit Task(std::coroutine_handle<promise_type> handle) : handle(handle) {}
    // Emptying the source's handle leaves one owner, so the frame is destroyed once.
    Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    ~Task() {
        if (handle) {
            handle.destroy();
        }
    }
    bool await_ready() { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiter) {
        // The waiter must be stored before the handle is returned, since returning it starts the
        // awaited body.
        handle.promise().waiter = waiter;
        return handle;
    }
    void await_resume() {}

    std::coroutine_handle<promise_type> handle;
};

struct Options {
    int attempts = 0;
    Counted counted;
};

// The by-value parameter is copied into the coroutine frame and dies with it, which is where the
// counts are put to the test.
Task takesOptions(Options) {
    co_return;
}
template <class Function> Task takesFunction(Function function) {
    function();
    co_return;
}

Task aggregateInTheAwait() {
    co_await takesOptions({.attempts = 2, .counted = {}});
}
Task lambdaInTheAwait() {
    Counted counted;
    co_await takesFunction([counted] {});
}
Task takesCounted(Counted) {
    co_return;
}
struct Converted {
    Converted(int) {}
    Counted counted;
};
Task takesConverted(Converted) {
    co_return;
}

Task namedArgument() {
    Options options;
    co_await takesOptions(options);
}
Task constructorCall() {
    co_await takesCounted(Counted());
}
Task conversion() {
    co_await takesConverted(2);
}
Task madeFirst() {
    auto task = takesOptions({.attempts = 2, .counted = {}});
    co_await std::move(task);
}

int main() {
    const struct {
        const char* name;
        Task (*run)();
    } cases[] = {{"aggregate inside co_await", aggregateInTheAwait},
                 {"lambda inside co_await", lambdaInTheAwait},
                 {"named argument", namedArgument},
                 {"constructor call", constructorCall},
                 {"conversion", conversion},
                 {"task made first", madeFirst}};
    int faults = 0;
    for (const auto& each : cases) {
        made = destroyed = 0;
        {
            Task task = each.run();
            task.handle.resume();
        }
        const bool balanced = made == destroyed;
        faults += balanced ? 0 : 1;
        std::printf("%-26s made %d, destroyed %d: %s\n", each.name, made, destroyed,
                    balanced ? "balanced" : "DESTROYED TWICE");
    }
    return faults == 0 ? 0 : 1;
}
