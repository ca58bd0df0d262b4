#include "platform/dispatch/private/WorkerPool.hpp"

#include <cstdio>
#include <thread>

#include "platform/dispatch/SpinWait.hpp"

namespace pindle::platform::detail {

namespace {

// How long an idle thread spins for work before it sleeps. Waking a sleeper costs the two
// threads some microseconds of processor time between them (a futex wake, two context
// switches), so a spin much longer than that costs more than the wake it may spare: a
// loopback download hands its delegate queue a chunk every 30-60 us, and a 50 us spin kept a
// worker busy all the way through. A few microseconds still catch a block queued right
// after the last one ran, which is the hand-off a spin is for (bench/DispatchBench.cpp,
// the hand-off rows).
constexpr std::chrono::microseconds spinBeforeSleeping{8};
// How long a thread that has seen work arrive waits awake for the submitter to let go of the
// lock before it blocks on it.
constexpr std::chrono::microseconds spinForLock{2};

}  // namespace

WorkerPool& WorkerPool::shared() {
    // Never destroyed: detached workers use it until the process ends.
    static WorkerPool* const instance = new WorkerPool();
    return *instance;
}

void WorkerPool::submit(std::function<void()> work) {
    Help needed;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
        waitingCount_.store(pending_.size(), std::memory_order_relaxed);
        needed = claimHelpLocked();
    }
    help(needed);
}

WorkerPool::Help WorkerPool::claimHelpLocked() {
    if (pending_.empty() || spinning_ + wakesPending_ + starting_ > 0) {
        return Help::none;
    }
    if (sleeping_ > 0) {
        ++wakesPending_;
        return Help::wake;
    }
    if (threads_ < kMaxThreads) {
        ++threads_;
        ++starting_;
        return Help::spawn;
    }
    return Help::none;
}

void WorkerPool::help(Help needed) {
    if (needed == Help::wake) {
        available_.notify_one();
    } else if (needed == Help::spawn) {
        try {
            std::thread([this] { this->work(); }).detach();
        } catch (const std::system_error& error) {
            std::lock_guard lock(mutex_);
            --threads_;
            --starting_;
            std::fprintf(stderr, "WorkerPool: cannot start a thread: %s\n", error.what());
        }
    }
}

std::size_t WorkerPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

bool WorkerPool::spinLocked(std::unique_lock<std::mutex>& lock) {
    ++spinning_;
    const auto until = std::chrono::steady_clock::now() + spinBeforeSleeping;
    bool found = false;
    for (;;) {
        lock.unlock();
        const auto left = until - std::chrono::steady_clock::now();
        const bool seen =
            left > std::chrono::nanoseconds::zero() &&
            spinUntil(
                left, [this] { return waitingCount_.load(std::memory_order_relaxed) > 0; }, 4, 8);
        // The count is stored under the lock, so the submitter may still hold it: waiting
        // for it awake spares the submitter waking this thread as it lets go.
        if (!seen || !spinUntil(
                         spinForLock, [&lock] { return lock.try_lock(); }, 1, 4))
            lock.lock();
        found = !pending_.empty();
        // Work another thread took first leaves the rest of the spin to run.
        if (found || !seen)
            break;
    }
    --spinning_;
    return found;
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
        if (!pending_.empty()) {
            auto next = std::move(pending_.front());
            pending_.pop_front();
            waitingCount_.store(pending_.size(), std::memory_order_relaxed);
            const Help needed = claimHelpLocked();
            lock.unlock();
            help(needed);
            next();
            next = nullptr;  // release what the block captured outside the lock
            lock.lock();
            continue;
        }
        // While counted as spinning this thread is what submitters rely on instead of waking
        // one, so it keeps looking until its time is up, and the count changes only under
        // the lock. One spinner is enough to take the next block, and more would only burn
        // processors another thread may need.
        bool found = false;
        if (spinning_ < kMaxSpinning) {
            found = spinLocked(lock);
        }
        if (found) {
            continue;
        }
        ++sleeping_;
        const auto status = available_.wait_for(lock, kIdleRetirement);
        --sleeping_;
        if (wakesPending_ > 0) {
            --wakesPending_;
        }
        if (status == std::cv_status::timeout && pending_.empty()) {
            --threads_;
            return;
        }
    }
}

}  // namespace pindle::platform::detail
