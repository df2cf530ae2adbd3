/*
 * Drives seeded convergence runs of the sync engine against the fake service. A SeedScript turns a
 * seed into numbered operations, which are applied to the local sync folder ("here") or through a
 * second computer on the service ("there"); faults, restarts, pauses and file locks are operations
 * too. A ledger records every content written and every content replaced, so the checks can tell
 * what must survive. After the script, faults are cleared and WaitQuiet polls until the engine,
 * both trees and the service's work calls stop changing. Check then compares trees, ledger, store
 * rows and the cache folder, and Report writes the log, the operations and the interleaving points
 * of a failing run.
 */
#include "tests/convergence/ConvergenceFixture.h"

#include "fakeservice/TestAccount.h"
#include "foundation/Constants.h"
#include "foundation/Interleave.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "foundation/db/PeltaDb.h"
#include "sync/engine/OpenWork.h"
#include "sync/rules/JournalPosition.h"
#include "sync/rules/MountedFolder.h"
#include "sync/rules/PathGuard.h"
#include "tests/convergence/SeedScript.h"
#include "tests/support/FileContents.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Time limits for the engine's start and start-up job, for an explicit Settle step, and for the
// final wait before the checks.
constexpr std::chrono::milliseconds kStartLimit{30000};
constexpr std::chrono::milliseconds kSettleLimit{20000};
constexpr std::chrono::milliseconds kFinalLimit{120000};

// inotify may be handed a /proc/self/fd path; resolving its link target lets it be compared with
// root_.
QString WatchedPath(const char* path)
{
    const QString given = QString::fromUtf8(path);
    return given.startsWith(QLatin1String("/proc/self/fd/")) ? QFileInfo(given).symLinkTarget() : given;
}

