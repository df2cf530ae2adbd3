/*
 * Runs resync jobs taken from a shared ResyncRequests queue on a private PeltaSync engine. Execute
 * sleeps on evtResyncLocal until the earliest due request and takes one. FolderReady then checks
 * the sync folder: an unmounted folder pauses the request, and a removed one is made again and
 * queued for a refill. A job runs its local, journal and remote stages in that order, each only
 * when the request names it. JobEnd re-queues just the failed stages after a per-key growing delay
 * and wakes the request worker. ResetConfig sets restart_, which cuts a running job short after
 * its current stage. refilling_ stays up from a folder's re-creation until a whole-folder walk
 * stores a position. ResyncRunning is set for the duration of each job. Options.stages hooks, when
 * set, replace the engine's three passes.
 */
#include "sync/threads/PeltaResyncLocalThread.h"

#include "client/PeltaAPI.h"
#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/EngineNotices.h"
#include "sync/threads/InstalledFolderNotice.h"

#include <algorithm>
#include <climits>

namespace {

const QString kRoot = QStringLiteral("\\");

// Empty or "0" means no full sync has stored a journal position yet.
bool IsPosition(const QString& stamp)
{
    return !stamp.isEmpty() && stamp != QLatin1String("0");
}

}  // namespace

PeltaResyncLocalThread::PeltaResyncLocalThread(PeltaSync& formEngine, ResyncRequests& requests)
    : PeltaResyncLocalThread(formEngine, requests, Options{})
{
}

// folderNotice_ is held on the heap here; each MountedFolder gets only its pointer.
PeltaResyncLocalThread::PeltaResyncLocalThread(PeltaSync& formEngine, ResyncRequests& requests, Options options)
    : WorkerThread(QStringLiteral("ResyncLocal")),
      engine_(std::make_unique<PeltaSync>(formEngine.Reg(), formEngine.Settings(), formEngine.Flight(),
                                          formEngine.Status(), formEngine.Conflicts())),
      requests_(requests),
      options_(std::move(options)),
      folderNotice_(std::make_unique<InstalledFolderNotice>())
{
}

PeltaResyncLocalThread::~PeltaResyncLocalThread()
{
    StopAndJoin();
}

void PeltaResyncLocalThread::ResetConfig(PeltaSyncAgentSetting* settings)
{
    engine_->SetAgentSetting(settings);
    // Read by CutShort after each stage, so a running job stops at the next stage boundary;
    // JobStart clears it.
    restart_ = true;
}

void PeltaResyncLocalThread::Terminate()
{
    WorkerThread::Terminate();
    engine_->RaiseAbort();
    engine_->Api().Abort();  // a held exchange of a walk ends at once
}

void PeltaResyncLocalThread::HandOver(ResyncRequests& requests, int kind, const QString& path)
{
    // Only a request that Ask accepts is logged and wakes the thread.
    if (!requests.Ask(kind, path))
        return;
    Log(QStringLiteral("ResyncLocal:asked:") + XMOName(kind) + QLatin1Char(',') + ResyncRequests::PathOf(kind, path),
        LogEvent);
    evtResyncLocal.Set();
}

void PeltaResyncLocalThread::Execute()
{
    while (!Terminated()) {
        // Cleared on every turn, so time spent waiting is never reported as a running resync.
        ResyncRunning = false;
        // The wake reason is unused: the queue alone decides what is due.
        WaitFor(evtResyncLocal, WaitTimeoutMs());
        if (Terminated() || AppState.load() == XAPPExit)
            break;
        // Reset before TakeDue, so an Ask made after this point sets the event again and is not
        // missed.
        evtResyncLocal.Reset();  // a request asked from here on sets it again
        // The same flag goes to NextDue in WaitTimeoutMs, so the wait and the take look at one set
        // of requests.
        const auto request = requests_.TakeDue(SteadyClock::now(), !refilling_);
        // FolderReady has already re-queued or dropped the request when it returns false.
        if (!request || !FolderReady(*request))
            continue;
        RunJob(*request);
        if (AppState.load() == XAPPExit)
            break;
    }
    restart_ = false;
    ResyncRunning = false;
}

