/*
 * A thread counts as waiting only while it blocks in lock(), so Waiting() reports the threads held
 * up behind the current owner.
 */
#include "sync/rules/LocalChangeLock.h"

LocalChangeLock::LocalChangeLock(Mutex& mutex) : lock_(mutex.mutex_, std::defer_lock)
{
    ++mutex.waiting_;
    lock_.lock();
    --mutex.waiting_;
}

LocalChangeLock::~LocalChangeLock() = default;

void LocalChangeLock::Release()
{
    if (lock_.owns_lock())
        lock_.unlock();
}
