/*
 * Works off the rows of sync_request in batches on a private PeltaSync engine, which is built on
 * the form engine's registry, settings, flight, status and conflicts. Execute loops on
 * evtRequestQueue with a time-out and checks in order the application state, a pending abort, the
 * sync folder's mount, the one-time icon refresh and the aged folder-add marks; only then does it
 * consider a batch. RunBatch hands each row to RequestSteps::Drive and records per rowid the
 * status the row was taken at, which Repeated uses to stop rows that come back unchanged. batches_
 * and folderGone_ are atomics so that other threads can read them.
 */
#include "sync/threads/PeltaQueueSubThread.h"

#include "client/PeltaAPI.h"
#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/text/TimeHelpers.h"
#include "sync/engine/EngineNotices.h"
#include "sync/threads/InstalledFolderNotice.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace {

const QString kRoot = QStringLiteral("\\");

// Default folderGone handler: whatever the state, a remote resync of the whole folder goes on the
// final queue.
void QueueRemoteResync(MountedFolder::State)
{
    PushFinal(XMOResyncRemote, kRoot);
}

// Does nothing when no notices object is installed, so the thread also runs without one.
void SetSyncStatus(bool busy, bool reset, int pending)
{
    if (const auto notices = EngineNotices::Installed())
        notices->SetSyncStatus(busy, reset, pending);
}

}  // namespace

// Delegates with default Options, so folderGone falls back to QueueRemoteResync.
PeltaQueueSubThread::PeltaQueueSubThread(PeltaSync& formEngine) : PeltaQueueSubThread(formEngine, Options{}) {}

// steps_ and quota_ take *engine_, and quota_ reads options_.quota, so engine_ and options_ must
// stay declared before them for this initialisation order to hold.
PeltaQueueSubThread::PeltaQueueSubThread(PeltaSync& formEngine, Options options)
    : WorkerThread(QStringLiteral("QueueSub")),
      engine_(std::make_unique<PeltaSync>(formEngine.Reg(), formEngine.Settings(), formEngine.Flight(),
                                          formEngine.Status(), formEngine.Conflicts())),
      options_(std::move(options)),
      steps_(*engine_),
      quota_(*engine_, QStringLiteral("QueueSub"), options_.quota)
{
    // Calling an empty std::function at folderGone_ time would throw std::bad_function_call, so a
    // default is always installed.
    if (!options_.folderGone)
        options_.folderGone = &QueueRemoteResync;
    steps_.SetOnCommitted(options_.committed);
}

PeltaQueueSubThread::~PeltaQueueSubThread()
{
    // Joins the thread while engine_, steps_ and mounted_ still exist, because the thread body
    // uses them.
    StopAndJoin();
}

void PeltaQueueSubThread::ResetConfig(PeltaSyncAgentSetting* settings)
{
    engine_->SetAgentSetting(settings);
}

void PeltaQueueSubThread::Terminate()
{
    // The terminate flag goes up first, so a step woken by the abort below sees Terminated() and
    // the loop exits instead of taking another row.
    WorkerThread::Terminate();
    engine_->RaiseAbort();
    engine_->Api().Abort();
}

void PeltaQueueSubThread::Log(const QString& text, int category) const
{
    AppLog.Write(text, category);
}

void PeltaQueueSubThread::Execute()
{
    // RefreshIconsOnce counts its delay from the later of this time and SyncStartTime.
    started_ = SteadyClock::now();
    lastSyncJournal_ = QDateTime::currentDateTime();
    Log(QStringLiteral("QueueSub: start, LastSyncJournal=") + lastSyncJournal_.toString(Qt::ISODate));
    quota_.Run();
    // Because quiet starts at quietTurns, the test at the end of the loop fails on the first pass.
    // With quietTurns 3, turn 1 runs a batch, time-outs 2 to 4 raise quiet to 1, 2 and 3 and are
    // skipped, and time-out 5 runs a batch again.
    int quiet = options_.quietTurns;  // the first turn always runs a batch
    while (!Terminated()) {
        const bool woken = WaitFor(evtRequestQueue, int(options_.wait.count()));
        // Terminate wakes the wait, so the flag is checked again before any work.
        if (Terminated())
            break;
        if (woken)
            Log(QStringLiteral("QueueSub:event:evtRequestQueue"), LogEvent);
        if (!FollowState())
            continue;
        // Not cleared when terminating, so the abort that Terminate raised stays in force.
        if (engine_->AbortRaised() && !Terminated())
            engine_->ClearAbort();  // raised by a change of the sync folder
        // While the folder is gone, even the icon refresh and the folder rescans wait.
        if (!FolderReady())
            continue;
        RefreshIconsOnce();
        RescanAddedFolders();
        // A woken turn always runs a batch and sets the quiet count back to 0.
        if (!woken && quiet < options_.quietTurns) {
            ++quiet;
            continue;
        }
        quiet = 0;
        RunBatch();
    }
}

