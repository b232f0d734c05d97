// Work split into blocks by a rule that depends only on the data, never on
// the number of threads, so that every result is the same for any count:
// each block writes its own part of the results, in a fixed order within the
// block, and no sum crosses blocks.
//
// No host function may be called from a block: the host's API is not
// thread-safe, and its errors unwind. Blocks report trouble by throwing; the
// runner hands the exception back to the calling thread, which can then
// raise one host error.
#ifndef LMP_OBSERVATIONS_PARALLEL_H
#define LMP_OBSERVATIONS_PARALLEL_H

#include "observation_order.h"
#include "worker_pool.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

namespace observations {

// The processors this process may run on: its affinity mask, bounded by a
// processor quota of its control group where one is set. At least 1.
int available_processors();

// The largest thread count a caller may ask for.
constexpr int kMaxThreads = 256;

// Blocks per worker, at least: a worker's share must outweigh waking it
// (50 to 100 us) and leave room to even out a worker the system preempts.
constexpr std::size_t kBlocksPerWorker = 2;

// The threads run_blocks uses for nblocks blocks when `threads` are allowed:
// one per kBlocksPerWorker blocks, at least 1, at most `threads`.
inline std::size_t workers_for(std::size_t nblocks, int threads) {
  const std::size_t allowed = threads < 1 ? 1 : static_cast<std::size_t>(threads);
  const std::size_t fit = nblocks / kBlocksPerWorker;
  return fit < 1 ? 1 : fit < allowed ? fit : allowed;
}

// The most workers any pass ran (workers_for of the pass) since the
// caller last reset it: how a call reports the threads it really used,
// counted where they are started. A plain count, not a scope, so that a
// host error that skips destructors leaves nothing dangling. One count per
// plug-in, not per thread: the host enters a plug-in from one thread at a
// time, and thread-local storage in a library the host loads at run time
// is dynamic TLS, which some leak checkers misread at exit.
inline std::atomic<std::size_t>& worker_peak() {
  static std::atomic<std::size_t> peak{0};
  return peak;
}

inline void note_workers(std::size_t workers) {
  std::size_t seen = worker_peak().load(std::memory_order_relaxed);
  while (seen < workers &&
         !worker_peak().compare_exchange_weak(seen, workers, std::memory_order_relaxed)) {
  }
}

// Runs body(b, worker) for every b in [0, nblocks) on workers_for(nblocks,
// threads) threads, the calling thread among them (the others from the
// worker pool). Which thread runs a block is left to chance, so a block must
// depend on nothing another block writes. The worker index is that of the
// thread running the block, below workers_for(nblocks, threads) (so also
// below min(threads, nblocks)), and no two blocks with the same index run at once:
// per-worker scratch indexed by it needs no lock. When a block throws, the
// blocks not yet started are skipped, every worker finishes its block, and the
// exception of the lowest-numbered failing block is rethrown here. A thread
// that cannot be started leaves its share to the others.
template <class Body>
void run_blocks(std::size_t nblocks, int threads, const Body& body) {
  if (nblocks == 0) return;
  const std::size_t workers = workers_for(nblocks, threads);
  note_workers(workers);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_lock;
  std::exception_ptr failure;
  std::size_t failed_block = nblocks;
  auto work = [&](std::size_t worker) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= nblocks) return;
      try {
        body(b, worker);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (b < failed_block) {
          failed_block = b;
          failure = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };

  run_workers(workers, [](void* w, std::size_t worker) { (*static_cast<decltype(work)*>(w))(worker); },
              &work);
  if (failure) std::rethrow_exception(failure);
}

// Observations per block of the list passes: small enough to share a
// problem of a few thousand observations among threads, large enough that
// handing out a block costs nothing against its work.
constexpr std::size_t kBlockObservations = 2048;

// Positions per block of the light passes over the list (its checks, its
// zero-based indices, its sorted order): a few operations per position, so
// blocks larger than the linearisation's, for their work to outweigh
// handing them out.
constexpr std::size_t kListBlock = 16 * kBlockObservations;

inline std::size_t block_count(std::size_t count, std::size_t per_block = kBlockObservations) {
  return (count + per_block - 1) / per_block;
}

// The groups (cameras or points) of block b: those whose observations start
// at a position of the grouping's order within [b, b + 1) * per_block. Each
// group falls in exactly one block, so a block can own whole groups' sums.
// Groups with no observation belong to the block of the position they sit
// at, or to none when they sit at the end.
struct GroupRange {
  std::size_t first;
  std::size_t last;  // one past
};

GroupRange groups_of_block(const Grouping& g, std::size_t ngroups, std::size_t b,
                           std::size_t per_block = kBlockObservations);

// The blocks of whole groups that cover every group of a grouping: one per
// per_block positions of its order, and at least one when there are groups
// at all, so that groups without observations are visited on an empty list.
inline std::size_t group_block_count(const Grouping& g, std::size_t ngroups,
                                     std::size_t per_block = kBlockObservations) {
  if (ngroups == 0) return 0;
  const std::size_t n = block_count(g.start[ngroups], per_block);
  return n == 0 ? 1 : n;
}

// Runs body(range, worker) for the groups of every block of
// group_block_count, on at most `threads` threads (run_blocks), skipping
// blocks that own no group. Every pass that owns whole cameras or points
// shares its work out this way.
template <class Body>
void run_group_blocks(const Grouping& g, std::size_t ngroups, std::size_t per_block, int threads,
                      const Body& body) {
  run_blocks(group_block_count(g, ngroups, per_block), threads,
             [&](std::size_t b, std::size_t worker) {
               const GroupRange r = groups_of_block(g, ngroups, b, per_block);
               if (r.first < r.last) body(r, worker);
             });
}

}  // namespace observations

#endif
