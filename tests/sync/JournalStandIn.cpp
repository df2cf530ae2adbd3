/*
 * Runs a single journal pull on its own thread, under the barrier's puller registration.
 */
#include "tests/sync/JournalStandIn.h"

#include "foundation/ProcessState.h"
#include "sync/engine/JournalBarrier.h"
#include "tests/support/WaitUntil.h"

#include <utility>

JournalStandIn::JournalStandIn(JournalBarrier& barrier, std::function<void()> replay, bool answered)
    : barrier_(barrier), replay_(std::move(replay)), answered_(answered)
{
    // Cleared before the thread starts, so an earlier signal does not trigger a pull.
    evtRequestSyncJournal.Reset();
    thread_ = std::thread([this] { Run(); });
    // The constructor returns only after the thread is registered as the puller.
    WaitUntil([this] { return registered_.load(); });
}

JournalStandIn::~JournalStandIn()
{
    thread_.join();
    // Resets the process-wide request count and event for the next test.
    JournalRequestCount.store(0);
    evtRequestSyncJournal.Reset();
}

void JournalStandIn::Run()
{
    const JournalBarrier::Puller puller(barrier_);
    registered_ = true;
    // After ten seconds without a request, the thread exits with no pull and Pulled stays false.
    if (evtRequestSyncJournal.Wait(10000) != Event::WaitResult::Signalled)
        return;
    JournalBarrier::Pull pull(barrier_);
    if (replay_)
        replay_();
    if (answered_)
        pull.Answered();
    pulled_ = true;
}
