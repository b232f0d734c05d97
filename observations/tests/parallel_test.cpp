// The block runner: every block runs once whatever the thread count, each
// worker index is held by one block at a time, a failure comes back to the
// caller as the lowest failing block's, and the block-to-group rule depends
// on the data alone.
#include <observations/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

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
// min(threads, nblocks) and never held by two running blocks. Each block
// marks its worker's slot busy, works a little, and frees it.
TEST(RunBlocks, EachWorkerIndexRunsOneBlockAtATime) {
  for (int threads : {1, 3, 8}) {
    for (std::size_t nblocks : {std::size_t{2}, std::size_t{500}}) {
      const std::size_t workers = std::min<std::size_t>(threads, nblocks);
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

TEST(AvailableProcessors, AtLeastOneAndWithinTheCap) {
  const int n = observations::available_processors();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, observations::kMaxThreads);
}

}  // namespace
