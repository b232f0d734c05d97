// The block runner: every block runs once whatever the thread count, a
// failure comes back to the caller as the lowest failing block's, and the
// block-to-group rule depends on the data alone.
#include <observations/parallel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(RunBlocks, EveryBlockRunsOnceForAnyThreadCount) {
  for (int threads : {0, 1, 2, 3, 8, 300}) {
    std::vector<std::atomic<int>> runs(1000);
    observations::run_blocks(runs.size(), threads, [&](std::size_t b) { ++runs[b]; });
    for (std::size_t b = 0; b < runs.size(); ++b) ASSERT_EQ(runs[b].load(), 1) << threads;
  }
}

TEST(RunBlocks, RethrowsTheLowestFailingBlockAfterJoining) {
  for (int threads : {1, 4}) {
    try {
      observations::run_blocks(64, threads, [&](std::size_t b) {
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
  observations::run_blocks(0, 4, [&](std::size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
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
