#pragma once

// Named points at the engine's decisive moments, where a test can see which
// thread got where in which order, and hold a thread back until it is its
// turn. The engine calls Interleave::Point("journal.answered") and goes on;
// while no observer is installed that costs one relaxed atomic load. A test
// installs an observer (Observing, for its lifetime; one at a time), which is
// called on the thread that reached the point, with the point's name and the
// thread's name (the engine's threads are named: "QueueSub", "SyncFinal",
// "ResyncJournal", ...). An observer may block the thread to order it after
// another one; it must not wait unbounded, since a point may stand where its
// thread holds a lock another thread needs (the local change lock around a
// download's placing and the safe replace).
//
// The points (names are fixed; tests record and replay them by name):
//   journal.answered  the journal's answer came, before it is replayed
//   replay.entry      a journal entry is about to be applied here
//   recycle.look      a recycle of the service looks at the file or folder here
//   request.taken     the request worker takes a row to drive it
//   commit.sending    a row's commit is about to be sent
//   commit.answered   the commit's answer (or its failure) is taken in
//   local.taken       the event application thread takes a local change in
//   download.placed   a download was put in place or beside its name
//   safe.look         the safe replace looks at the file it may replace or remove
//   safe.swap         the safe replace is about to swap the file for the download
//   monitor.read      the directory monitor is about to read (and judge) what
//                     the kernel reported
// Tests add points of their own on their threads (the convergence run's
// "convergence.step" before each operation).

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

class Interleave {
public:
    using Observer = std::function<void(std::string_view point, std::string_view thread)>;

    static void Point(const char* name)
    {
        if (observed_.load(std::memory_order_relaxed))
            Reached(name);
    }

    // Installs observer until it goes out of scope; it ends once no thread
    // is inside the observer any more.
    class Observing {
    public:
        explicit Observing(Observer observer);
        ~Observing();
        Observing(const Observing&) = delete;
        Observing& operator=(const Observing&) = delete;
    };

    // The calling thread's name as the system holds it (at most 15 bytes).
    static std::string ThreadName();

private:
    static void Reached(const char* name);

    static inline std::atomic<bool> observed_{false};
};