QString Relative(const QString& servicePath)
{
    QString relative = servicePath;
    return relative.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString ServicePathOf(const QString& relative)
{
    QString path = relative;
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Pops and discards every queued event while holding that queue's lock, so events of an engine
// that is gone cannot reach the next one.
void DropQueue(std::mutex& lock, PeltaQueue& queue)
{
    std::lock_guard hold(lock);
    while (queue.Pop()) {
    }
}

}  // namespace

void ConvergenceFixture::SetUp()
{
    EngineThreadFixture::SetUp();
    // The operations' thread is named for its role, whatever the program's name.
    programName_ = Interleave::ThreadName();
    pthread_setname_np(pthread_self(), "Operations");
    const auto step = [this] { return step_.load(); };
    // A run replays when ReplayPoints set a trace before SetUp, and records otherwise. Both ways,
    // each point is tagged with the current value of step_.
    if (PointsToReplay()) {
        PointReplay::Options options;
        options.step = step;
        replay_ = std::make_unique<PointReplay>(*PointsToReplay(), options);
    } else {
        recorder_ = std::make_unique<PointRecorder>(step);
    }
    root_ = SyncRoot();
    service_.Push().SetHoldTime(300ms);
    settings_.Set(QStringLiteral("last_sync_time"), QStringLiteral("1"));
    settings_.Set(QStringLiteral("first_sync_time"), QStringLiteral("1"));
    // Wraps the monitor's inotify_add_watch to count watches placed on the sync root. StartEngine
    // waits for this count to grow to know that the monitor is watching.
    options_.monitor.watcher.addWatch = [this](int fd, const char* path, std::uint32_t mask) {
        const int watch = ::inotify_add_watch(fd, path, mask);
        if (watch >= 0 && WatchedPath(path) == root_)
            ++rootWatches_;
        return watch;
    };
    // Short waits, retries and intervals keep each run, and its retries after faults, within
    // seconds.
    options_.eventHold = 100ms;
    options_.final.fullResyncPause = 0ms;
    options_.resyncLocal.firstRetry = 200ms;
    options_.resyncLocal.retryCap = 1s;
    options_.resyncLocal.mountCheck = 200ms;
    options_.queueSub.wait = 100ms;
    options_.journal.wait = 100ms;
    options_.journal.firstRetry = 200ms;
    options_.journal.retryCap = 1s;
    options_.journal.pushSilence = 1s;
    options_.journal.pullInterval = 1s;
    options_.push.readTimeout = 5s;
    options_.push.failurePeriod = 1s;
    options_.push.errorWait = 100ms;
    options_.push.minGap = 20ms;
    options_.push.sendInterval = 0s;
    options_.pushUrl = QString::fromStdString(service_.PushUrl());
    // The second computer acts on the same service account, so its changes reach the engine as
    // remote changes.
    second_ = std::make_unique<SecondComputer>(service_, UserId, TestAccount::UserSn);
}

void ConvergenceFixture::TearDown()
{
    // Held file locks are released before the engine stops. Faults are cleared and the engine's
    // self-change marks forgotten, so the next run's monitor does not take its changes for the
    // engine's own.
    held_.clear();
    if (sync_)
        sync_->Stop();
    sync_.reset();
    service_.Faults().ClearAll();
    ForgetSelfChanges();
    recorder_.reset();
    if (replay_) {
        // A replayed run prints which trace file it used and how the replay went.
        std::printf("points replayed from %s: %s\n", PointsFile().c_str(), replay_->Summary().c_str());
        std::fflush(stdout);
    }
    replay_.reset();
    pthread_setname_np(pthread_self(), programName_.c_str());
    EngineThreadFixture::TearDown();
}

std::optional<PointTrace>& ConvergenceFixture::PointsToReplay()
{
    // Function-local statics keep the replay trace and its file name across tests, outliving each
    // fixture.
    static std::optional<PointTrace> order;
    return order;
}

std::string& ConvergenceFixture::PointsFile()
{
    static std::string file;
    return file;
}

void ConvergenceFixture::ReplayPoints(PointTrace order, std::string file)
{
    PointsToReplay() = std::move(order);
    PointsFile() = std::move(file);
}

QString ConvergenceFixture::SavePoints(const QString& fileName)
{
    // When replaying, nothing was recorded, so the text names the replayed file and its summary
    // instead of a saved path.
    if (!recorder_)
        return QStringLiteral("none recorded (replayed from ") + QString::fromStdString(PointsFile()) +
               QStringLiteral(": ") + QString::fromStdString(replay_ ? replay_->Summary() : std::string()) +
               QLatin1Char(')');
    const QString path = QDir::temp().filePath(QStringLiteral("convergence-") + fileName + QStringLiteral(".points"));
    const PointTrace trace = recorder_->Trace();
    if (!trace.Save(path.toStdString()))
        return QStringLiteral("cannot write ") + path;
    // On success, the text gives the saved file, its point count, and how to replay it.
    return path + QStringLiteral(" (%1 points; replay with --seed N --points FILE)").arg(trace.Size());
}

// The engine's marks of its own changes outlive it (they belong to the
// process): a run that starts within seconds of one whose engine wrote or
// removed the same path would have the monitor take the user's change there
// for the engine's own. Every mark the engine set is in its log.
void ConvergenceFixture::ForgetSelfChanges()
{
    // The log is drained first, so marks written since the last take are matched too.
    log_ += TakeLog();
    // Matches lines such as FileMon:<path>(n), where n may be negative, and captures the path. The
    // set passes each distinct path once to FileMon(path, 0, true).
    static const QRegularExpression mark(QStringLiteral("FileMon:(.*)\\(-?[0-9]+\\)$"),
                                         QRegularExpression::MultilineOption);
    QSet<QString> paths;
    for (auto found = mark.globalMatch(log_); found.hasNext();)
        paths.insert(found.next().captured(1));
    for (const QString& path : paths)
        RequestObject.FileMon(path, 0, true);
}

void ConvergenceFixture::UseSyncFolder(const QString& folder)
{
    // These ASSERTs return only from this function; a caller must check HasFatalFailure to stop.
    ASSERT_TRUE(QDir().mkpath(folder));
    root_ = folder;
    settings_.Set(QStringLiteral("sync_folder"), folder);
    ASSERT_TRUE(MountedFolder(folder).WriteMarker());
}

void ConvergenceFixture::Trace(const QString& line)
{
    trace_ << line;
    // Each trace line also drains the engine's log into log_, which keeps the log complete for
    // Report and ForgetSelfChanges.
    log_ += TakeLog();
}

void ConvergenceFixture::StartEngine(SyncEngine::FirstCommand first, bool waitForJob)
{
    // The engine object is kept across Stop and Start; only RestartProgram destroys and rebuilds
    // it.
    if (!sync_)
        sync_ = std::make_unique<SyncEngine>(*reg_, settings_, threadNotices_, options_);
    // Both counts are read before Start, so the waits below see only new root watches and new
    // SetResyncMenu(1) notices.
    const int watches = rootWatches_.load();
    const int started = threadNotices_->Count(QStringLiteral("SetResyncMenu(1)"));
    sync_->Start(first);
    ASSERT_TRUE(sync_->Running());
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The log is drained on every poll while waiting, as it is during pauses.
            log_ += TakeLog();
            return rootWatches_.load() > watches;
        },
        kStartLimit))
        << "the monitor never watched";
    // Without waitForJob, the call returns once the monitor watches, without waiting for the
    // start-up job's notice.
    if (!waitForJob)
        return;
    ASSERT_TRUE(WaitUntil(
        [&] {
            log_ += TakeLog();
            return threadNotices_->Count(QStringLiteral("SetResyncMenu(1)")) > started;
        },
        kStartLimit))
        << "the start-up job never ended";
}

