// The block runner: every block runs once whatever the thread count, each
// worker index is held by one block at a time, a failure comes back to the
// caller as the lowest failing block's, the workers fit the blocks, and the
// block-to-group rule depends on the data alone. The worker pool: its
// threads live from pass to pass, end when the object holding them is
// unloaded or the process exits, and a forked child starts its own.
#include <observations/parallel.h>
#include <observations/worker_pool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// gcc says so with a macro, clang with a feature.
#if defined(__SANITIZE_THREAD__)
#define LMP_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LMP_THREAD_SANITIZER 1
#endif
#endif
#ifndef LMP_THREAD_SANITIZER
#define LMP_THREAD_SANITIZER 0
#endif

#if defined(__linux__)
#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(RunBlocks, EveryBlockRunsOnceForAnyThreadCount) {
  for (int threads : {0, 1, 2, 3, 8, 300}) {
    std::vector<std::atomic<int>> runs(1000);
    observations::run_blocks(runs.size(), threads, [&](std::size_t b, std::size_t) { ++runs[b]; });
    for (std::size_t b = 0; b < runs.size(); ++b) ASSERT_EQ(runs[b].load(), 1) << threads;
  }
}

TEST(RunBlocks, RethrowsTheLowestFailingBlockAfterJoining) {
  for (int threads : {1, 4}) {
    try {
      observations::run_blocks(64, threads, [&](std::size_t b, std::size_t) {
        if (b == 5 || b == 40) throw std::runtime_error("block " + std::to_string(b));
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      // With one thread block 40 is never reached; with several it may fail
      // first, but 5 is lower and always wins when both ran.
      EXPECT_STREQ(e.what(), "block 5");
    }
  }
}

TEST(RunBlocks, NoBlocksNoCalls) {
  int calls = 0;
  observations::run_blocks(0, 4, [&](std::size_t, std::size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// Per-worker scratch indexed by the worker needs no lock: an index is below
// workers_for(nblocks, threads) and never held by two running blocks. Each block
// marks its worker's slot busy, works a little, and frees it.
TEST(RunBlocks, EachWorkerIndexRunsOneBlockAtATime) {
  for (int threads : {1, 3, 8}) {
    for (std::size_t nblocks : {std::size_t{2}, std::size_t{500}}) {
      const std::size_t workers = observations::workers_for(nblocks, threads);
      std::vector<std::atomic<int>> busy(workers);
      std::atomic<int> clashes{0}, out_of_range{0};
      observations::run_blocks(nblocks, threads, [&](std::size_t, std::size_t w) {
        if (w >= workers) {
          ++out_of_range;
          return;
        }
        if (busy[w].exchange(1) != 0) ++clashes;
        volatile double x = 0;
        for (int i = 0; i < 2000; ++i) x = x + i;
        busy[w].store(0);
      });
      EXPECT_EQ(out_of_range.load(), 0) << threads << " threads, " << nblocks << " blocks";
      EXPECT_EQ(clashes.load(), 0) << threads << " threads, " << nblocks << " blocks";
    }
  }
}

// Whole groups per block: every group visited exactly once, for any thread
// count, also when there are no observations at all (groups still need
// their empty sums), and nothing when there are no groups.
TEST(RunGroupBlocks, VisitsEveryGroupOnceAlsoWithoutObservations) {
  struct Case {
    std::vector<observations::Index> start;
    std::size_t per_block;
  };
  const Case cases[] = {{{0, 0, 5, 5, 5, 12, 13, 13}, 4},
                        {{0, 0, 0, 0}, 4},
                        {{0, 3, 9}, 2048},
                        {{0}, 4}};
  for (const Case& c : cases) {
    const observations::Grouping g{c.start.data(), nullptr};
    const std::size_t ngroups = c.start.size() - 1;
    for (int threads : {1, 4}) {
      std::vector<std::atomic<int>> visits(ngroups);
      observations::run_group_blocks(g, ngroups, c.per_block, threads,
                                     [&](observations::GroupRange r, std::size_t) {
                                       EXPECT_LT(r.first, r.last);
                                       for (std::size_t q = r.first; q < r.last; ++q) ++visits[q];
                                     });
      for (std::size_t q = 0; q < ngroups; ++q)
        EXPECT_EQ(visits[q].load(), 1) << "group " << q << " of " << ngroups;
    }
  }
}

TEST(GroupsOfBlock, EveryGroupInExactlyOneBlock) {
  // Group sizes 0, 5, 0, 0, 7, 1, 0 (13 observations), blocks of 4.
  const std::vector<observations::Index> start = {0, 0, 5, 5, 5, 12, 13, 13};
  const observations::Grouping g{start.data(), nullptr};
  const std::size_t ngroups = start.size() - 1;
  std::vector<int> owner(ngroups, 0);
  const std::size_t nblocks = observations::block_count(13, 4);
  ASSERT_EQ(nblocks, 4u);
  for (std::size_t b = 0; b < nblocks; ++b) {
    const auto r = observations::groups_of_block(g, ngroups, b, 4);
    for (std::size_t q = r.first; q < r.last; ++q) ++owner[q];
  }
  for (std::size_t q = 0; q < ngroups; ++q) EXPECT_EQ(owner[q], 1) << "group " << q;
}

// One worker per kBlocksPerWorker (2) blocks, at least one, never more than
// allowed: the rule a caller can apply to learn the count a pass runs on.
TEST(WorkersFor, OnePerTwoBlocksWithinTheAllowedCount) {
  struct Case {
    std::size_t nblocks;
    int threads;
    std::size_t workers;
  };
  const Case cases[] = {{0, 8, 1},   {1, 8, 1},    {3, 8, 1},      {4, 8, 2},     {7, 8, 3},
                        {16, 15, 8}, {16, 2, 2},   {31, 15, 15},   {1000, 15, 15}, {1000, 0, 1},
                        {1000, -3, 1}, {100000, 256, 256}};
  for (const Case& c : cases)
    EXPECT_EQ(observations::workers_for(c.nblocks, c.threads), c.workers)
        << c.nblocks << " blocks, " << c.threads << " threads";
}

// The blocks of a pass run on no more distinct threads than the rule gives,
// however many are allowed.
TEST(RunBlocks, RunsOnNoMoreThreadsThanTheBlocksFit) {
  for (std::size_t nblocks : {std::size_t{3}, std::size_t{16}, std::size_t{400}}) {
    for (int threads : {2, 15}) {
      std::mutex lock;
      std::set<std::thread::id> seen;
      observations::run_blocks(nblocks, threads, [&](std::size_t, std::size_t) {
        volatile double x = 0;
        for (int i = 0; i < 20000; ++i) x = x + i;
        std::lock_guard<std::mutex> hold(lock);
        seen.insert(std::this_thread::get_id());
      });
      EXPECT_LE(seen.size(), observations::workers_for(nblocks, threads))
          << nblocks << " blocks, " << threads << " threads";
    }
  }
}

// A pass started from inside a block, and passes of two host threads at
// once: the pool serves one pass at a time, the others start threads of
// their own, and every block of every pass runs once.
TEST(RunBlocks, NestedAndConcurrentPassesRunEveryBlockOnce) {
  auto pass = [](std::vector<std::atomic<int>>& runs) {
    observations::run_blocks(runs.size(), 4, [&](std::size_t b, std::size_t) {
      if (b % 16 == 0) {
        std::vector<std::atomic<int>> inner(32);
        observations::run_blocks(inner.size(), 4, [&](std::size_t i, std::size_t) { ++inner[i]; });
        for (auto& r : inner)
          if (r.load() != 1) return;  // runs[b] stays 0: caught below
      }
      ++runs[b];
    });
  };
  auto many = [&](int* bad) {
    for (int round = 0; round < 40; ++round) {
      std::vector<std::atomic<int>> runs(64);
      pass(runs);
      for (auto& r : runs) *bad += r.load() != 1;
    }
  };
  int bad_a = 0, bad_b = 0;
  std::thread other(many, &bad_b);
  many(&bad_a);
  other.join();
  EXPECT_EQ(bad_a, 0);
  EXPECT_EQ(bad_b, 0);
}

#if defined(__linux__)

// The threads of this process, pool threads of every loaded object included.
std::size_t process_threads() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A plug-in's pool: started by its first pass, grown to the most threads a
// pass asked for, kept (not restarted) from call to call, and joined when
// the object is unloaded; loading it again starts afresh.
TEST(WorkerPool, LivesFromCallToCallAndEndsWhenUnloaded) {
  // A runtime may start a helper thread of its own with the first thread a
  // process makes (ThreadSanitizer does): let it start before counting.
  std::thread([] {}).join();
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "first load" : "second load");
    const std::size_t before = process_threads();
    void* module = dlopen(LMP_POOL_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Run = std::size_t (*)(std::size_t, int);
    using Threads = std::size_t (*)();
    const auto run = reinterpret_cast<Run>(dlsym(module, "pool_module_run"));
    const auto threads = reinterpret_cast<Threads>(dlsym(module, "pool_module_threads"));
    ASSERT_TRUE(run && threads);
    EXPECT_EQ(threads(), 0u);
    EXPECT_EQ(run(64, 1), 64u);
    EXPECT_EQ(threads(), 0u) << "one thread needs no pool";
    EXPECT_EQ(run(64, 4), 64u);
    EXPECT_EQ(threads(), 3u);
    EXPECT_EQ(process_threads(), before + 3);
    for (int call = 0; call < 20; ++call) ASSERT_EQ(run(64, 4), 64u);
    EXPECT_EQ(process_threads(), before + 3) << "the same threads serve every call";
    EXPECT_EQ(run(64, 8), 64u);
    EXPECT_EQ(run(64, 2), 64u);
    EXPECT_EQ(threads(), 7u);
    EXPECT_EQ(process_threads(), before + 7);
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(process_threads(), before) << "unloading joins the pool's threads";
  }
}

// Waits for a child, at most a minute, and gives its exit status (-1 when
// it did not exit normally in time).
int child_status(pid_t child) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child of fork() holds the parent's pool without its threads: its passes
// start a pool of its own, and exit() joins that one, whether it leaves by
// returning from a pass or while its threads spin or sleep.
TEST(WorkerPool, ForkedChildRunsItsOwnPoolAndExitsCleanly) {
#if LMP_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer cannot start threads after a multi-threaded fork";
#endif
  std::vector<std::atomic<int>> warm(64);
  observations::run_blocks(warm.size(), 4, [&](std::size_t b, std::size_t) { ++warm[b]; });
  ASSERT_GE(observations::pool_threads(), 1u);
  for (int pause_ms : {0, 50}) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(30);
      int bad = 0;
      for (int round = 0; round < 10; ++round) {
        std::vector<std::atomic<int>> runs(64);
        observations::run_blocks(runs.size(), 4, [&](std::size_t b, std::size_t) { ++runs[b]; });
        for (auto& r : runs) bad += r.load() != 1;
      }
      if (observations::pool_threads() != 3) bad += 1000;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      std::exit(bad == 0 ? 0 : 1);
    }
    EXPECT_EQ(child_status(child), 0) << "pause " << pause_ms << " ms before exit";
  }
}

#endif

TEST(AvailableProcessors, AtLeastOneAndWithinTheCap) {
  const int n = observations::available_processors();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, observations::kMaxThreads);
}

}  // namespace
