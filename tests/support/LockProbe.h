#pragma once

// Whether a recursive lock is free for another thread: tried from a thread
// of its own, since the calling thread may hold it already.

#include <mutex>

bool LockFreeOnAnotherThread(std::recursive_mutex& lock);
