/*
 * Tries the lock from a fresh thread, releasing it at once if taken.
 */
#include "tests/support/LockProbe.h"

#include <thread>

bool LockFreeOnAnotherThread(std::recursive_mutex& lock)
{
    bool free = false;
    std::thread([&] {
        free = lock.try_lock();
        if (free)
            lock.unlock();
    }).join();
    return free;
}
