/*
 * Runs a worker thread that watches a sync folder tree through an InotifyWatcher and pushes each
 * event it yields into the shared FSQueue under csFSQueue, setting evtFSQueue after each push.
 * Execute opens the watcher and then loops: it polls the inotify descriptor together with a wake
 * eventfd, drains the eventfd, reads bounded batches in RunOnce, releases expired held events and,
 * while watches are short, rewatches on a timer. Other threads only store folder_ under
 * folderLock_, raise reopen_ or the terminate flag, and write the eventfd; the watcher and the
 * rewatch deadline are touched by the monitor thread alone. The loop ends on termination, on a
 * failed open or once the root is gone, and it clears the watched folder on the way out.
 */
#include "sync/monitor/PeltaDirectoryMonitorThread.h"

#include "foundation/Constants.h"
#include "foundation/Interleave.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaReg.h"
#include "sync/rules/PendingLocalMoves.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Fills in isOwnChange when the caller gave none, so every watcher built here has an own-change
// test. The default ignores the Seen argument and only asks the status object about the path.
InotifyWatcher::Options WithDefaults(InotifyWatcher::Options options)
{
    if (!options.isOwnChange)
        options.isOwnChange = [](const QString& path, SelfChange::Seen) {
            return RequestObject.IsFileMonitored(path);
        };
    return options;
}

}  // namespace

// The convenience constructors all delegate to the (folder, options) form. The PeltaReg forms read
// the sync folder once, at construction, so a later change of folder reaches the monitor only
// through ResetConfig.
PeltaDirectoryMonitorThread::PeltaDirectoryMonitorThread(PeltaReg& reg)
    : PeltaDirectoryMonitorThread(reg.GetSyncFolder(), Options())
{
}

PeltaDirectoryMonitorThread::PeltaDirectoryMonitorThread(QString folder)
    : PeltaDirectoryMonitorThread(std::move(folder), Options())
{
}

PeltaDirectoryMonitorThread::PeltaDirectoryMonitorThread(PeltaReg& reg, Options options)
    : PeltaDirectoryMonitorThread(reg.GetSyncFolder(), std::move(options))
{
}