void ConvergenceFixture::StopEngine()
{
    if (sync_)
        sync_->Stop();
}

void ConvergenceFixture::RestartProgram()
{
    StopEngine();
    sync_.reset();
    // The process-wide event queues are emptied as a new process would have them; events of the
    // old engine must not reach the new one.
    DropQueue(csFSQueue, FSQueue);
    DropQueue(csFSFinalQueue, FSFinalQueue);
    StartEngine();
}

// ---- Quiet ----------------------------------------------------------------------------------

QString ConvergenceFixture::Unquiet()
{
    QStringList reasons;
    // Open work means sync_request rows without a commit time whose status is one of OpenWork's
    // statuses, listed in row order.
    const QStringList open = Rows(QStringLiteral(
        "select action, path, ifnull(path2, ''), status, err_count from sync_request where commit_time is null and "
        "status in ") + OpenWork::Statuses + QStringLiteral(" order by rowid"));
    if (!open.isEmpty())
        reasons << QStringLiteral("open rows: ") + open.join(QStringLiteral("; "));
    if (FSQueue.Count() > 0)
        reasons << QStringLiteral("events queued: %1").arg(FSQueue.Count());
    if (FSFinalQueue.Count() > 0)
        reasons << QStringLiteral("final queue: %1").arg(FSFinalQueue.Count());
    if (ResyncRunning.load())
        reasons << QStringLiteral("a resync runs");
    // The journal counts as caught up only when the saved position equals the one just after the
    // service's end. An empty service journal is not checked.
    const QString wanted = JournalPosition::After(JournalEnd());
    const QString position = settings_.Get(QStringLiteral("last_sync_time"));
    if (!service_.State().Journal(UserId).empty() && position != wanted)
        reasons << QStringLiteral("journal position ") + position + QStringLiteral(", the service's end ") + wanted;
    return reasons.join(QStringLiteral(" | "));
}

