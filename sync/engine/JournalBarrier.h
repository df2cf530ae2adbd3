#pragma once

// Lets a thread that met a refusal of the service wait until the change
// journal has been replayed past that refusal.
//
// The service refuses an upload or a folder's registration with "parent not
// exist" when its parent folder is not there. Often another computer moved
// or removed that folder, and the journal thread is about to replay exactly
// that here. Making the folder on the service again before the replay has
// run would bring the old folder back there for good (the replay moves the
// folder here afterwards and nothing removes the remade one). So the caller
// first waits for a pull of the journal that began after the refusal: every
// entry committed before the refusal has then been replayed, and whether the
// folder still exists here tells whether it is to be made.
//
// The journal thread holds a Puller for as long as it runs and a Pull around
// each pull of the journal, marking it Answered when the pull ran to an
// answer (entries replayed, or nothing new). One barrier per engine, held by
// its InFlight; any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class JournalBarrier {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration DefaultLimit{10000};

    JournalBarrier() = default;
    JournalBarrier(const JournalBarrier&) = delete;
    JournalBarrier& operator=(const JournalBarrier&) = delete;

    // The journal thread's lifetime.
    class Puller {
    public:
        explicit Puller(JournalBarrier& barrier);
        ~Puller();
        Puller(const Puller&) = delete;
        Puller& operator=(const Puller&) = delete;

    private:
        JournalBarrier& barrier_;
    };

    // The engine's owner holds one from before the request worker starts
    // until the journal thread has stopped: a check made before the journal
    // thread runs its first cycle (at a start, right after a restart) waits
    // for that thread's pull instead of passing for want of one.
    class Owner {
    public:
        explicit Owner(JournalBarrier& barrier);
        ~Owner();
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;

    private:
        JournalBarrier& barrier_;
    };

    // One pull of the journal.
    class Pull {
    public:
        explicit Pull(JournalBarrier& barrier);
        ~Pull();
        Pull(const Pull&) = delete;
        Pull& operator=(const Pull&) = delete;
        void Answered() { answered_ = true; }

    private:
        JournalBarrier& barrier_;
        std::uint64_t number_;
        bool answered_ = false;
    };

    // Asks the journal thread for a pull and waits until a pull that began
    // after this call has ended. True when that pull ran to an answer, and
    // at once when no journal thread runs or is owned, or the caller is the
    // journal thread itself (it replays the journal in order already). False when
    // the pull failed, the limit passed or stop() turned true, and at once
    // while a full resync holds the pulls back: what depends on the replay
    // is to wait for a later try.
    bool WaitForReplay(const std::function<bool()>& stop, Duration limit = DefaultLimit);

private:
    // Whether the calling thread holds a Puller; under mutex_.
    bool PullerHere() const;

    std::mutex mutex_;
    std::condition_variable pullEnded_;
    int pullers_ = 0;                             // journal threads and their owners; guarded by mutex_
    std::vector<std::thread::id> pullerThreads_;  // the journal threads; guarded by mutex_
    std::uint64_t pullsStarted_ = 0;              // guarded by mutex_
    std::uint64_t lastEnded_ = 0;                 // the number of the latest pull that ended
    bool lastAnswered_ = false;                   // whether that pull ran to an answer
};