PeltaDirectoryMonitorThread::PeltaDirectoryMonitorThread(QString folder, Options options)
    : WorkerThread(QStringLiteral("DirectoryMonitor")),
      options_(std::move(options)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      folder_(std::move(folder))
{
    // A failed eventfd still leaves a usable object, but Execute then returns at once without
    // watching anything, and Wake does nothing.
    if (!wakeFd_.IsValid())
        AppLog.Write(QStringLiteral("Monitor: cannot create the wake-up descriptor: ") +
                         QString::fromLocal8Bit(std::strerror(errno)),
                     LogGeneral);
}

PeltaDirectoryMonitorThread::~PeltaDirectoryMonitorThread()
{
    StopAndJoin();
}

void PeltaDirectoryMonitorThread::ResetConfig(const QString& folder, bool logFlag)
{
    // errno is captured before the lock or any other call can overwrite it, so the logged code is
    // the caller's last error.
    const int lastError = errno;
    {
        std::lock_guard lock(folderLock_);
        folder_ = folder;
    }
    // reopen_ is raised only after folder_ is stored, so the loop that sees the flag reads the new
    // folder in OpenWatcher. The wake that follows makes a blocked poll return now rather than at
    // its timeout.
    reopen_ = true;
    if (logFlag)
        AppLog.Write(QStringLiteral("ResetConfig:") + QString::number(lastError), LogGeneral);
    Wake();
}

void PeltaDirectoryMonitorThread::Terminate()
{
    WorkerThread::Terminate();
    // The flag is raised before the wake, so the woken loop sees Terminated() on its next check
    // instead of blocking in poll again.
    Wake();
}

QString PeltaDirectoryMonitorThread::Folder() const
{
    std::lock_guard lock(folderLock_);
    return folder_;
}

QString PeltaDirectoryMonitorThread::WatchedFolder() const
{
    std::lock_guard lock(folderLock_);
    return watchedFolder_;
}

void PeltaDirectoryMonitorThread::SetWatchedFolder(const QString& folder)
{
    std::lock_guard lock(folderLock_);
    watchedFolder_ = folder;
}

void PeltaDirectoryMonitorThread::Execute()
{
    // A reopen_ left by a ResetConfig before the start is dropped, because the first OpenWatcher
    // already reads the latest folder.
    reopen_ = false;
    if (!wakeFd_.IsValid() || !OpenWatcher())
        return;
    while (!Terminated()) {
        // exchange clears the flag as it reads it, so several ResetConfig calls before one turn
        // cause a single reopen. A failed reopen ends the thread.
        if (reopen_.exchange(false) && !OpenWatcher())
            break;
        pollfd fds[2] = {{watcher_->Fd(), POLLIN, 0}, {wakeFd_.Get(), POLLIN, 0}};
        // The timeout is -1 (block until an event or a wake) when neither the watcher nor the
        // rewatch timer has a deadline.
        const int ready = ::poll(fds, 2, PollTimeoutMs(SteadyClock::now()));
        // EINTR is treated like a timeout. Any other failure is logged and followed by a 100 ms
        // pause, so a lasting failure does not spin the loop.
        if (ready < 0 && errno != EINTR) {
            AppLog.Write(QStringLiteral("Monitor: poll failed: ") + QString::fromLocal8Bit(std::strerror(errno)),
                         LogGeneral);
            Sleep(100);
            continue;
        }
        if (ready > 0 && (fds[1].revents & POLLIN))
            DrainWake();
        // After a wake the rest of the turn is skipped: termination leaves through the loop
        // condition, and a reopen happens at the top before the old watcher is read again.
        if (Terminated() || reopen_.load())
            continue;
        // RunOnce also runs on a timeout with readable false, which is how expired holds are
        // released and the rewatch timer fires.
        RunOnce(ready > 0 && (fds[0].revents & POLLIN));
        // A removed, moved or unmounted root ends the thread, and its owner starts a new one.
        if (watcher_->RootGone())
            break;
    }
    // The folder is cleared before the watcher is dropped, so WatchedFolder reads empty once the
    // monitor has ended.
    SetWatchedFolder(QString());
    watcher_.reset();
}

bool PeltaDirectoryMonitorThread::OpenWatcher()
{
    // The name is cleared before the new walk, so readers never see the old folder named while the
    // new tree is still being walked.
    SetWatchedFolder(QString());
    const QString folder = Folder();
    watcher_ = std::make_unique<InotifyWatcher>(folder, WithDefaults(options_.watcher));
    const bool opened = watcher_->Open();
    // This runs before the open result is checked, while watcher_ is still set, so a watch limit
    // hit during a failed initial walk is still reported.
    TellLimitOnce();
    if (!opened) {
        AppLog.Write(QStringLiteral("Monitor: cannot watch ") + folder + QStringLiteral(", the monitor ends"),
                     LogGeneral);
        watcher_.reset();
        return false;
    }
    // A new watcher starts with no rewatch deadline; RunOnce arms one if this watcher turns out to
    // be short of watches.
    nextRewatch_ = SteadyTime{};
    watchCount_ = watcher_->WatchCount();
    SetWatchedFolder(folder);
    return true;
}

void PeltaDirectoryMonitorThread::RunOnce(bool readable)
{
    // A move's old name counts as unpaired only once everything the kernel
    // queued has been read; the reads of one turn are bounded so that a
    // flood of events does not delay a stop.
    bool drained = !readable;
    // The loop is bounded by MaxReadsPerTurn (64) and by the terminate flag, so a flood of events
    // cannot hold off a stop.
    for (int reads = 0; readable && reads < MaxReadsPerTurn && !Terminated(); ++reads) {
        Interleave::Point("monitor.read");
        // ReadOnce returning false means nothing more was queued, so the kernel queue counts as
        // drained.
        if (!watcher_->ReadOnce(SteadyClock::now())) {
            drained = true;
            break;
        }
        QueueEvents(watcher_->TakeReady());
        if (watcher_->RootGone())
            return;
    }
    const SteadyTime now = SteadyClock::now();
    // Held move halves are released only when the queue is drained. If the 64-read cap stopped the
    // loop, the matching new name may still be waiting in the kernel.
    if (drained)
        watcher_->ReleaseExpired(now);
    // Rewatch timer: the first turn that sees short watches arms it at now + shortWatchRescan (5
    // minutes by default), a turn at or past that time rewatches and re-arms it, and enough
    // watches disarm it. For example, short at t=0 arms 5:00, the poll timeout wakes near 5:00,
    // Rewatch runs and the timer is re-armed for 10:00.
    if (!watcher_->WatchesShort()) {
        nextRewatch_ = SteadyTime{};
    } else if (nextRewatch_ == SteadyTime{}) {
        nextRewatch_ = now + options_.shortWatchRescan;
    } else if (now >= nextRewatch_) {
        watcher_->Rewatch();
        nextRewatch_ = now + options_.shortWatchRescan;
    }
    TellLimitOnce();
    // ReleaseExpired and Rewatch can produce events of their own, which are taken and queued here.
    QueueEvents(watcher_->TakeReady());
    watchCount_ = watcher_->WatchCount();
}

int PeltaDirectoryMonitorThread::PollTimeoutMs(SteadyTime now) const
{
    std::optional<SteadyTime> next = watcher_->NextDeadline();
    // The poll deadline is the earlier of the watcher's next deadline and an armed rewatch time.
    if (nextRewatch_ != SteadyTime{} && (!next || nextRewatch_ < *next))
        next = nextRewatch_;
    if (!next)
        return -1;
    // The remaining time is rounded up, so poll never wakes just short of the deadline and spins:
    // 1.2 ms left gives 2. The clamp turns a passed deadline into 0 (return at once) and caps far
    // ones at an hour.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

void PeltaDirectoryMonitorThread::QueueEvents(const std::vector<PeltaFSQueue>& events)
{
    for (const PeltaFSQueue& event : events) {
        // Known as a move before anything reads the event: a download must
        // not make the old name again meanwhile.
        if (event.status == XMORenameOldName && options_.movesSeen)
            options_.movesSeen->Seen(event.path, event.path2);
        {
            // The lock is held only for one push, and the event is set after the lock is released,
            // once per event.
            std::lock_guard lock(csFSQueue);
            FSQueue.Push(std::make_unique<PeltaFSQueue>(event.status, event.path, event.path2));
        }
        evtFSQueue.Set();
    }
}

void PeltaDirectoryMonitorThread::TellLimitOnce()
{
    // TakeLimitReached consumes the watcher's flag on every call, while limitTold_ lets the log
    // line and the notice happen at most once per monitor object, across reopens as well.
    if (!watcher_ || !watcher_->TakeLimitReached() || limitTold_.exchange(true))
        return;
    const int limit = InotifyWatcher::SystemWatchLimit();
    const int inUse = watcher_->WatchCount();
    AppLog.Write(QStringLiteral("Monitor: watch limit reached (limit ") + QString::number(limit) +
                     QStringLiteral(", in use ") + QString::number(inUse) +
                     QStringLiteral("), changes in unwatched folders are found by periodic rescans"),
                 LogGeneral);
    if (options_.notice)
        options_.notice->WatchLimitReached(limit, inUse);
}

void PeltaDirectoryMonitorThread::Wake()
{
    if (!wakeFd_.IsValid())
        return;
    // An eventfd takes an 8-byte counter increment, so several wakes before one drain add up into
    // a single readable state.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_.Get(), &one, sizeof one);
}

void PeltaDirectoryMonitorThread::DrainWake()
{
    std::uint64_t count = 0;
    // Without EFD_SEMAPHORE one read returns the whole counter and resets it to zero, consuming
    // every pending wake at once; the descriptor is non-blocking, so an empty counter does not
    // block.
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_.Get(), &count, sizeof count);
}
