#pragma once

#include <functional>

// Work made in independent pieces on our worker pool and taken in order on the calling thread: the
// encoders of saved files compress their pieces in parallel and write them one after the other.
//
// make(i) runs once for every i in [0, count), on pool threads and on the calling thread, which makes
// pieces itself whenever the next one to take is not ready (so a caller that is itself a pool thread,
// or a pool busy with other work, can never leave it waiting for a piece nobody runs). take(i) runs on
// the calling thread, in order of i, once piece i is made; make(i) happens before take(i), so the
// piece's result can be left in a slot of the caller's own for take to read and release. At most
// `ahead` pieces (at least 1) are made beyond the last one taken, which bounds the memory in flight.
//
// take returning false stops the run: no further piece is started, the call waits for the pieces
// under way (nothing of the run is left on the pool when it returns) and returns false. At most
// `threads` threads work on it, the caller included (0: as many as the pool has).
//
// An allocation that fails in make or take (std::bad_alloc, which Qt's qBadAlloc throws too) is caught
// on the thread where it happens, whether a pool thread or the caller: the run stops as for a refused
// take, and once no piece of it is under way the call throws std::bad_alloc on the calling thread. No
// exception leaves a pool task, and none unwinds the caller while a helper still uses the run.
bool runOrderedPieces(int count, int ahead, const std::function<void(int)>& make,
                      const std::function<bool(int)>& take, int threads = 0);
