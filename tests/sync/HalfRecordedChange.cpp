/*
 * Races a thread's action against a change lock that the test thread already holds.
 */
#include "tests/sync/HalfRecordedChange.h"

#include "tests/support/WaitUntil.h"

#include <atomic>
#include <thread>

bool HalfRecordedChange::RaceWith(const std::function<void()>& act, const std::function<void()>& rest)
{
    std::atomic<bool> ended{false};
    std::thread other([&] {
        act();
        ended = true;
    });
    // Counts as reached only if act is waiting on the mutex and has not ended.
    const bool reached = WaitUntil([&] { return ended.load() || mutex_.Waiting() > 0; }) && !ended.load();
    rest();
    // rest has run while the lock was still held.
    lock_.reset();
    other.join();
    return reached;
}