// Returns true once the engine is calm and neither tree nor the work-call count has changed for
// quietFor; it polls every 50 ms until limit. Any change, or any poll that is not calm, restarts
// the quiet period.
bool ConvergenceFixture::WaitQuiet(std::chrono::milliseconds limit, std::chrono::milliseconds quietFor)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto quietSince = std::chrono::steady_clock::now();
    bool quiet = false;
    TreeSnapshot local;
    TreeSnapshot remote;
    std::size_t calls = 0;
    auto lastNotice = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        log_ += TakeLog();
        RetriesDue();
        const auto now = std::chrono::steady_clock::now();
        const bool calm = Unquiet().isEmpty();
        TreeSnapshot localNow = LocalTree();
        TreeSnapshot remoteNow = ServiceTree();
        const std::size_t callsNow = WorkCalls();
        // same also needs the previous poll to have been calm, so the first calm poll only starts
        // the quiet period.
        const bool same = calm && quiet && localNow == local && remoteNow == remote && callsNow == calls;
        if (!same)
            quietSince = now;
        quiet = calm;
        local = std::move(localNow);
        remote = std::move(remoteNow);
        calls = callsNow;
        if (same && now - quietSince >= quietFor)
            return true;
        if (!calm && now - lastNotice >= 1s) {
            // What the second computer's SEND would bring; a notice that a
            // fault swallowed is not waited for.
            second_->Notify();
            lastNotice = now;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::size_t ConvergenceFixture::WorkCalls() const
{
    std::size_t calls = 0;
    // Only these calls count as work; others, such as the push channel's CONNECT and CHECK, do not
    // keep the wait from ending.
    for (const char* method : {"getMetadata", "getFileCheck", "setSyncJournal", "commitSyncJournal", "postFile",
                               "postFile2", "putFile", "download"})
        calls += service_.CallCount(method);
    return calls;
}

// ---- Operations -----------------------------------------------------------------------------

QString ConvergenceFixture::LocalWrite(const QString& path, const QByteArray& content, int step)
{
    // Every skip returns its reason, which the trace records. Writes whose parent folder is
    // missing, or whose path holds a folder, do nothing.
    const QString full = Full(path);
    const QFileInfo parent(QFileInfo(full).path());
    if (!parent.isDir())
        return QStringLiteral("skipped: no parent folder here");
    const QFileInfo info(full);
    if (info.isDir())
        return QStringLiteral("skipped: a folder is there");
    // Content overwritten here is given up in the ledger, so the nothing-lost check no longer
    // expects it.
    if (info.exists())
        ledger_.GaveUp(ReadFileBytes(full));
    if (!WriteFileBytes(full, content))
        return QStringLiteral("skipped: cannot write");
    // Each write at a second of its own: the engine tells a change by size
    // and time in whole seconds, so a rewrite of the same size within the
    // second of the last sync is not one it can see.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(++localMtime_), 0}};
    ::utimensat(AT_FDCWD, full.toUtf8().constData(), times, 0);
    // The new content is recorded as written here at this step, so both trees must keep it.
    ledger_.Wrote(content, QStringLiteral("here"), step, path);
    return QStringLiteral("done");
}

QString ConvergenceFixture::LocalMakeFolder(const Operation& op, int step)
{
    const QString full = Full(op.path);
    if (QFileInfo::exists(full))
        return QStringLiteral("skipped: the name is taken here");
    if (!QDir().mkdir(full))
        return QStringLiteral("skipped: no parent folder here");
    QString result = QStringLiteral("done");
    // The folder's files are written with LocalWrite, and each result is appended after "done".
    for (const auto& [file, bytes] : op.files)
        result += QStringLiteral(", ") + LocalWrite(file, bytes, step);
    return result;
}

QString ConvergenceFixture::LocalMove(const QString& from, const QString& to)
{
    if (!QFileInfo::exists(Full(from)))
        return QStringLiteral("skipped: not here");
    if (QFileInfo::exists(Full(to)))
        return QStringLiteral("skipped: the target is taken here");
    if (!QFileInfo(QFileInfo(Full(to)).path()).isDir())
        return QStringLiteral("skipped: no target folder here");
    // The checks above keep rename from replacing an existing target; a move onto a taken name is
    // skipped instead.
    if (::rename(Full(from).toUtf8().constData(), Full(to).toUtf8().constData()) != 0)
        return QStringLiteral("skipped: rename failed");
    return QStringLiteral("done");
}

QString ConvergenceFixture::LocalDelete(const QString& path)
{
    const QString full = Full(path);
    const QFileInfo info(full);
    if (!info.exists())
        return QStringLiteral("skipped: not here");
    // The contents of everything Below the path are given up before removal, so their loss is not
    // reported.
    const TreeSnapshot local = LocalTree();
    for (const QString& item : local.Below(path))
        ledger_.GaveUp(local.Entries().at(item).content);
    const bool removed = info.isDir() ? QDir(full).removeRecursively() : QFile::remove(full);
    return removed ? QStringLiteral("done") : QStringLiteral("failed to remove");
}

QString ConvergenceFixture::RemoteWrite(const QString& path, const QByteArray& content, int step)
{
    const QString refused = second_->WriteFile(path, content);
    if (!refused.isEmpty())
        return QStringLiteral("refused: ") + refused;
    // Contents the second computer replaced or removed are given up, just as local overwrites are.
    for (const QByteArray& replaced : second_->GivenUp())
        ledger_.GaveUp(replaced);
    ledger_.Wrote(content, QStringLiteral("there"), step, path);
    return QStringLiteral("done");
}

QString ConvergenceFixture::RemoteMakeFolder(const Operation& op, int step)
{
    const QString refused = second_->AddFolder(op.path);
    if (!refused.isEmpty())
        return QStringLiteral("refused: ") + refused;
    QString result = QStringLiteral("done");
    for (const auto& [file, bytes] : op.files)
        result += QStringLiteral(", ") + RemoteWrite(file, bytes, step);
    return result;
}

QString ConvergenceFixture::RemoteDelete(const QString& path)
{
    const QString refused = second_->Delete(path);
    if (!refused.isEmpty())
        return QStringLiteral("refused: ") + refused;
    for (const QByteArray& removed : second_->GivenUp())
        ledger_.GaveUp(removed);
    return QStringLiteral("done");
}

QString ConvergenceFixture::RestartDuring(const std::string& method)
{
    const std::size_t calls = service_.CallCount(method);
    // Delays the next call of method by 400 ms, waits up to 3 s for it, then stops the engine
    // while that call is in flight. The fault is cleared before the restart so it cannot hit the
    // new engine.
    service_.Faults().SetNext(method, Fault::Delay(400ms));
    const bool seen = WaitUntil([&] { return service_.CallCount(method) > calls; }, 3s);
    StopEngine();
    service_.Faults().Clear(method);
    StartEngine();
    return seen ? QStringLiteral("stopped during the call") : QStringLiteral("no call came; stopped anyway");
}

QString ConvergenceFixture::HoldInUse(const QString& path, int until)
{
    for (const Held& held : held_) {
        if (held.path == path)
            return QStringLiteral("skipped: held already");
    }
    // O_NOFOLLOW refuses a symlink and O_NONBLOCK keeps open from waiting. The zeroed flock locks
    // the whole file for writing through this open file description.
    FileDescriptor file(::open(Full(path).toUtf8().constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return QStringLiteral("skipped: cannot open it here");
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(file.Get(), F_OFD_SETLK, &lock) != 0)
        return QStringLiteral("skipped: cannot lock it");
    // The descriptor moves into held_, so the lock lasts until ReleaseHeld erases the entry.
    held_.push_back(Held{path, until, std::move(file)});
    return QStringLiteral("held");
}

void ConvergenceFixture::ReleaseHeld(int step)
{
    for (auto held = held_.begin(); held != held_.end();) {
        // A negative step releases every hold; otherwise a hold goes once its until step has come.
        // For example, a hold until 5 is kept at step 4 and released at step 5.
        if (step >= 0 && held->until > step) {
            ++held;
            continue;
        }
        Trace(QStringLiteral("let go of ") + held->path);
        held = held_.erase(held);
    }
}

QString ConvergenceFixture::RemoteOddName(const Operation& op)
{
    // Not in the ledger: it can never be here, and check 1 leaves it out.
    if (op.content.isEmpty()) {
        // Empty content means a folder with its files. A file refused inside it is reported in the
        // result but leaves the folder in place.
        const QString refused = second_->AddFolder(op.path);
        if (!refused.isEmpty())
            return QStringLiteral("refused: ") + refused;
        QString result = QStringLiteral("done");
        for (const auto& [file, bytes] : op.files) {
            const QString inside = second_->WriteFile(file, bytes);
            result += QStringLiteral(", ") + (inside.isEmpty() ? QStringLiteral("done") : QStringLiteral("refused: ") + inside);
        }
        return result;
    }
    const QString refused = second_->WriteFile(op.path, op.content);
    return refused.isEmpty() ? QStringLiteral("done") : QStringLiteral("refused: ") + refused;
}

void ConvergenceFixture::SetPushSilent(bool silent)
{
    // While silent, every CONNECT and CHECK is dropped before its reply; PushBack clears both
    // faults.
    for (const char* method : {"CONNECT", "CHECK"}) {
        if (silent)
            service_.Faults().SetAlways(method, Fault::DropBeforeReply());
        else
            service_.Faults().Clear(method);
    }
}

QString ConvergenceFixture::Apply(const Operation& op, int step)
{
    using Kind = Operation::Kind;
    switch (op.kind) {
    case Kind::WriteFile:
        return op.local ? LocalWrite(op.path, op.content, step) : RemoteWrite(op.path, op.content, step);
    case Kind::MakeFolder:
        return op.local ? LocalMakeFolder(op, step) : RemoteMakeFolder(op, step);
    case Kind::Move:
        if (op.local)
            return LocalMove(op.path, op.path2);
        return [&] {
            const QString refused = second_->Move(op.path, op.path2);
            return refused.isEmpty() ? QStringLiteral("done") : QStringLiteral("refused: ") + refused;
        }();
    case Kind::Delete:
        return op.local ? LocalDelete(op.path) : RemoteDelete(op.path);
    case Kind::WriteBoth:
        return QStringLiteral("here ") + LocalWrite(op.path, op.content, step) + QStringLiteral(", there ") +
               RemoteWrite(op.path, op.content2, step);
    case Kind::DeleteVsEdit:
        return QStringLiteral("here ") + LocalDelete(op.path) + QStringLiteral(", there ") +
               RemoteWrite(op.path, op.content2, step);
    case Kind::Fault:
        // The fault applies to the next call of that method only.
        service_.Faults().SetNext(op.method, op.fault);
        return QStringLiteral("set");
    case Kind::PushSilent:
    case Kind::PushBack:
        SetPushSilent(op.kind == Kind::PushSilent);
        return QStringLiteral("set");
    case Kind::Restart:
        StopEngine();
        // A plain restart keeps the engine object and the event queues, unlike RestartProgram.
        StartEngine();
        return QStringLiteral("done");
    case Kind::RestartProgram:
        RestartProgram();
        return QStringLiteral("done");
    case Kind::RestartDuring:
        return RestartDuring(op.method);
    case Kind::Pause: {
        // In slices, so that the log's buffer never overflows.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(op.pauseMs);
        while (std::chrono::steady_clock::now() < until) {
            log_ += TakeLog();
            std::this_thread::sleep_for(20ms);
        }
        return QStringLiteral("done");
    }
    case Kind::Settle:
        // Settle waits at most kSettleLimit; on timeout, the trace gets what still keeps the
        // engine busy.
        return WaitQuiet(kSettleLimit) ? QStringLiteral("quiet") : QStringLiteral("still busy: ") + Unquiet();
    case Kind::HoldInUse:
        // The hold lasts until step plus holdSteps; for example, step 3 with holdSteps 2 is
        // released at step 5.
        return HoldInUse(op.path, step + op.holdSteps);
    case Kind::OddNameThere:
        return RemoteOddName(op);
    }
    return QString();
}

FakeAddOverExisting ConvergenceFixture::AnswerOf(std::uint64_t seed)
{
    // Odd seeds make an add over an existing service file overwrite it, and even seeds keep a
    // conflict copy, so consecutive seeds cover both answers.
    return seed % 2 == 1 ? FakeAddOverExisting::Overwrite : FakeAddOverExisting::ConflictCopy;
}

void ConvergenceFixture::RunSeed(std::uint64_t seed)
{
    RunSeed(seed, AnswerOf(seed));
}

void ConvergenceFixture::RunSeed(std::uint64_t seed, FakeAddOverExisting answer)
{
    const bool overwrite = answer == FakeAddOverExisting::Overwrite;
    service_.State().SetAddOverExisting(answer);
    Trace(QStringLiteral("an add over a service file: ") +
          (overwrite ? QStringLiteral("overwrites") : QStringLiteral("kept beside as a conflict copy")));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    SeedScript script(seed);
    for (int step = 1; step <= script.Steps(); ++step) {
        const Operation op = script.Next(step);
        const std::optional<Operation> extra = script.Extra(step, op);
        const QString line = QStringLiteral("#%1 ").arg(step) + op.Describe();
        // step_ is set before the interleaving point, so points recorded or replayed there are
        // tagged with this step.
        step_ = step;
        Interleave::Point("convergence.step");
        const QString result = Apply(op, step);
        Trace(line + QStringLiteral(": ") + result);
        // A fatal failure during Apply, such as a StartEngine assert after a restart, ends the run
        // with a report.
        ASSERT_FALSE(HasFatalFailure()) << Report(QStringLiteral("seed %1").arg(seed),
                                                  {QStringLiteral("the engine did not start again")});
        // Holds due at this step are released after the operation and before the extra one.
        ReleaseHeld(step);
        if (extra)
            Trace(QStringLiteral("#%1+ ").arg(step) + extra->Describe() + QStringLiteral(": ") + Apply(*extra, step));
    }
    // -1 releases every remaining hold before the final settle, so no lock remains while the
    // engine settles.
    ReleaseHeld(-1);
    SettleAndCheck(QStringLiteral("seed %1").arg(seed));
}

void ConvergenceFixture::SettleAndCheck(const QString& run)
{
    // Faults are cleared and a notice is sent, so the engine sees pending remote changes. Work
    // calls are counted to report how busy it stayed if it never comes to rest.
    service_.Faults().ClearAll();
    second_->Notify();
    Trace(QStringLiteral("faults off; waiting until quiet"));
    const std::size_t callsBefore = WorkCalls();
    if (!WaitQuiet(kFinalLimit)) {
        const QString calls = QStringLiteral("; %1 calls of work to the service meanwhile").arg(WorkCalls() - callsBefore);
        ADD_FAILURE() << Report(run, {QStringLiteral("quiet: the engine never came to rest: ") + Unquiet() + calls});
        return;
    }
    const QStringList failures = Check();
    if (!failures.isEmpty())
        ADD_FAILURE() << Report(run, failures);
}

// ---- Checks ---------------------------------------------------------------------------------

QStringList ConvergenceFixture::Check()
{
    QStringList failures;
    const TreeSnapshot local = LocalTree();
    TreeSnapshot remote = ServiceTree();
    // Service entries that cannot exist locally are taken out of the remote snapshot before the
    // comparison, and each one is traced and printed.
    for (const QString& leftOut : remote.LeaveOutUnrepresentable()) {
        Trace(QStringLiteral("left out: ") + leftOut);
        std::printf("left out: %s\n", leftOut.toUtf8().constData());
    }
    std::fflush(stdout);
    // Failures carry their check's number: 1 same tree, 2 nothing lost, 3 no leftovers or
    // duplicates, 4 store agrees with disk.
    for (const QString& difference : local.Differences(remote, QStringLiteral("here"), QStringLiteral("the service")))
        failures << QStringLiteral("1 same tree: ") + difference;
    // The ledger is checked against each side's contents separately, so a content lost on only one
    // side is still reported.
    for (const QString& lost : ledger_.Lost(local.Contents()))
        failures << QStringLiteral("2 nothing lost: missing here: ") + lost;
    for (const QString& lost : ledger_.Lost(remote.Contents()))
        failures << QStringLiteral("2 nothing lost: missing on the service: ") + lost;
    failures << CheckRows() << CheckCacheFolder() << CheckDuplicates() << CheckRecords();
    return failures;
}

QStringList ConvergenceFixture::CheckRows()
{
    QStringList failures;
    // A download ends at its own status (8) without a commit.
    for (const QString& row : Rows(QStringLiteral("select path, action, status, err_count from sync_request where "
                                                  "commit_time is null and status in ") +
                                   OpenWork::Statuses + QStringLiteral(" order by rowid")))
        failures << QStringLiteral("3 no open row: ") + row;
    return failures;
}

QStringList ConvergenceFixture::CheckCacheFolder()
{
    QStringList failures;
    const QString cache = root_ + QLatin1Char('/') + CacheFolderName;
    // Walks the cache folder recursively, hidden and system entries included. Only the .mounted
    // marker directly inside it passes; anything else is a failure shown relative to the root.
    QDirIterator it(cache, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName() != QLatin1String(".mounted") || QFileInfo(path).path() != cache)
            failures << QStringLiteral("3 cache folder holds only its marker: ") + path.mid(root_.size());
    }
    return failures;
}

QStringList ConvergenceFixture::CheckDuplicates()
{
    QStringList failures;
    // Each table is checked for paths recorded more than once.
    for (const QString& table : {QStringLiteral("vfs_sync_file"), QStringLiteral("vfs_sync_folder")}) {
        for (const QString& row :
             Rows(QStringLiteral("select path, count(*) from ") + table + QStringLiteral(" group by path having count(*)>1")))
            failures << QStringLiteral("3 one record per path: ") + table + QStringLiteral(": ") + row;
    }
    for (const QString& row : Rows(QStringLiteral(
             "select path from vfs_sync_file where path in (select path from vfs_sync_folder)")))
        failures << QStringLiteral("3 one record per path: both a file and a folder record: ") + row;
    return failures;
}

QStringList ConvergenceFixture::CheckRecords()
{
    QStringList failures;
    for (const QString& row : Rows(QStringLiteral("select path, size, mtime from vfs_sync_file order by path"))) {
        // Rows arrive as "|"-joined columns. Size and whole-second mtime are compared with the
        // disk, for example "12|1700" against the record's two columns.
        const QStringList columns = row.split(QLatin1Char('|'));
        const QString path = ServicePathOf(columns.value(0));
        const QFileInfo info(Full(path));
        if (!info.isFile()) {
            failures << QStringLiteral("4 store agrees with disk: a file record without its file: ") + path;
            continue;
        }
        const QString facts = QStringLiteral("%1|%2").arg(info.size()).arg(info.lastModified().toSecsSinceEpoch());
        if (facts != columns.value(1) + QLatin1Char('|') + columns.value(2))
            failures << QStringLiteral("4 store agrees with disk: ") + path + QStringLiteral(": record size|mtime ") +
                            columns.value(1) + QLatin1Char('|') + columns.value(2) + QStringLiteral(", disk ") + facts;
    }
    for (const QString& row : Rows(QStringLiteral("select path from vfs_sync_folder order by path"))) {
        // The root folder's record, a single backslash, has no folder path of its own and is
        // skipped.
        if (row == QLatin1String("\\"))
            continue;
        if (!QFileInfo(Full(ServicePathOf(row))).isDir())
            failures << QStringLiteral("4 store agrees with disk: a folder record without its folder: ") +
                            ServicePathOf(row);
    }
    // And the other way: every item on disk has its record.
    const TreeSnapshot local = LocalTree();
    for (const auto& [path, entry] : local.Entries()) {
        const QString table = entry.folder ? QStringLiteral("vfs_sync_folder") : QStringLiteral("vfs_sync_file");
        // Each local path is turned into the store's backslash form and quoted with Literal for
        // the lookup.
        if (Rows(QStringLiteral("select 1 from ") + table + QStringLiteral(" where path=") +
                 PeltaRec::Literal(Relative(path)))
                .isEmpty())
            failures << QStringLiteral("4 store agrees with disk: no record for ") + path;
    }
    return failures;
}

std::string ConvergenceFixture::Report(const QString& run, const QStringList& failures)
{
    log_ += TakeLog();
    QString fileName = run;
    // Spaces become dashes; for example, "seed 7" gives convergence-seed-7.log in the temp folder,
    // and the same name is used for the points file.
    fileName.replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString logPath = QDir::temp().filePath(QStringLiteral("convergence-") + fileName + QStringLiteral(".log"));
    QFile file(logPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(log_.toUtf8());
    QString text = run + QStringLiteral(" failed\n");
    for (const QString& failure : failures)
        text += QStringLiteral("  ") + failure + QLatin1Char('\n');
    text += QStringLiteral("operations:\n");
    for (const QString& line : trace_)
        text += QStringLiteral("  ") + line + QLatin1Char('\n');
    text += QStringLiteral("here:\n");
    const TreeSnapshot local = LocalTree();
    for (const auto& [path, entry] : local.Entries())
        text += QStringLiteral("  ") + path + (entry.folder ? QStringLiteral("/") : QStringLiteral(" ") + QString::fromUtf8(entry.content.left(30)).replace(QLatin1Char('\n'), QLatin1Char(' '))) + QLatin1Char('\n');
    text += QStringLiteral("on the service:\n");
    const TreeSnapshot remote = ServiceTree();
    for (const auto& [path, entry] : remote.Entries())
        text += QStringLiteral("  ") + path + (entry.folder ? QStringLiteral("/") : QStringLiteral(" ") + QString::fromUtf8(entry.content.left(30)).replace(QLatin1Char('\n'), QLatin1Char(' '))) + QLatin1Char('\n');
    text += QStringLiteral("the engine's log: ") + logPath + QLatin1Char('\n');
    // SavePoints writes the recorded trace when recording, so the failing interleaving can be
    // replayed.
    text += QStringLiteral("the interleaving points: ") + SavePoints(fileName) + QLatin1Char('\n');
    return text.toStdString();
}
