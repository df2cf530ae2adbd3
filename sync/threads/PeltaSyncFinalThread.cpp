/*
 * Runs a worker that waits on the final-queue event, pops each merged folder event under
 * csFSFinalQueue and applies it through an engine of its own, built from the form engine's shared
 * parts. Execute resets the event before each Drain; Drain passes every item to Apply, which
 * dispatches by status to Added, Rename, Remove or FullResync, or hands the item to the resync
 * requests, and sets evtRequestQueue whenever Apply returns true. Added pulls further adds of the
 * same folder off the queue so they reach the engine as one batch. Terminate raises both the
 * engine's abort and the API's abort so a running call ends, and applying_ tells other threads
 * whether a drain is under way.
 */
#include "sync/threads/PeltaSyncFinalThread.h"

#include "client/PeltaAPI.h"
#include "foundation/Constants.h"
#include "foundation/Interleave.h"
#include "foundation/PeltaFSQueue.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/EngineNotices.h"
#include "sync/engine/RecordBatch.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/threads/PeltaResyncLocalThread.h"

namespace {

// The store's root path, a single backslash: what ParentOf gives for a top-level item and the path
// handed over for whole-folder rescans.
const QString kRoot = QStringLiteral("\\");

void Log(const QString& text, int category = LogGeneral)
{
    AppLog.Write(text, category);
}

}  // namespace

PeltaSyncFinalThread::PeltaSyncFinalThread(PeltaSync& formEngine, ResyncRequests& resync)
    : PeltaSyncFinalThread(formEngine, resync, Options{})
{
}

PeltaSyncFinalThread::PeltaSyncFinalThread(PeltaSync& formEngine, ResyncRequests& resync, Options options)
    : WorkerThread(QStringLiteral("SyncFinal")),
      engine_(std::make_unique<PeltaSync>(formEngine.Reg(), formEngine.Settings(), formEngine.Flight(),
                                          formEngine.Status(), formEngine.Conflicts())),
      resync_(resync),
      options_(options)
{
}

PeltaSyncFinalThread::~PeltaSyncFinalThread()
{
    // Stops the loop and waits for it before engine_ and mounted_ are destroyed.
    StopAndJoin();
}

void PeltaSyncFinalThread::ResetConfig(PeltaSyncAgentSetting* settings)
{
    engine_->SetAgentSetting(settings);
    // Clears a raised abort so the re-bound engine's next operations are not cut short.
    engine_->ClearAbort();
}

void PeltaSyncFinalThread::Terminate()
{
    WorkerThread::Terminate();
    // The base flag goes up first, so the loop sees Terminated() as soon as the aborted operation
    // returns.
    engine_->RaiseAbort();
    engine_->Api().Abort();  // a held exchange of a walk ends at once
}

void PeltaSyncFinalThread::Execute()
{
    while (!Terminated()) {
        WaitFor(evtFSFinalQueue, Event::Infinite);
        // Terminate also wakes this wait, so the flag is checked again before any item is taken.
        if (Terminated())
            break;
        evtFSFinalQueue.Reset();  // a push from here on sets it again
        // True for the whole drain, ignored items included, and false again only when the queue is
        // empty or the thread stops.
        applying_ = true;
        Drain();
        applying_ = false;
    }
}

void PeltaSyncFinalThread::Drain()
{
    while (!Terminated()) {
        std::unique_ptr<PeltaFSQueue> item;
        {
            std::lock_guard lock(csFSFinalQueue);
            // The lock covers only the pop, so the pre-thread can push while an item is being
            // applied.
            item = FSFinalQueue.Pop();
        }
        if (!item)
            break;
        Log(QStringLiteral("FSFinalQueue: has rec"), LogQueue);
        // Adds and edits of an ignored name are not sent: only the item's icon is set, and the
        // request worker is not woken for them. Removals and renames of ignored names still go to
        // Apply, where Rename sorts them out.
        const bool ignored = (item->status == XMOAdded || item->status == XMOModified) &&
                             PeltaSync::IsIgnoredFile(item->path);
        if (ignored) {
            engine_->SetIcon(item->path, XICOSync);
            continue;
        }
        const bool listed = Apply(*item);
        // A stop during the apply leaves the rest of the queue untouched and skips waking the
        // request worker.
        if (Terminated())
            return;
        Log(QStringLiteral("FSFinalQueue: loop"), LogQueue);
        if (listed) {
            Log(QStringLiteral("FSFinalQueue:event:evtRequestQueue"), LogEvent);
            evtRequestQueue.Set();
        }
    }
    Log(QStringLiteral("FSFinalQueue:leave while"), LogQueue);
}

bool PeltaSyncFinalThread::Apply(const PeltaFSQueue& item)
{
    Interleave::Point("local.taken");
    switch (item.status) {
    case XMONOP:
        return true;
    case XMOAdded:
        Added(item.path);
        return true;
    case XMORemoved:
        Log(QStringLiteral("FSFinalQueue:XMORemoved:") + item.path);
        Remove(item.path);
        return true;
    case XMOModified:
        Log(QStringLiteral("FSFinalQueue:XMOModified:") + item.path);
        engine_->FileModify(item.path);
        return true;
    case XMORenameOldName:
        Log(QStringLiteral("FSFinalQueue:XMORename:") + item.path + QLatin1Char(',') + item.path2);
        Rename(item.path, item.path2);
        // The move's in-flight entry ends only after Rename has run, whichever branch Rename took.
        engine_->Flight().Moves().TakenIn(item.path, item.path2);
        return true;
    case XMOResyncLocal:
    case XMOResyncLocalNoRemoval:
        Log(QStringLiteral("FSFinalQueue:ResyncLocal:") + item.path);
        // Both local resync kinds, like the remote one, pass their own status and path on
        // unchanged.
        PeltaResyncLocalThread::HandOver(resync_, item.status, item.path);
        return true;
    case XMOResyncRemote:
        Log(QStringLiteral("FSFinalQueue:ResyncRemote:") + item.path);
        PeltaResyncLocalThread::HandOver(resync_, item.status, item.path);
        return true;
    case XMOResyncFull:
        FullResync();
        return true;
    case XMOResyncAppStart:
        // The start-up rescan always covers the whole folder, whatever path the item holds.
        PeltaResyncLocalThread::HandOver(resync_, item.status, kRoot);
        return true;
    default:
        // An unknown status is logged and dropped; returning false keeps the request worker asleep
        // for it.
        Log(QStringLiteral("FSFinalQueue:dropped:") + QString::number(item.status) + QLatin1Char(',') + item.path);
        return false;
    }
}