bool PeltaQueueSubThread::FollowState()
{
    // Only online and offline go on. Exit stops the thread, and any other state pauses
    // OtherStatePause (5 s) and ends the turn.
    switch (AppState.load()) {
    case XAPPOnline:
    case XAPPOffline:
        break;
    case XAPPExit:
        Terminate();
        return false;
    default:
        Sleep(int(std::chrono::milliseconds(OtherStatePause).count()));
        return false;
    }
    if (AppState.load() == XAPPOffline)
        Log(QStringLiteral("QueueSub:Offline"));
    // The tray and the sync status change only on a transition; None leaves both as they are.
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

bool PeltaQueueSubThread::FolderReady()
{
    const QString folder = engine_->SyncFolder();
    // When the engine's folder has changed, the new folder's absence must be reported afresh, so
    // the gone flag is reset along with the watcher.
    if (!mounted_ || mounted_->Folder() != folder) {
        mounted_ = std::make_unique<MountedFolder>(folder, &folderNotice_);
        folderGone_ = false;
    }
    const MountedFolder::State state = mounted_->Check();
    if (state == MountedFolder::State::Mounted) {
        // exchange both clears the flag and reports whether it was set, so the return is logged
        // once.
        if (folderGone_.exchange(false))
            Log(QStringLiteral("QueueSub:sync folder is back:") + folder);
        return true;
    }
    // Only the first turn of an outage runs the handler; later turns see true and skip it.
    if (!folderGone_.exchange(true)) {
        // Made again (removed) or waited for (not mounted) by the resync-local
        // thread, which watches it again and fills it from the service.
        Log(QStringLiteral("QueueSub:sync folder ") + MountedFolder::StateName(state) +
            QStringLiteral(", no request handled until it is back:") + folder);
        options_.folderGone(state);
    }
    return false;
}

void PeltaQueueSubThread::RefreshIconsOnce()
{
    if (IconRefreshDone.load())
        return;
    // Example: sync threads started at T and this thread at T+5 s, with iconRefreshAfter 60 s: the
    // refresh comes on the first ready turn strictly after T+65 s.
    const SteadyTime since = std::max(SyncStartTime.load(), started_);
    if (SteadyClock::now() - since <= options_.iconRefreshAfter)
        return;
    engine_->RefreshAllIcons();
    // IconRefreshDone is process-wide, so after this no later turn or thread refreshes again.
    IconRefreshDone = true;
}

void PeltaQueueSubThread::RescanAddedFolders()
{
    PeltaRequestObject& status = engine_->Status();
    const int count = status.FolderAddCount();
    if (count == 0)
        return;
    Log(QStringLiteral("mmFolderAdd.Count=") + QString::number(count));
    // Taken under the status object's lock, logged and rescanned after it.
    std::vector<PeltaRequestObject::FolderAddAge> seen;
    // seen receives the age of each marked folder for the log lines below.
    const QStringList expired = status.TakeExpiredFolderAdds(&seen);
    const QDateTime now = QDateTime::currentDateTime();
    // Each line gives folder, now, the time of the mark (now minus its age) and the age; an age of
    // 20 at 12:00:20 logs 12:00:00.
    for (const PeltaRequestObject::FolderAddAge& mark : seen)
        Log(mark.folder + QStringLiteral("::") + now.toString(Qt::ISODate) + QLatin1Char(',') +
            now.addSecs(-mark.seconds).toString(Qt::ISODate) + QLatin1Char(',') + QString::number(mark.seconds));
    for (const QString& folder : expired) {
        if (Terminated())
            return;
        Log(QStringLiteral("QueueSub:Process Add Folder:") + folder);
        // The arguments are checkFile true and removeMissing false, so the pass looks at files and
        // removes nothing.
        const PassResult result = engine_->ResyncLocal(folder, true, false);
        // A folder that no longer exists is not marked again, so it leaves the list.
        if (result != PassResult::Complete && engine_->LocalFolderExists(folder)) {
            // Retried like any failed pass: the folder is looked at again
            // once its new mark is old enough.
            Log(QStringLiteral("QueueSub:Process Add Folder:") + FailedReads::Name(result) + QLatin1Char(':') + folder);
            status.FolderAddMark(folder);
        }
    }
}

void PeltaQueueSubThread::RunBatch()
{
    // Counted before the online check, so an offline turn counts as a batch too.
    ++batches_;
    Log(QStringLiteral("QueueSub: continue, LastSyncJournal=") + lastSyncJournal_.toString(Qt::ISODate), LogEvent);
    if (AppState.load() != XAPPOnline)
        return;  // no row is taken (nor stamped) while offline
    PeltaRecSyncRequest row;
    if (!engine_->GetNextRequest(row))
        return;
    // The status turns busy only once a row has been taken.
    SetSyncStatus(true, false, 0);
    Log(QStringLiteral("QueueSub:1:SetSyncStatus=Yes"), LogIcon);

    RequestSteps::Tally tally;
    std::map<int, Visit> visits;  // by rowid, the rows handled in this batch
    do {
        if (AppState.load() != XAPPOnline || Terminated())
            break;
        // continue in a do-while jumps to the condition, so a skipped row still fetches the next
        // one.
        if (Repeated(row, visits))
            continue;
        // Saved before Drive, which may move the row on; Repeated compares against this value.
        const int takenStatus = row.status;
        steps_.Drive(row, tally);
        if (engine_->AbortRaised() && !Terminated()) {
            // A change of the sync folder cut the row short: it is handled
            // afresh on the new binding.
            engine_->ClearAbort();
            // Forgotten so that when the row comes back on the new binding it is not taken for a
            // repeat.
            visits.erase(row.rowid);
            continue;
        }
        // operator[] creates the entry on the first handling; times then counts handlings in this
        // batch.
        Visit& visit = visits[row.rowid];
        visit.status = takenStatus;
        ++visit.times;
    } while (engine_->GetNextRequest(row));

    Log(QStringLiteral("QueueSub:2:SetSyncStatus=false"), LogIcon);
    SetSyncStatus(false, false, tally.unfinished);
    // Parent icons and the result notice go out only when some row reported a parent.
    if (!tally.parents.empty()) {
        engine_->RefreshParentIcons(tally.parents);
        engine_->NotifySyncResult(tally.actionCounts, tally.lastPath);
    }
}

bool PeltaQueueSubThread::Repeated(const PeltaRecSyncRequest& row, const std::map<int, Visit>& visits)
{
    // A failed row comes back only after its retry delay. One that comes
    // back at once with the status it was taken at was left as it was; one
    // whose handling moved it on (to be registered again, say) is handled
    // again, a few times at most.
    const auto found = visits.find(row.rowid);
    // A row not yet handled in this batch, or one that carries an error count, is handled as
    // usual.
    if (found == visits.end() || row.err_count != 0)
        return false;
    // Example with MaxVisitsPerBatch 3: a row taken at status 1 returns at 2, then 3, then 4. It
    // is handled at 1, 2 and 3, and the fourth return is counted as failed.
    if (row.status != found->second.status && found->second.times < MaxVisitsPerBatch)
        return false;
    Log(QStringLiteral("QueueSub:row(id=") + QString::number(row.rowid) + QStringLiteral(") ") +
        XSYNCName(row.action) + QStringLiteral(" back unchanged at status ") + QString::number(row.status) +
        QStringLiteral(", retried later:") + row.path);
    // row is const and IncRequestErrCount takes a mutable row, hence the copy.
    PeltaRecSyncRequest counted = row;
    engine_->IncRequestErrCount(counted);
    return true;
}
