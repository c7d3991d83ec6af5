#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>

// A bound on how many commands of one kind run at once: the rest wait for a slot in the order they
// asked for one. Waiting costs a command's coroutine frame and its payload, nothing more, so a
// server that sends hundreds at once gets them done a few at a time instead of all at once. Used on
// the event loop's thread only.
namespace quillbox {

class CommandSlots {
public:
    explicit CommandSlots(int limit) : limit_(limit) {}
    CommandSlots(const CommandSlots&) = delete;
    CommandSlots& operator=(const CommandSlots&) = delete;
    ~CommandSlots() { close(); }

    class Awaiter;
    // A slot, at once when one is free, else when the one before it in the line got theirs and one
    // was released. The awaited value is false when the pool were closed meanwhile (or before).
    Awaiter acquire();
    // Gives back a slot that acquire() gave; the first waiter gets it.
    void release();
    // Every waiter resumes without a slot, and so does every later acquire().
    void close();

    bool full() const noexcept { return running_ >= limit_; }
    int running() const noexcept { return running_; }
    std::size_t waiting() const noexcept { return line_.size(); }
    int limit() const noexcept { return limit_; }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        bool granted = false;
    };
    static void _resumeLater(std::coroutine_handle<> handle);

    int limit_;
    int running_ = 0;
    bool closed_ = false;
    std::deque<std::shared_ptr<Waiter>> line_;

public:
    class Awaiter {
    public:
        Awaiter(CommandSlots& pool) : pool_(pool), waiter_(std::make_shared<Waiter>()) {}
        bool await_ready() {
            if (pool_.closed_) {
                return true;
            }
            if (pool_.line_.empty() && !pool_.full()) {
                ++pool_.running_;
                waiter_->granted = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle) {
            waiter_->handle = handle;
            pool_.line_.push_back(waiter_);
        }
        bool await_resume() const noexcept { return waiter_->granted; }

    private:
        CommandSlots& pool_;
        std::shared_ptr<Waiter> waiter_;
    };
};

// Holds a slot from acquire() and gives it back when it goes.
class HeldSlot {
public:
    HeldSlot(CommandSlots& pool, bool held) : pool_(held ? &pool : nullptr) {}
    ~HeldSlot() {
        if (pool_) {
            pool_->release();
        }
    }
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;

private:
    CommandSlots* pool_;
};

} // namespace quillbox
