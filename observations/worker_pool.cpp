#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace observations {
namespace {

// Threads of one pass, started for it and joined at its end.
void run_on_new_threads(std::size_t workers, WorkerFunction work, void* context) {
  std::vector<std::thread> threads;
  try {
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work, context, w);
  } catch (...) {
    // No memory or no thread left: the threads already started and this one
    // share the work.
  }
  work(context, 0);
  for (std::thread& t : threads) t.join();
}

#if !defined(_WIN32)

// How often a waiting thread polls before it sleeps: a few microseconds.
// Polling longer saves the wake-up (50 to 100 us here) only where the
// processors are otherwise idle; where other work keeps them busy, polling
// threads take the time the pass's own workers need (whole Ladybug solves
// at 15 threads under a load of 10 to 20: median 0.60 s with 64 polls,
// 0.81 s with 50 us of polling; alike with little load).
constexpr unsigned kPolls = 64;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls until ready(), at most kPolls times; true when ready.
template <class Ready>
bool poll(const Ready& ready) {
  for (unsigned i = 0; i < kPolls; ++i) {
    if (ready()) return true;
    relax();
  }
  return ready();
}

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_.store(true);
      for (auto& w : workers_) w->wake.notify_one();
    }
    for (auto& w : workers_) w->thread.join();
  }

  std::size_t size() const { return workers_.size(); }

  // False when another pass holds the pool.
  bool run(std::size_t workers, WorkerFunction work, void* context) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    grow(workers - 1);
    const std::size_t helpers = std::min(workers - 1, workers_.size());
    if (helpers > 0) {
      work_ = work;
      context_ = context;
      running_.store(helpers, std::memory_order_relaxed);
      const std::uint64_t serial = (ticket_.load(std::memory_order_relaxed) >> kWantedBits) + 1;
      ticket_.store(serial << kWantedBits | helpers);
      if (sleepers_.load() > 0) {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::size_t w = 0; w < helpers; ++w)
          if (workers_[w]->asleep) workers_[w]->wake.notify_one();
      }
    }
    work(context, 0);
    if (helpers > 0 &&
        !poll([&] { return running_.load(std::memory_order_acquire) == 0; })) {
      std::unique_lock<std::mutex> hold(lock_);
      caller_asleep_ = true;
      done_.wait(hold, [&] { return running_.load(std::memory_order_acquire) == 0; });
      caller_asleep_ = false;
    }
    busy_.store(false, std::memory_order_release);
    return true;
  }

 private:
  // The ticket of a pass: its serial number above, the count of pool
  // threads it wants below, read at once so that a thread that wakes late
  // never pairs one pass's number with another's count.
  static constexpr unsigned kWantedBits = 10;
  static_assert((std::size_t{1} << kWantedBits) > 256, "room for every thread count");

  struct Worker {
    std::condition_variable wake;
    bool asleep = false;  // under lock_
    std::thread thread;
  };

  // Pool threads up to `count`, as far as they can be had.
  void grow(std::size_t count) {
    while (workers_.size() < count) {
      try {
        auto w = std::make_unique<Worker>();
        w->thread = std::thread(&Pool::serve, this, w.get(), workers_.size() + 1,
                                ticket_.load(std::memory_order_relaxed));
        workers_.push_back(std::move(w));
      } catch (...) {
        return;
      }
    }
  }

  void serve(Worker* me, std::size_t index, std::uint64_t seen) {
    for (;;) {
      std::uint64_t t = 0;
      auto changed = [&] {
        t = ticket_.load(std::memory_order_acquire);
        return t != seen || stop_.load(std::memory_order_relaxed);
      };
      if (!poll(changed)) {
        std::unique_lock<std::mutex> hold(lock_);
        sleepers_.fetch_add(1);
        me->asleep = true;
        me->wake.wait(hold, changed);
        me->asleep = false;
        sleepers_.fetch_sub(1);
      }
      if (stop_.load(std::memory_order_relaxed)) return;
      seen = t;
      if (index > (t & ((std::uint64_t{1} << kWantedBits) - 1))) continue;
      work_(context_, index);
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> hold(lock_);
        if (caller_asleep_) done_.notify_one();
      }
    }
  }

  std::vector<std::unique_ptr<Worker>> workers_;  // worker w + 1 at w
  std::atomic<bool> busy_{false};
  std::atomic<std::uint64_t> ticket_{0};
  WorkerFunction work_ = nullptr;  // published by the ticket
  void* context_ = nullptr;
  std::atomic<std::size_t> running_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable done_;
  bool caller_asleep_ = false;  // under lock_
};

std::atomic<Pool*> the_pool{nullptr};

// After fork() the child holds the parent's pool without its threads: it
// must neither wait for them nor join them, so it drops the pool unfreed and
// starts another on first use.
void forget_pool_in_child() { the_pool.store(nullptr, std::memory_order_relaxed); }

// Joins the threads when this executable or plug-in is unloaded.
struct PoolOwner {
  PoolOwner() { pthread_atfork(nullptr, nullptr, forget_pool_in_child); }
  ~PoolOwner() { delete the_pool.exchange(nullptr); }
} pool_owner;

Pool& pool() {
  Pool* p = the_pool.load(std::memory_order_acquire);
  if (p) return *p;
  auto fresh = std::make_unique<Pool>();
  if (the_pool.compare_exchange_strong(p, fresh.get(), std::memory_order_acq_rel))
    return *fresh.release();
  return *p;
}

#endif

}  // namespace

void run_workers(std::size_t workers, WorkerFunction work, void* context) {
  if (workers <= 1) {
    work(context, 0);
    return;
  }
#if !defined(_WIN32)
  Pool* p = nullptr;
  try {
    p = &pool();
  } catch (...) {
    // No memory for the pool: this pass starts threads of its own.
  }
  if (p && p->run(workers, work, context)) return;
#endif
  run_on_new_threads(workers, work, context);
}

std::size_t pool_threads() {
#if !defined(_WIN32)
  const Pool* p = the_pool.load(std::memory_order_acquire);
  return p ? p->size() : 0;
#else
  return 0;
#endif
}

}  // namespace observations
