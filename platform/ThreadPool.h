// The system threads behind TThread objects: one that has run an object
// before waits, parked, for the next instead of ending.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace dorvel {

class TThread;

// One system thread of the pool. The pool's own; TThread holds a pointer.
struct ThreadCarrier;

// A parked system thread, else a new one, waiting for its object. Throws
// std::system_error when no thread can be created.
ThreadCarrier* TakeCarrier();
// Hands thread the object to run (its Run, then back to the pool).
void StartCarrier(ThreadCarrier* carrier, TThread* thread);
// The object taken for never started: the thread waits for the next one
// (or ends, when enough wait already).
void ReturnCarrier(ThreadCarrier* carrier);
// Defined with TThread: runs thread on the calling system thread.
void RunThreadObject(TThread* thread);
// Defined with TThread: how many objects have begun to run so far, on any
// thread of the pool.
uint64_t ObjectsStarted();

// Test hooks: the pool's system threads, all and those parked; how long a
// parked one waits (kParkedThreadLife unless set).
struct ThreadPoolCounts {
    size_t Alive = 0;
    size_t Parked = 0;
};
ThreadPoolCounts ThreadPoolNow();
void SetParkedThreadLife(std::chrono::milliseconds life);

} // namespace dorvel
