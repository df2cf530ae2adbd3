/*
 * Lets threads wait on the journal thread through one mutex and one condition variable. Puller and
 * Owner both count into pullers_, so a waiter knows some thread will pull. Each Pull takes the
 * next number from pullsStarted_ and, when it ends, records that number and its answered flag
 * unless a later-numbered pull has ended already. WaitForReplay chooses the number of the next
 * pull to begin, raises the request and sleeps until a pull with that number or a later one has
 * ended.
 */
#include "sync/engine/JournalBarrier.h"

#include "foundation/ProcessState.h"

#include <algorithm>

namespace {

// stop() sends no notification, so the wait wakes at this interval to check it and pullers_ again.
constexpr JournalBarrier::Duration kStopPoll{50};

}  // namespace

JournalBarrier::Puller::Puller(JournalBarrier& barrier) : barrier_(barrier)
{
    std::lock_guard lock(barrier_.mutex_);
    ++barrier_.pullers_;
    // The thread id lets PullerHere pass the journal thread straight through, so it never waits on
    // a pull it would have to run itself.
    barrier_.pullerThreads_.push_back(std::this_thread::get_id());
}

JournalBarrier::Puller::~Puller()
{
    {
        std::lock_guard lock(barrier_.mutex_);
        --barrier_.pullers_;
        auto& threads = barrier_.pullerThreads_;
        const auto here = std::find(threads.begin(), threads.end(), std::this_thread::get_id());
        if (here != threads.end())
            threads.erase(here);
    }
    // Waiters wake up and see pullers_ drop; at zero they return false instead of waiting out the
    // limit.
    barrier_.pullEnded_.notify_all();
}

JournalBarrier::Owner::Owner(JournalBarrier& barrier) : barrier_(barrier)
{
    std::lock_guard lock(barrier_.mutex_);
    ++barrier_.pullers_;
}

JournalBarrier::Owner::~Owner()
{
    {
        std::lock_guard lock(barrier_.mutex_);
        --barrier_.pullers_;
    }
    barrier_.pullEnded_.notify_all();
}

JournalBarrier::Pull::Pull(JournalBarrier& barrier) : barrier_(barrier)
{
    std::lock_guard lock(barrier_.mutex_);
    number_ = ++barrier_.pullsStarted_;
}

JournalBarrier::Pull::~Pull()
{
    {
        std::lock_guard lock(barrier_.mutex_);
        // Pulls can end out of order. If pull 3 ends after pull 4, lastEnded_ stays 4 and keeps
        // pull 4's answer.
        if (number_ > barrier_.lastEnded_) {
            barrier_.lastEnded_ = number_;
            barrier_.lastAnswered_ = answered_;
        }
    }
    barrier_.pullEnded_.notify_all();
}

bool JournalBarrier::PullerHere() const
{
    return std::find(pullerThreads_.begin(), pullerThreads_.end(), std::this_thread::get_id()) !=
           pullerThreads_.end();
}

bool JournalBarrier::WaitForReplay(const std::function<bool()>& stop, Duration limit)
{
    std::uint64_t wanted = 0;
    {
        std::lock_guard lock(mutex_);
        if (pullers_ == 0 || PullerHere())
            return true;
        if (ResyncRunning.load())
            return false;  // no pull runs until the full resync ends
        // Example: with pullsStarted_ at 7, pull 7 may already have read the journal, so the wait
        // is for pull 8 or a later one.
        wanted = pullsStarted_ + 1;  // a pull running now may have read the journal before the refusal
    }
    // Signalled outside the lock, after wanted has been fixed, so any pull this request starts is
    // numbered at or above wanted.
    JournalRequestCount.fetch_add(1);
    evtRequestSyncJournal.Set();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (lastEnded_ < wanted) {
        if (pullers_ == 0 || (stop && stop()))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // The wait lasts at most kStopPoll or whatever remains of the limit, whichever is shorter.
        pullEnded_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kStopPoll, deadline - now));
    }
    // lastAnswered_ belongs to the latest pull that ended, which may be later than wanted.
    return lastAnswered_;
}
