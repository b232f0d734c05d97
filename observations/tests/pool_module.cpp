// A shared object that holds a pool of its own, as a plug-in does: the
// tests load it, run blocks in it and unload it.
#include <observations/parallel.h>

#include <atomic>
#include <cstddef>

extern "C" __attribute__((visibility("default"))) std::size_t pool_module_run(std::size_t nblocks,
                                                                              int threads) {
  std::atomic<std::size_t> runs{0};
  observations::run_blocks(nblocks, threads, [&](std::size_t, std::size_t) { ++runs; });
  return runs.load();
}

extern "C" __attribute__((visibility("default"))) std::size_t pool_module_threads() {
  return observations::pool_threads();
}