// Items added one after another in one folder (the listing of a folder
// copied in reports each of its files) are taken in together: their adds
// cost a few statements in all instead of several each.
void PeltaSyncFinalThread::Added(const QString& path)
{
    const QString folder = ParentOf(path);
    QStringList paths{path};
    // Collection stops at RecordBatch::MaxRows paths, or as soon as PopIf yields no add of this
    // folder with a watched name.
    while (paths.size() < RecordBatch::MaxRows) {
        std::unique_ptr<PeltaFSQueue> next;
        {
            std::lock_guard lock(csFSFinalQueue);
            next = FSFinalQueue.PopIf([&](const PeltaFSQueue& item) {
                return item.status == XMOAdded && ParentOf(item.path) == folder &&
                       !PeltaSync::IsIgnoredFile(item.path);
            });
        }
        if (!next)
            break;
        paths << next->path;
    }
    for (const QString& added : paths)
        Log(QStringLiteral("FSFinalQueue:XMOAdded:") + added);
    // A lone add takes the single-file call; two or more go through AddFiles.
    if (paths.size() == 1)
        engine_->FileAdd(path, 1, false, false);
    else
        engine_->AddFiles(paths, 1);
    for (const QString& added : paths)
        Log(QStringLiteral("FSFinalQueue:XMOAdded:") + added + QStringLiteral(", leave"));
}

QString PeltaSyncFinalThread::ParentOf(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
    // For "A\B\c.txt" the cut is at 3 and the parent is "A\B"; for "c.txt" (cut -1) or "\c.txt"
    // (cut 0) the parent is the root.
    return cut <= 0 ? kRoot : path.left(cut);
}

void PeltaSyncFinalThread::Rename(const QString& from, const QString& to)
{
    const bool fromIgnored = PeltaSync::IsIgnoredFile(from);
    const bool toIgnored = PeltaSync::IsIgnoredFile(to);
    // Both names are ignored, so nothing is sent: the new name shows synced and the old one
    // deleted.
    if (fromIgnored && toIgnored) {
        Log(QStringLiteral("FSFinalQueue:XMORename:Cancel"));
        engine_->SetIcon(to, XICOSync);
        engine_->SetIcon(from, XICODel);
    } else if (fromIgnored) {
        Log(QStringLiteral("FSFinalQueue:XMORename -> XMOModified:") + to);
        engine_->FileModify(to);
        engine_->SetIcon(to, XICOSync);
        engine_->SetIcon(from, XICODel);
    } else if (toIgnored) {
        Log(QStringLiteral("FSFinalQueue:XMORename -> Ignore:") + to);
        engine_->SetIcon(to, XICODel);
    } else {
        engine_->FileRename(from, to);
    }
}

// A folder that is not there makes every item look deleted: its removals
// are left to a rescan that runs once it is back.
void PeltaSyncFinalThread::Remove(const QString& path)
{
    if (FolderMounted()) {
        engine_->FileRemove(path);
        return;
    }
    Log(QStringLiteral("FSFinalQueue:XMORemoved:sync folder not there, left to a rescan:") + path);
    // A rescan of the root stands in for this one removal; the item is not removed from the store
    // here.
    PeltaResyncLocalThread::HandOver(resync_, XMOResyncLocal, kRoot);
}

void PeltaSyncFinalThread::FullResync()
{
    Log(QStringLiteral("FSFinalQueue:ResyncFull"));
    // Sleep returns false when the thread is stopped during the pause; the command is then dropped
    // before any setting is written.
    if (!Sleep(static_cast<int>(options_.fullResyncPause.count())))
        return;
    // last_sync_time keeps the old position until the walk has succeeded;
    // first_sync_time "0" makes a start before that run a full resync again.
    engine_->Settings()->Set(QStringLiteral("first_sync_time"), QStringLiteral("0"));
    // The notices object may be absent; the setting is still written and the resync still handed
    // over.
    const auto notices = EngineNotices::Installed();
    if (notices)
        notices->SetSetting(QStringLiteral("first_sync_time"), QStringLiteral("0"));
    PeltaResyncLocalThread::HandOver(resync_, XMOResyncFull, kRoot);
    if (notices)
        notices->SetResyncMenu(false);
}

bool PeltaSyncFinalThread::FolderMounted()
{
    const QString folder = engine_->SyncFolder();
    // The checker is built on first use and rebuilt only when the sync folder has changed (for
    // example after ResetConfig), so later removals reuse it.
    if (!mounted_ || mounted_->Folder() != folder)
        mounted_ = std::make_unique<MountedFolder>(folder);
    return mounted_->Check() == MountedFolder::State::Mounted;
}
