/*
 * Records the notices the engine threads send as text lines behind a mutex, and binds the
 * process-wide engine values to the fake service. SetUp resets the process state before it
 * installs the notices, and TearDown uninstalls them before resetting again. Each test therefore
 * starts from the same queues, events and counters.
 */
#include "tests/sync/threads/EngineThreadFixture.h"

#include "foundation/ProcessState.h"
#include "sync/rules/MountedFolder.h"

void ThreadNotices::Add(const QString& call)
{
    // Worker threads record while the test thread reads Calls or Count, so every access to calls_
    // holds the mutex.
    std::lock_guard lock(mutex_);
    calls_ << call;
}

void ThreadNotices::SetSyncStatus(bool busy, bool reset, int pending)
{
    // Bools become 0 or 1: busy true, reset false and 3 pending give "SetSyncStatus(1,0,3)".
    Add(QStringLiteral("SetSyncStatus(%1,%2,%3)").arg(int(busy)).arg(int(reset)).arg(pending));
}

void ThreadNotices::UpdateQuotaMenu()
{
    Add(QStringLiteral("UpdateQuotaMenu"));
}

void ThreadNotices::Relogin()
{
    Add(QStringLiteral("Relogin"));
}

void ThreadNotices::SetSetting(const QString& name, const QString& value)
{
    Add(QStringLiteral("SetSetting(") + name + QLatin1Char('=') + value + QLatin1Char(')'));
}

void ThreadNotices::StartDirectoryMonitor()
{
    Add(QStringLiteral("StartDirectoryMonitor"));
}

void ThreadNotices::SetResyncMenu(bool enabled)
{
    Add(QStringLiteral("SetResyncMenu(%1)").arg(int(enabled)));
}

void ThreadNotices::SyncFolderUnavailable(const QString&, const QString&)
{
    Add(QStringLiteral("SyncFolderUnavailable"));
}

void ThreadNotices::SyncFolderAvailable(const QString&)
{
    Add(QStringLiteral("SyncFolderAvailable"));
}

QStringList ThreadNotices::Calls() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, which the caller can read while threads keep recording.
    return calls_;
}

int ThreadNotices::Count(const QString& call) const
{
    std::lock_guard lock(mutex_);
    // Counts only lines equal to call as a whole.
    return int(calls_.count(call));
}

void EngineThreadFixture::SetUp()
{
    EngineServiceFixture::SetUp();
    ResetProcessState();
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    SignedApiUrl = QString::fromStdString(service_.ApiUrl());
    ApiKey = ProgramApiKey;
    ApiSecret = ProgramApiSecret;
    settings_.Set(QStringLiteral("member_access_token"), TestAccount::MemberToken);
    service_.State().SetClock(1000);
    // Installed last, after every value the threads read is in place.
    EngineNotices::Install(threadNotices_);
}

void EngineThreadFixture::TearDown()
{
    // Uninstalled before the state is reset, the reverse of SetUp's order.
    EngineNotices::Install(nullptr);
    ResetProcessState();
    EngineServiceFixture::TearDown();
}

void EngineThreadFixture::ResetProcessState()
{
    // Drains the final queue so no event left by an earlier test reaches the next; the items are
    // discarded.
    TakeFinalQueue();
    for (Event* event : {&evtFSQueue, &evtFSFinalQueue, &evtResyncLocal, &evtRequestQueue, &evtRequestSyncJournal,
                         &evtRequestFileTransfer, &evtTrayIconMsn})
        event->Reset();
    AppState = XAPPOnline;
    NetFailCount = 0;
    JournalRequestCount = 0;
    ResyncRunning = false;
    IconRefreshDone = false;
    // The quota check time goes back to the clock's epoch, while LastApeOkTime and SyncStartTime
    // start from the moment of the reset.
    QuotaCheckTime = SteadyTime{};
    LastApeOkTime = SteadyClock::now();
    SyncStartTime = SteadyClock::now();
}

std::vector<PeltaFSQueue> EngineThreadFixture::TakeFinalQueue()
{
    std::vector<PeltaFSQueue> items;
    // The queue's lock is held for the whole drain, and each popped item is copied into the
    // vector.
    std::lock_guard lock(csFSFinalQueue);
    while (auto item = FSFinalQueue.Pop())
        items.push_back(*item);
    return items;
}

QString EngineThreadFixture::JournalEnd()
{
    const std::vector<FakeJournalEntry> journal = service_.State().Journal(UserId);
    // An empty journal yields "1" as the starting position; otherwise the result is the newest
    // entry's commit time.
    return journal.empty() ? QStringLiteral("1") : journal.back().commitTime;
}
