#include "sync/threads/PeltaResyncJournalThread.h"

#include "client/PeltaAPI.h"
#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/EngineNotices.h"
#include "sync/engine/SyncFolders.h"
#include "sync/engine/flight/InFlight.h"

#include <algorithm>
#include <utility>

namespace {

void SetSyncStatus(bool busy, bool reset, int pending)
{
    if (const auto notices = EngineNotices::Installed())
        notices->SetSyncStatus(busy, reset, pending);
}

bool IsPosition(const QString& position)
{
    return !position.isEmpty() && position != QLatin1String("0");
}

}  // namespace

PeltaResyncJournalThread::PeltaResyncJournalThread(PeltaSync& formEngine)
    : PeltaResyncJournalThread(formEngine, Options{})
{
}

PeltaResyncJournalThread::PeltaResyncJournalThread(PeltaSync& formEngine, Options options)
    : WorkerThread(QStringLiteral("ResyncJournal")),
      engine_(std::make_unique<PeltaSync>(formEngine.Reg(), formEngine.Settings(), formEngine.Flight(),
                                          formEngine.Status(), formEngine.Conflicts())),
      options_(std::move(options)),
      quota_(*engine_, QStringLiteral("TTResyncJournal"), options_.quota),
      retry_(options_.firstRetry, options_.retryCap)
{
}

PeltaResyncJournalThread::~PeltaResyncJournalThread()
{
    StopAndJoin();
}

void PeltaResyncJournalThread::ResetConfig(PeltaSyncAgentSetting* settings)
{
    engine_->SetAgentSetting(settings);
}

void PeltaResyncJournalThread::Terminate()
{
    WorkerThread::Terminate();
    engine_->RaiseAbort();
    engine_->Api().Abort();
}

void PeltaResyncJournalThread::Log(const QString& text, int category)
{
    AppLog.Write(text, category);
}

void PeltaResyncJournalThread::Execute()
{
    const JournalBarrier::Puller puller(engine_->Flight().Barrier());
    lastPull_ = SteadyClock::now();
    quota_.Run();
    while (!Terminated()) {
        const bool woken = WaitFor(evtRequestSyncJournal, int(options_.wait.count()));
        if (Terminated())
            break;
        if (!FollowState())
            continue;
        FollowSettings();
        if (engine_->AbortRaised() && !Terminated())
            engine_->ClearAbort();  // raised by a change of the sync folder
        if (PullDue(woken)) {
            if (ResyncRunning.load()) {
                // The notices stay counted; the first turn after it pulls.
                Log(QStringLiteral("TTResyncJournal:ReyncJournal, sync pause"));
                continue;
            }
            pulling_ = true;
            Pull();
            pulling_ = false;
            if (Terminated())
                break;
        }
        CheckQuota();
    }
}

bool PeltaResyncJournalThread::FollowState()
{
    switch (AppState.load()) {
    case XAPPOnline:
    case XAPPOffline:
        break;
    case XAPPExit:
        Terminate();
        return false;
    default:
        Sleep(int(OtherStatePause.count()));
        return false;
    }
    // Offline does not stop pulls: only the tray is told.
    if (AppState.load() == XAPPOffline)
        Log(QStringLiteral("TTResyncJournal:Offline"));
    switch (PeltaAPI::UpdateOnlineState()) {
    case PeltaAPI::OnlineSwitch::WentOffline:
        SetSyncStatus(false, false, 0);
        evtTrayIconMsn.Set();
        break;
    case PeltaAPI::OnlineSwitch::WentOnline:
        SetSyncStatus(true, false, 0);
        evtTrayIconMsn.Set();
        break;
    case PeltaAPI::OnlineSwitch::None:
        break;
    }
    return !Terminated();
}

void PeltaResyncJournalThread::FollowSettings()
{
    PeltaSyncAgentSetting* settings = engine_->Settings();
    const SyncFolders stored(settings->Get(QStringLiteral("sync_folder")));
    if (stored.SyncFolder() == engine_->SyncFolder())
        return;
    Log(QStringLiteral("TTResyncJournal:sync folder changed:") + stored.SyncFolder());
    engine_->SetAgentSetting(settings);
    engine_->ClearAbort();
}

bool PeltaResyncJournalThread::PullDue(bool woken) const
{
    if (woken)
        return true;
    if (!retry_.IsDue())
        return false;
    if (JournalRequestCount.load() > 0)
        return true;
    const SteadyTime now = SteadyClock::now();
    return now - LastApeOkTime.load() > options_.pushSilence && now - lastPull_ > options_.pullInterval;
}

void PeltaResyncJournalThread::Pull()
{
    JournalBarrier::Pull pull(engine_->Flight().Barrier());
    const QString position = engine_->Settings()->Get(QStringLiteral("last_sync_time"));
    if (!IsPosition(position)) {
        // No full sync has completed yet: nothing to pull from.
        evtRequestSyncJournal.Reset();
        pull.Answered();
        return;
    }
    Log(QStringLiteral("TTResyncJournal: Start Sync Journal:") + position);
    // Reset before the pull: a notice that arrives meanwhile signals again
    // and is counted, so it is pulled by the next cycle.
    evtRequestSyncJournal.Reset();
    const int result = engine_->ResyncJournal(position, 1, true);
    if (result >= 0) {
        // One notice served; the others still pending are pulled by the
        // following cycles. Never below 0, and a notice counted meanwhile
        // is never lost.
        int pending = JournalRequestCount.load();
        while (pending > 0 && !JournalRequestCount.compare_exchange_weak(pending, pending - 1)) {
        }
        pull.Answered();
        ++pulls_;
        failedInARow_ = 0;
        retry_.Succeeded();
        lastPull_ = SteadyClock::now();
        if (result > 0)
            evtRequestQueue.Set();
        return;
    }
    ++failedPulls_;
    ++failedInARow_;
    int none = 0;
    JournalRequestCount.compare_exchange_strong(none, 1);  // the failed pull is pulled again
    if (Terminated())
        return;
    HandOverALongJournal(position);
    const RetryDelay::Duration wait = retry_.Failed();
    Log(QStringLiteral("TTResyncJournal:ResyncJournal failed (") + QString::number(result) +
        QStringLiteral("), next pull in ") + QString::number(wait.count()) + QStringLiteral(" ms"));
}

// A journal too long for one answer (past the reply's ceiling after days
// offline, say) fails every pull alike. Once pulls have failed a few times in
// a row, the journal's length is asked, which is a short answer; when it is
// long, the start-up resync takes over: it walks the whole folder for such a
// journal and stores the walk's position, from which the pulls go on.
void PeltaResyncJournalThread::HandOverALongJournal(const QString& position)
{
    if (failedInARow_ < options_.failuresBeforeWalk)
        return;
    failedInARow_ = 0;
    if (engine_->ResyncJournal(position, 2, true) <= 0)
        return;
    Log(QStringLiteral("TTResyncJournal:pulls keep failing on a long journal, a walk of the whole folder takes over"));
    PushFinal(XMOResyncAppStart, QStringLiteral("\\"));
}

void PeltaResyncJournalThread::CheckQuota()
{
    if (!quota_.Due())
        return;
    quota_.Run();
    if (QuotaCheckTime.load() != SteadyTime{} && !engine_->Db().CountPendingRequests())
        SetSyncStatus(false, true, 0);
}
