// Worker threads that live from one call to the next.
//
// Starting a thread and joining it costs tens of microseconds, and a call of
// a list plug-in runs several passes: with fifteen threads on a problem of a
// few thousand observations, starting the workers afresh for every pass took
// longer than the passes' work. The pool starts its threads on first use,
// keeps them waiting between passes (asleep after a few polls), and joins
// them when the program, or the plug-in that holds the pool, is unloaded:
// the pool is a static object of the shared object, so `clear mex` or the
// host's exit runs its destructor. Nothing else is kept: each pass hands its
// work over and waits for it to end.
//
// A process made by fork() starts without the parent's threads: the pool
// notices, leaves the parent's threads' records alone and starts its own.
// Where the pool is already running a pass (a second host thread, or a pass
// started from inside a block) and on Windows, whose loader forbids joining
// threads while a library unloads, the pass starts threads of its own, as
// every pass did before.
#ifndef LMP_OBSERVATIONS_WORKER_POOL_H
#define LMP_OBSERVATIONS_WORKER_POOL_H

#include <cstddef>

namespace observations {

// work(context, w) for every w in [0, workers), concurrently, w = 0 on the
// calling thread; returns when all have returned. work must not throw. When
// a thread cannot be had, its w is left out: work must tolerate running on
// fewer indices than asked (run_blocks' loop over a shared counter does).
using WorkerFunction = void (*)(void* context, std::size_t worker);
void run_workers(std::size_t workers, WorkerFunction work, void* context);

// The pool's threads alive in this copy of the pool (this executable or
// plug-in), for the tests: 0 before the first pass that needs one.
std::size_t pool_threads();

}  // namespace observations

#endif
