// Handing blocks to our queues against a plain std::thread draining a condition-variable
// queue: async to a serial queue, to a global queue, and operation queue throughput with no
// limit and with one operation at a time. Each iteration queues a batch of empty blocks and
// waits for the last one.
//
// The hand-off rows time one block alone: from async() until the block starts, after the
// submitting thread has been idle for a gap (none, a few wake-ups long, long enough for any
// worker to go to sleep), with the processor time the whole process spent per block, which
// is what keeping an idle worker ready costs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/OperationQueue.hpp"

namespace {

using pindle::platform::DispatchQueue;
using pindle::platform::OperationQueue;

constexpr int batch = 1000;

// The peer: one thread, one mutex, one condition variable.
class PlainWorker {
  public:
    PlainWorker() : thread_([this] { run(); }) {}
    ~PlainWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    void async(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return stopping_ || !work_.empty(); });
            if (work_.empty())
                return;
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;  // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::thread thread_;
};

// Waits for `count` blocks to report in.
class Countdown {
  public:
    void reset(int count) { left_.store(count); }
    void arrive() {
        if (left_.fetch_sub(1) == 1) {
            std::lock_guard lock(mutex_);
            done_ = true;
            changed_.notify_one();
        }
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        done_ = false;
    }

  private:
    std::atomic<int> left_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;  // guarded by mutex_
};

template <typename Queue>
void runBatches(benchmark::State& state, Queue& queue) {
    Countdown countdown;
    for (auto _ : state) {
        countdown.reset(batch);
        for (int i = 0; i < batch; ++i) queue.async([&countdown] { countdown.arrive(); });
        countdown.wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_Dispatch_SerialQueue_Ours(benchmark::State& state) {
    auto queue = DispatchQueue::create("bench.serial");
    runBatches(state, *queue);
}

void BM_Dispatch_GlobalQueue_Ours(benchmark::State& state) {
    auto queue = DispatchQueue::global();
    runBatches(state, *queue);
}

void BM_Dispatch_OperationQueue_Ours(benchmark::State& state) {
    auto queue = OperationQueue::create("bench.operations");
    runBatches(state, *queue);
}

// One operation at a time: every block added waits behind the rest of its batch.
void BM_Dispatch_SerialOperationQueue_Ours(benchmark::State& state) {
    auto queue = OperationQueue::create("bench.operations.serial");
    queue->setMaxConcurrentOperationCount(1);
    runBatches(state, *queue);
}

void BM_Dispatch_PeerPlainThread(benchmark::State& state) {
    PlainWorker worker;
    runBatches(state, worker);
}

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Queue>
void runHandOffs(benchmark::State& state, Queue& queue) {
    const std::chrono::microseconds gap(state.range(0));
    std::atomic<std::int64_t> started{0};
    const double cpuBefore = processCPUSeconds();
    for (auto _ : state) {
        if (gap.count() > 0)
            std::this_thread::sleep_for(gap);
        started.store(0, std::memory_order_relaxed);
        const std::int64_t submitted = nowNanoseconds();
        queue.async([&started] { started.store(nowNanoseconds(), std::memory_order_release); });
        std::int64_t at = 0;
        // The submitter waits awake, so that only the queue's side of the hand-off is timed.
        while ((at = started.load(std::memory_order_acquire)) == 0) {
        }
        state.SetIterationTime(static_cast<double>(at - submitted) / 1e9);
    }
    state.counters["cpu_us_per_block"] =
        (processCPUSeconds() - cpuBefore) * 1e6 / static_cast<double>(state.iterations());
}

void BM_Dispatch_HandOff_SerialQueue_Ours(benchmark::State& state) {
    auto queue = DispatchQueue::create("bench.handoff");
    runHandOffs(state, *queue);
}

void BM_Dispatch_HandOff_PeerPlainThread(benchmark::State& state) {
    PlainWorker worker;
    runHandOffs(state, worker);
}

BENCHMARK(BM_Dispatch_SerialQueue_Ours)->UseRealTime();
BENCHMARK(BM_Dispatch_PeerPlainThread)->UseRealTime();
BENCHMARK(BM_Dispatch_GlobalQueue_Ours)->UseRealTime();
BENCHMARK(BM_Dispatch_PeerPlainThread)->UseRealTime();
BENCHMARK(BM_Dispatch_OperationQueue_Ours)->UseRealTime();
BENCHMARK(BM_Dispatch_PeerPlainThread)->UseRealTime();
BENCHMARK(BM_Dispatch_SerialOperationQueue_Ours)->UseRealTime();
BENCHMARK(BM_Dispatch_PeerPlainThread)->UseRealTime();
BENCHMARK(BM_Dispatch_HandOff_SerialQueue_Ours)->UseManualTime()->Arg(0)->Arg(20)->Arg(500);
BENCHMARK(BM_Dispatch_HandOff_PeerPlainThread)->UseManualTime()->Arg(0)->Arg(20)->Arg(500);

}  // namespace