int PeltaResyncLocalThread::WaitTimeoutMs() const
{
    const SteadyTime next = requests_.NextDue(!refilling_);
    if (next == SteadyTime::max())
        return Event::Infinite;
    const SteadyTime now = SteadyClock::now();
    if (next <= now)
        return 0;
    // Rounded up so the wake comes at or after the due time; 1.2 ms left gives 2 ms, not a 1 ms
    // wait that wakes early. Clamped to INT_MAX.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool PeltaResyncLocalThread::FolderReady(const ResyncRequests::Request& request)
{
    const QString folder = engine_->SyncFolder();
    if (!mounted_ || mounted_->Folder() != folder)
        mounted_ = std::make_unique<MountedFolder>(folder, folderNotice_.get());
    const SteadyTime now = SteadyClock::now();
    switch (mounted_->Check()) {
    case MountedFolder::State::Mounted:
        // exchange both clears the pause and reports that there was one, so resuming happens once
        // per outage.
        if (paused_.exchange(false)) {
            // Changes made while the monitor was down are found by a rescan.
            Log(QStringLiteral("PeltaResyncLocalThread:sync folder back, resuming"), LogGeneral);
            if (const auto notices = EngineNotices::Installed())
                notices->StartDirectoryMonitor();
            // No second root rescan is asked when the request taken is already that rescan.
            if (request.kind != XMOResyncLocal || request.path != kRoot)
                requests_.Ask(XMOResyncLocal, kRoot);
        }
        return true;
    case MountedFolder::State::NotMounted:
        paused_ = true;
        // Put back with a due time of now plus mountCheck; Execute then waits until then.
        requests_.Retry(request, now + options_.mountCheck);
        return false;
    case MountedFolder::State::Removed:
        break;
    }
    // Removed by the user: made again and filled from the service. What
    // the rescans would take for deletions is only the folder's absence,
    // and so are the deletions the monitor saw while the folder went: once
    // they are all rows, those rows are cancelled.
    if (options_.eventsSettled && !options_.eventsSettled()) {
        // A zero time marks no wait in progress; the first unsettled check starts the clock.
        if (settlingSince_ == SteadyTime{})
            settlingSince_ = now;
        if (now - settlingSince_ < MaxSettleWait) {
            // Checked again after the shorter of SettleCheck and mountCheck, for at most
            // MaxSettleWait in all.
            requests_.Retry(request, now + std::min<std::chrono::milliseconds>(SettleCheck, options_.mountCheck));
            return false;
        }
        Log(QStringLiteral("PeltaResyncLocalThread:the monitor's last changes did not settle, made again anyway"),
            LogGeneral);
    }
    // Reset here, so the next removal starts its settle wait from zero.
    settlingSince_ = SteadyTime{};
    // Runs before the folder is made again and the monitor restarts, so the deletion rows already
    // queued for the gone folder never reach the service.
    CancelDeletions();
    // On failure the request waits mountCheck; the next turn cancels again and retries the
    // re-creation.
    if (!mounted_->Recreate()) {
        requests_.Retry(request, now + options_.mountCheck);
        return false;
    }
    paused_ = false;
    // Cleared only by a whole-folder walk that stores a position; until then it also changes what
    // TakeDue and NextDue return.
    refilling_ = true;
    Log(QStringLiteral("PeltaResyncLocalThread:sync folder made again, filled from the service"), LogGeneral);
    if (const auto notices = EngineNotices::Installed())
        notices->StartDirectoryMonitor();
    // Local rescans and start-up resyncs are dropped for the empty folder; the remote root resync
    // below fills it.
    requests_.Forget(XMOResyncLocal);
    requests_.Forget(XMOResyncAppStart);
    requests_.Ask(XMOResyncRemote, kRoot);
    // Kinds that may remove are dropped; any other kind is put back due at the clock's epoch, so
    // it is due at once.
    if (!ResyncRequests::MayRemove(request.kind))
        requests_.Retry(request, SteadyTime{});
    // Even on success the current request does not run now; the refill and any re-queued request
    // come on later turns.
    return false;
}

void PeltaResyncLocalThread::CancelDeletions()
{
    // Cancels every deletion row of a file or folder that has no commit time and a status below
    // 10.
    const QString sql = QStringLiteral("update sync_request set status=") +
                        QString::number(PeltaSync::RequestCancelled) +
                        QStringLiteral(" where commit_time is null and status<10 and action in (") +
                        QString::number(XSYNCFileDel) + QLatin1Char(',') + QString::number(XSYNCFolderDel) +
                        QLatin1Char(')');
    // A database failure is logged and not rethrown, so the folder is still made again.
    try {
        engine_->Db().NewStatement()->ExecuteOnce(sql);
        Log(QStringLiteral("PeltaResyncLocalThread:sync folder removed, its deletions are not sent"), LogGeneral);
    } catch (const Lithos::SQLiteException& failure) {
        Log(QStringLiteral("PeltaResyncLocalThread:deletions not cancelled:") + QString::fromStdString(failure.Message()), LogGeneral);
    }
}

void PeltaResyncLocalThread::RunJob(ResyncRequests::Request request)
{
    JobStart();
    Log(QStringLiteral("PeltaResyncLocalThread:job:") + XMOName(request.kind) + QLatin1Char(',') + request.path,
        LogGeneral);
    int failed = 0;
    // Example: stages Local|Remote with a failing local pass gives failed = LocalStage; the remote
    // stage still runs, and JobEnd re-queues only the local stage.
    for (const int stage : {ResyncRequests::LocalStage, ResyncRequests::JournalStage, ResyncRequests::RemoteStage}) {
        if (!(request.stages & stage))
            continue;
        if (RunStage(stage, request) == Outcome::Failed)
            failed |= stage;
        if (CutShort()) {
            Log(QStringLiteral("PeltaResyncLocalThread:job cut short:") + KeyOf(request), LogGeneral);
            // A folder made again is still to be filled, whatever folder
            // the settings name now.
            if (refilling_ && !Terminated())
                requests_.Ask(XMOResyncRemote, kRoot);
            // A cut job skips JobEnd, so it gets no retry and no end status; the next turn of
            // Execute clears ResyncRunning.
            return;
        }
    }
    JobEnd(request, failed);
}

PeltaResyncLocalThread::Outcome PeltaResyncLocalThread::RunStage(int stage, const ResyncRequests::Request& request)
{
    switch (stage) {
    case ResyncRequests::LocalStage:
        return LocalStage(request);
    case ResyncRequests::JournalStage:
        return JournalStage();
    default:
        // Every stage bit other than local and journal goes to the remote stage.
        return RemoteStage(request);
    }
}

bool PeltaResyncLocalThread::CutShort() const
{
    return Terminated() || AppState.load() == XAPPExit || restart_.load();
}

PeltaResyncLocalThread::Outcome PeltaResyncLocalThread::LocalStage(const ResyncRequests::Request& request)
{
    // The whole folder after lost events, at start and in the full resync;
    // a single folder in detail, as the journal replay asks.
    const bool whole = request.path == kRoot;
    // Root without detail, any other folder with file checks; a full resync checks files and
    // removes nothing, and a no-removal request keeps the root's file setting but removes nothing.
    bool checkFile = !whole;
    bool removeMissing = true;
    if (request.kind == XMOResyncFull) {
        checkFile = true;
        removeMissing = false;
    } else if (request.kind == XMOResyncLocalNoRemoval) {
        removeMissing = false;
    }
    Log(QStringLiteral("PeltaResyncLocalThread:ResyncLocal"), LogGeneral);
    const PassResult result = Local(request.path, checkFile, removeMissing);
    if (result == PassResult::Complete)
        return Outcome::Done;
    Log(QStringLiteral("PeltaResyncLocalThread:ResyncLocal:") + FailedReads::Name(result) + QLatin1Char(':') +
            request.path,
        LogGeneral);
    return Outcome::Failed;
}

PeltaResyncLocalThread::Outcome PeltaResyncLocalThread::JournalStage()
{
    const QString position = engine_->Settings()->Get(QStringLiteral("last_sync_time"));
    // With no position there is no journal to replay, so the stage counts as done.
    if (!IsPosition(position))
        return Outcome::Done;
    // Mode 2 asks for the journal's length; a positive count makes the stage walk the whole folder
    // instead of replaying.
    const int counted = Journal(position, 2);
    // Checked first, so an aborted count is not logged as a failed check.
    if (CutShort())
        return Outcome::Failed;
    if (counted < 0) {
        Log(QStringLiteral("PeltaResyncLocalThread:XMOResyncAppStart:ResyncJournal Check failed"), LogGeneral);
        // The journal thread is woken so that its own retry covers the failed check.
        evtRequestSyncJournal.Set();
        return Outcome::Failed;
    }
    if (counted > 0) {
        Log(QStringLiteral("PeltaResyncLocalThread:XMOResyncAppStart:ResyncJournal Check"), LogGeneral);
        return WalkWholeFolder(true, false) ? Outcome::Done : Outcome::Failed;
    }
    Log(QStringLiteral("PeltaResyncLocalThread:XMOResyncAppStart:ResyncJournal"), LogGeneral);
    // Mode 1 replays the journal from the stored position.
    if (Journal(position, 1) >= 0)
        return Outcome::Done;
    evtRequestSyncJournal.Set();
    return Outcome::Failed;
}

PeltaResyncLocalThread::Outcome PeltaResyncLocalThread::RemoteStage(const ResyncRequests::Request& request)
{
    if (request.path == kRoot)
        return WalkWholeFolder(false, request.kind == XMOResyncFull) ? Outcome::Done : Outcome::Failed;
    Log(QStringLiteral("PeltaResyncLocalThread:ResyncRemote:") + request.path, LogGeneral);
    // An empty stamp: a single folder's walk never moves last_sync_time.
    QString stamp;  // a folder's walk is no position
    return Remote(request.path, false, stamp) ? Outcome::Done : Outcome::Failed;
}

bool PeltaResyncLocalThread::WalkWholeFolder(bool deleteMissing, bool firstSync)
{
    Log(QStringLiteral("PeltaResyncLocalThread:ResyncRemote"), LogGeneral);
    QString stamp;
    const bool walked = Remote(kRoot, deleteMissing, stamp);
    // A job that was cut short stores nothing, even after a complete walk.
    if (CutShort())
        return false;
    // A walk that failed, or that returned no usable stamp, keeps the old position.
    if (!walked || !IsPosition(stamp)) {
        Log(QStringLiteral("PeltaResyncLocalThread:ResyncRemote:") +
                (walked ? QStringLiteral("no time stamp") : QStringLiteral("failed")) +
                QStringLiteral(", last_sync_time kept=") + engine_->Settings()->Get(QStringLiteral("last_sync_time")),
            LogGeneral);
        return false;
    }
    StoreSetting(QStringLiteral("last_sync_time"), stamp);
    if (firstSync) {
        StoreSetting(QStringLiteral("first_sync_time"), stamp);
        if (const auto notices = EngineNotices::Installed())
            notices->SaveSettings();
    }
    Log(QStringLiteral("last_sync_time=") + stamp, LogGeneral);
    // The refill of a re-created folder is finished once a position is stored.
    refilling_ = false;
    return true;
}

PassResult PeltaResyncLocalThread::Local(const QString& path, bool checkFile, bool removeMissing)
{
    if (options_.stages.local)
        return options_.stages.local(*engine_, path, checkFile, removeMissing);
    return engine_->ResyncLocal(path, checkFile, removeMissing);
}

bool PeltaResyncLocalThread::Remote(const QString& path, bool deleteMissing, QString& stamp)
{
    if (options_.stages.remote)
        return options_.stages.remote(*engine_, path, deleteMissing, stamp);
    return engine_->ResyncRemote(path, true, deleteMissing, true, stamp, 1);
}

int PeltaResyncLocalThread::Journal(const QString& position, int mode)
{
    if (options_.stages.journal)
        return options_.stages.journal(*engine_, position, mode);
    return engine_->ResyncJournal(position, mode, true);
}

void PeltaResyncLocalThread::JobStart()
{
    // Cleared at the start, so only a ResetConfig made during this job cuts it short.
    restart_ = false;
    engine_->ClearAbort();
    ResyncRunning = true;
    engine_->Status().ClearMessage();
    Log(QStringLiteral("ResyncLocal:1:SetSyncStatus=true"), LogIcon);
    if (const auto notices = EngineNotices::Installed())
        notices->SetSyncStatus(true, false, 0);
}

void PeltaResyncLocalThread::JobEnd(const ResyncRequests::Request& request, int failedStages)
{
    const QString key = KeyOf(request);
    if (failedStages != 0) {
        // The delays are keyed per KeyOf. A key's first failure creates its delay with firstRetry
        // and retryCap, and each later failure grows it.
        RetryDelay& delay = delays_.try_emplace(key, options_.firstRetry, options_.retryCap).first->second;
        const RetryDelay::Duration wait = delay.Failed();
        // Re-queued with the failed stages only, due when the delay ends.
        requests_.Retry({request.kind, request.path, failedStages}, delay.Due());
        Log(QStringLiteral("PeltaResyncLocalThread:retry in ") + QString::number(wait.count()) +
                QStringLiteral(" ms:") + key,
            LogGeneral);
    } else {
        // Success drops the delay, so the next failure of this key starts from firstRetry again.
        delays_.erase(key);
    }
    // A folder rescan the sync-final thread handed over ends here.
    if (request.kind == XMOResyncLocal || request.kind == XMOResyncLocalNoRemoval)
        Log(QStringLiteral("FSFinalQueue:ResyncLocal:end"), LogGeneral);
    Log(QStringLiteral("ResyncLocal:1:SetSyncStatus=false"), LogIcon);
    const auto notices = EngineNotices::Installed();
    if (notices)
        notices->SetSyncStatus(false, false, 0);
    ResyncRunning = false;
    // Wakes the request worker after every job, failed or not.
    evtRequestQueue.Set();
    // Cleared again, so a ResetConfig that arrived during the last stage does not cut the next
    // job.
    restart_ = false;
    engine_->ClearAbort();
    // The menu's resync stays off while a whole-folder resync still waits.
    const bool wholeFolderWaits =
        requests_.IsPending(XMOResyncFull, kRoot) || requests_.IsPending(XMOResyncAppStart, kRoot);
    // The menu is enabled again only when no whole-folder resync waits.
    if (notices && !wholeFolderWaits)
        notices->SetResyncMenu(true);
}

void PeltaResyncLocalThread::StoreSetting(const QString& name, const QString& value)
{
    // The store at once, so that the next job reads it; the control form
    // writes it out.
    engine_->Settings()->Set(name, value);
    if (const auto notices = EngineNotices::Installed())
        notices->SetSetting(name, value);
}

QString PeltaResyncLocalThread::KeyOf(const ResyncRequests::Request& request)
{
    // A kind of 3 and the path \Docs give the key "3:\Docs".
    return QString::number(request.kind) + QLatin1Char(':') + request.path;
}

void PeltaResyncLocalThread::Log(const QString& text, int category)
{
    AppLog.Write(text, category);
}
