/*
 * Lets one test observer watch named points. A point costs one relaxed flag load until an observer
 * is installed. Observers run under a shared gate lock and are swapped under an exclusive one, so
 * removal waits for running calls.
 */
#include "foundation/Interleave.h"

#include <pthread.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

// Held shared while an observer runs, exclusively while one is put in or
// taken out.
std::shared_mutex& Gate()
{
    static std::shared_mutex gate;
    return gate;
}

Interleave::Observer& Current()
{
    static Interleave::Observer observer;
    return observer;
}

}  // namespace

Interleave::Observing::Observing(Observer observer)
{
    std::unique_lock lock(Gate());
    Current() = std::move(observer);
    // Set after the observer is in place, so no point reaches an empty slot on account of this
    // flag.
    observed_.store(true, std::memory_order_relaxed);
}

Interleave::Observing::~Observing()
{
    // Cleared first so new points skip the gate; the exclusive lock then waits for observer calls
    // already running.
    observed_.store(false, std::memory_order_relaxed);
    std::unique_lock lock(Gate());
    Current() = nullptr;
}

std::string Interleave::ThreadName()
{
    // 16 bytes hold the 15-byte name plus its terminator.
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return "?";
    return name;
}

void Interleave::Reached(const char* name)
{
    // Shared, so several threads may be inside the observer at once.
    std::shared_lock lock(Gate());
    const Observer& observer = Current();
    if (observer)
        observer(name, ThreadName());
}
