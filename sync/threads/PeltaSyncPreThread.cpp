/*
 * Runs a worker that moves raw events from the FS queue through an EventMerger and on to the final
 * queue. Execute waits on evtFSQueue, with a timeout of hold_ only while the merger holds an
 * event; a timeout with an event held flushes it. DrainFSQueue feeds each item to the merger, and
 * the merger emits its results through PassOn, which pushes a copy under csFSFinalQueue. IsFolder
 * answers the merger's folder tests with lstat on the mapped local path.
 */
#include "sync/threads/PeltaSyncPreThread.h"

#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "sync/engine/flight/InFlight.h"

#include <sys/stat.h>

#include <memory>

PeltaSyncPreThread::PeltaSyncPreThread(InFlight& flight, PathMapper toLocalPath, std::chrono::milliseconds hold)
    : WorkerThread(QStringLiteral("SyncPre")), flight_(flight), hold_(hold), toLocalPath_(std::move(toLocalPath))
{
}

PeltaSyncPreThread::~PeltaSyncPreThread()
{
    StopAndJoin();
}

void PeltaSyncPreThread::SetPathMapper(PathMapper toLocalPath)
{
    std::lock_guard lock(mapperLock_);
    toLocalPath_ = std::move(toLocalPath);
}

void PeltaSyncPreThread::Execute()
{
    EventMerger merger(flight_.Moves(), &PeltaSyncPreThread::PassOn,
                       [this](const QString& path) { return IsFolder(path); });
    int emptyRounds = 0;
    while (!Terminated()) {
        const bool holding = merger.HasHeld();
        const bool signalled = WaitFor(evtFSQueue, holding ? static_cast<int>(hold_.count()) : Event::Infinite);
        if (Terminated())
            break;
        // Only a timed-out wait flushes: a signal means new events came that may still merge with
        // the held one.
        if (!signalled && holding) {
            merger.FlushHeld();
            AppLog.Write(QStringLiteral("FSQueue:event:evtFSFinalQueue"), LogEvent);
            evtFSFinalQueue.Set();
        }
        const int taken = DrainFSQueue(merger);
        // Counts drains in a row that took nothing; with QuietRounds 3, the third empty drain in a
        // row is the first that may reset the event.
        emptyRounds = taken > 0 ? 0 : emptyRounds + 1;
        holding_ = merger.HasHeld();
        if (AppState.load() == XAPPExit) {
            evtFSQueue.Reset();  // what is queued stays there; no busy rounds while exiting
            emptyRounds = 0;
            continue;
        }
        if (emptyRounds < QuietRounds) {
            evtFSQueue.Set();
            continue;
        }
        emptyRounds = 0;
        std::lock_guard lock(csFSQueue);
        if (FSQueue.Count() == 0)
            evtFSQueue.Reset();  // a push after this sets it again
    }
    // The held event ends with the thread: a move held here is never taken
    // in, and the rescan of the next start finds what it did.
    const PeltaFSQueue& held = merger.Held();
    if (held.status == XMORenameOldName)
        flight_.Moves().TakenIn(held.path, held.path2);
    holding_ = false;
}

int PeltaSyncPreThread::DrainFSQueue(EventMerger& merger)
{
    int count = 0;
    {
        std::lock_guard lock(csFSQueue);
        count = FSQueue.Count();
    }
    int taken = 0;
    // The count is read once, so items pushed meanwhile wait for the next round.
    for (; count > 0 && !Terminated(); --count) {
        if (AppState.load() == XAPPExit)
            break;
        std::unique_ptr<PeltaFSQueue> item;
        {
            std::lock_guard lock(csFSQueue);
            item = FSQueue.Pop();
        }
        if (!item)
            break;
        ++taken;
        merger.Take(*item);
        evtFSFinalQueue.Set();
    }
    return taken;
}

void PeltaSyncPreThread::PassOn(const PeltaFSQueue& event)
{
    {
        std::lock_guard lock(csFSFinalQueue);
        FSFinalQueue.Push(std::make_unique<PeltaFSQueue>(event.status, event.path, event.path2));
    }
    evtFSFinalQueue.Set();
}

bool PeltaSyncPreThread::IsFolder(const QString& path) const
{
    PathMapper toLocalPath;
    {
        std::lock_guard lock(mapperLock_);
        // The mapper is copied under the lock so SetPathMapper can replace it while lstat runs
        // unlocked.
        toLocalPath = toLocalPath_;
    }
    if (!toLocalPath)
        return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder is not taken for a folder; a
    // failed stat also counts as not a folder.
    return ::lstat(toLocalPath(path).toUtf8().constData(), &info) == 0 && S_ISDIR(info.st_mode);
}
