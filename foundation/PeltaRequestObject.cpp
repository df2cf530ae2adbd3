/*
 * Keeps transfer progress, the status message, self-change marks, file states, folder-add marks
 * and cancel flags under one mutex. Writers change fields under the lock and set the tray event
 * after releasing it. GetStatusText reads the conflict tracker first, then copies what it needs
 * into a StatusSnapshot under the lock and builds the text outside it. All ages come from the
 * injected clock, so tests can step time.
 */
#include "foundation/PeltaRequestObject.h"

#include "foundation/log/PeltaLog.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"

#include <cmath>
#include <utility>

namespace {

using Seconds = std::chrono::duration<double>;

double SecondsBetween(SteadyTime from, SteadyTime to)
{
    // Negative when to lies before from.
    return Seconds(to - from).count();
}

// What the status text needs of the guarded fields, copied under the lock so
// the text is built (and the texts fetched) without holding it.
struct StatusSnapshot {
    int kind = PeltaRequestObject::StatusNone;
    QString message;
    bool transferring = false;
    int action = PeltaRequestObject::ActionNone;
    QString fileName;
    std::int64_t total = 0;
    std::int64_t done = 0;
    SteadyTime start{};
    int fileStateCount = 0;
    QString firstFileStatePath;
};

QString NamePart(const QString& path)
{
    // With no backslash lastIndexOf gives -1, so the whole path is kept: "\docs\a.txt" gives
    // "a.txt", "a.txt" stays "a.txt".
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString WithLeadingBackslash(const QString& path)
{
    // "docs\a" becomes "\docs\a"; a path already starting with a backslash is kept as is.
    return path.startsWith(QLatin1Char('\\')) ? path : QLatin1Char('\\') + path;
}

// The verb of a transfer action, empty for an unknown action.
QString TransferVerb(int action)
{
    if (action == PeltaRequestObject::ActionDownload)
        return Xi18n::Text(XText::_DL);
    // Actions 2 and 3 both give the upload verb.
    if (action == PeltaRequestObject::ActionUpload || action == PeltaRequestObject::ActionUploadAlt)
        return Xi18n::Text(XText::_UL);
    return QString();
}

// Verb, name, rate in KB per second and remaining time; empty while nothing
// has been transferred, no time has passed or nothing remains.
QString TransferText(const StatusSnapshot& s, const QString& verb, SteadyTime now)
{
    const double elapsed = SecondsBetween(s.start, now);
    // The negated comparison also rejects NaN.
    if (s.done <= 0 || !(elapsed > 0))
        return QString();
    // KB per second: 2048 bytes over 2 s gives 1.
    const float rate = static_cast<float>(static_cast<double>(s.done) / 1024.0 / elapsed);
    if (!(rate > 0) || !std::isfinite(rate))
        return QString();
    // Seconds left: total 10240, done 2048 at rate 1 gives 8. A finished transfer gives 0 and an
    // empty text.
    const double remaining = static_cast<double>(s.total - s.done) / 1024.0 / rate;
    if (!(remaining > 0) || !std::isfinite(remaining))
        return QString();

    double shown = remaining;
    XText unit = XText::_Sec;
    // 7200 s shows 2 hours, 90 s shows 1.5 minutes; exactly 60 s stays in seconds.
    if (remaining > 3600) {
        shown = remaining / 3600;
        unit = XText::_Hour;
    } else if (remaining > 60) {
        shown = remaining / 60;
        unit = XText::_Min;
    }
    // The rate is shown per second; the remaining time uses the unit chosen above.
    return FormatText(Xi18n::Text(XText::_TransferProgress),
                      {verb, s.fileName, rate, Xi18n::Text(XText::_Sec), shown, Xi18n::Text(unit)});
}

// The text while syncing: files waiting in the conflict tracker, then files
// in use here (which name themselves and win), else the plain syncing text.
QString InUseText(int conflictCount, const QString& firstConflict, const StatusSnapshot& s)
{
    QString text;
    if (conflictCount > 1)
        text = Xi18n::Text(XText::_ML0101);
    else if (conflictCount == 1 && !firstConflict.isEmpty())
        text = FormatText(Xi18n::Text(XText::_ML0102), {NamePart(firstConflict)});
    // File states are applied after the conflicts, so any file in use replaces the conflict text.
    if (s.fileStateCount == 1)
        text = FormatText(Xi18n::Text(XText::_ML0102), {NamePart(s.firstFileStatePath)});
    else if (s.fileStateCount > 1)
        text = FormatText(Xi18n::Text(XText::_ML0103), {s.fileStateCount});
    // Neither conflicts nor files in use: the plain syncing text.
    return text.isEmpty() ? Xi18n::Text(XText::_ML0104) : text;
}

}  // namespace

// clock_ is declared before lastUpdate_, so it is set up before lastUpdate_ reads it.
PeltaRequestObject::PeltaRequestObject(PeltaTrackConflict& conflicts, Event& trayEvent, Clock clock)
    : conflicts_(conflicts),
      trayEvent_(trayEvent),
      clock_(clock ? std::move(clock) : Clock(&SteadyClock::now)),
      lastUpdate_(clock_())
{
}

// ---- Transfer progress -----------------------------------------------------

void PeltaRequestObject::BeginTransfer(int action, const QString& path, int requestId, std::int64_t total)
{
    // Called before the lock is taken: ResetTransfer locks the same non-recursive mutex itself and
    // also resets the tray event.
    ResetTransfer();
    {
        std::lock_guard lock(mutex_);
        const SteadyTime now = clock_();
        fileName_ = NamePart(path);
        action_ = action;
        requestId_ = requestId;
        total_ = total;
        transferStart_ = now;
        lastUpdate_ = now;
        statusKind_ = StatusTransfer;
        message_.clear();
    }
    trayEvent_.Set();
}

void PeltaRequestObject::ResumeAt(std::int64_t offset)
{
    std::lock_guard lock(mutex_);
    // Offsets outside 0 to below total are ignored. Total 1000, offset 400 gives total 600, and
    // base takes the done count so far.
    if (offset < 0 || offset >= total_)
        return;
    total_ -= offset;
    base_ = done_;
}

void PeltaRequestObject::UpdateTransferred(std::int64_t position)
{
    {
        std::lock_guard lock(mutex_);
        // done moves on every call, even when the tray is not signalled.
        done_ = base_ + position;
        const SteadyTime now = clock_();
        // Exactly 3 s since the last signal does not yet signal again.
        if (SecondsBetween(lastUpdate_, now) <= Seconds(ProgressSignalInterval).count())
            return;
        statusKind_ = StatusTransfer;
        lastUpdate_ = now;
    }
    trayEvent_.Set();
}

void PeltaRequestObject::AddTransferred(std::int64_t count)
{
    {
        std::lock_guard lock(mutex_);
        // Later positions count from after the chunk: base 0, AddTransferred(500), then
        // UpdateTransferred(200) gives done 700.
        base_ += count;
        done_ = base_;
        statusKind_ = StatusTransfer;
        lastUpdate_ = clock_();
    }
    trayEvent_.Set();
}

void PeltaRequestObject::ResetTransfer()
{
    {
        std::lock_guard lock(mutex_);
        fileName_.clear();
        action_ = ActionNone;
        total_ = 0;
        done_ = 0;
        base_ = 0;  // a transfer without a resume point must start from zero
        transferStart_ = SteadyTime{};
        requestId_ = 0;
        lastUpdate_ = clock_();
    }
    // A tray signal not yet taken is dropped.
    trayEvent_.Reset();
}

bool PeltaRequestObject::IsTransferring() const
{
    std::lock_guard lock(mutex_);
    return action_ != ActionNone && !fileName_.isEmpty();
}

PeltaRequestObject::TransferInfo PeltaRequestObject::CurrentTransfer() const
{
    std::lock_guard lock(mutex_);
    return TransferInfo{action_, fileName_, total_, done_, base_, requestId_};
}

// ---- Message and status text -----------------------------------------------

void PeltaRequestObject::ClearMessage()
{
    std::lock_guard lock(mutex_);
    message_.clear();
}

void PeltaRequestObject::SetMessage(const QString& text)
{
    if (text.isEmpty())
        return;
    {
        std::lock_guard lock(mutex_);
        message_ = text;
        statusKind_ = StatusMessage;
    }
    trayEvent_.Set();
}

QString PeltaRequestObject::Message() const
{
    std::lock_guard lock(mutex_);
    return message_;
}

int PeltaRequestObject::StatusKind() const
{
    std::lock_guard lock(mutex_);
    return statusKind_;
}

QString PeltaRequestObject::GetStatusText() const
{
    // Both checks read atomics and take no lock.
    if (quotaFull_)
        return Xi18n::Text(XText::_QuotaFullMsg);
    if (AppState.load() == XAPPOffline)
        return Xi18n::Text(XText::_Connecting);

    // The tracker is read before this object's lock is taken, so the two
    // locks are never held together.
    const int conflictCount = conflicts_.Count();
    // The key is fetched only for exactly one conflict, the only case InUseText names it.
    const QString firstConflict = conflictCount == 1 ? conflicts_.KeyAt(0) : QString();
    const SteadyTime now = clock_();

    StatusSnapshot s;
    {
        std::lock_guard lock(mutex_);
        s.kind = statusKind_;
        s.message = message_;
        // The same test as IsTransferring, repeated because the lock is already held here.
        s.transferring = action_ != ActionNone && !fileName_.isEmpty();
        s.action = action_;
        s.fileName = fileName_;
        s.total = total_;
        s.done = done_;
        s.start = transferStart_;
        s.fileStateCount = static_cast<int>(fileStates_.size());
        if (!fileStates_.empty())
            s.firstFileStatePath = fileStates_.begin()->first;
    }

    QString text;
    if (s.kind == StatusMessage) {
        text = s.message;
    } else if (s.kind == StatusTransfer && s.transferring) {
        const QString verb = TransferVerb(s.action);
        if (verb.isEmpty())
            return QString();  // an unknown action shows nothing at all
        // Early in a transfer this is empty and the syncing texts below are used instead.
        text = TransferText(s, verb, now);
    }
    if (!text.isEmpty())
        return text;
    // Not syncing and no message or progress text: the idle text.
    if (!syncing_)
        return Xi18n::Text(XText::_ML0105);
    return InUseText(conflictCount, firstConflict, s);
}

// ---- Self-change marks -----------------------------------------------------

void PeltaRequestObject::FileMon(const QString& path, int n, bool set)
{
    // Logged before the lock is taken.
    AppLog.Write(QStringLiteral("FileMon:") + path + QLatin1Char('(') + QString::number(n) + QLatin1Char(')'),
                 LogMonitor);

    // "docs\a" and "\docs\a" share one mark.
    const QString key = WithLeadingBackslash(path);
    std::lock_guard lock(mutex_);
    if (n == 0) {
        selfChanges_.erase(key);
        return;
    }
    if (n > 0) {
        SelfChange& mark = selfChanges_[key];
        // A new key starts at 0, so adding gives n. Count 1 plus n 2 gives 3; set or the
        // self-change mark replaces the count instead.
        mark.count = (set || n >= SelfChangeMark) ? n : mark.count + n;
        mark.stamp = clock_();
        return;
    }
    const auto found = selfChanges_.find(key);
    // Negative n leaves an unknown or zero-count path alone.
    if (found == selfChanges_.end() || found->second.count == 0)
        return;
    found->second.count += n;
    // Count 3 with n -2 keeps 1; n -3 reaches 0 and forgets the path.
    if (found->second.count < 1)
        selfChanges_.erase(found);
}

bool PeltaRequestObject::IsFileMonitored(const QString& path)
{
    return FileMonCount(path) > 0;
}

int PeltaRequestObject::FileMonCount(const QString& path)
{
    const QString key = WithLeadingBackslash(path);
    std::lock_guard lock(mutex_);
    const auto found = selfChanges_.find(key);
    if (found == selfChanges_.end())
        return 0;
    const double age = SecondsBetween(found->second.stamp, clock_());
    // Stale or non-positive marks are erased here, which is why the lookups are not const.
    if (found->second.count > 0 && age <= Seconds(SelfChangeLifetime).count())
        return found->second.count;
    selfChanges_.erase(found);
    return 0;
}

// ---- Per-file states -------------------------------------------------------

void PeltaRequestObject::SetFileState(const QString& path, int state)
{
    {
        std::lock_guard lock(mutex_);
        if (state == 0) {
            // Returning inside the lock block skips the tray signal.
            fileStates_.erase(path);
            return;
        }
        // Stored as decimal text; FileState turns it back with toInt.
        fileStates_[path] = QString::number(state);
    }
    trayEvent_.Set();
}

int PeltaRequestObject::FileState(const QString& path) const
{
    std::lock_guard lock(mutex_);
    const auto found = fileStates_.find(path);
    return found == fileStates_.end() ? 0 : found->second.toInt();
}

// ---- Folder-add marks ------------------------------------------------------

void PeltaRequestObject::FolderAddMark(const QString& folder)
{
    std::lock_guard lock(mutex_);
    // A newer mark restarts the folder's age.
    folderAdds_[folder] = clock_();
}

int PeltaRequestObject::FolderAddCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(folderAdds_.size());
}

QStringList PeltaRequestObject::TakeExpiredFolderAdds(std::vector<FolderAddAge>* seen)
{
    QStringList expired;
    std::lock_guard lock(mutex_);
    const SteadyTime now = clock_();
    // erase returns the next iterator, keeping the loop valid while marks are removed.
    for (auto it = folderAdds_.begin(); it != folderAdds_.end();) {
        const double age = SecondsBetween(it->second, now);
        if (seen)
            seen->push_back({it->first, static_cast<std::int64_t>(age)});
        // Strictly older: a mark exactly 15 s old stays.
        if (age > Seconds(FolderAddLifetime).count()) {
            expired.append(it->first);
            it = folderAdds_.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

// ---- Running transfers -----------------------------------------------------

std::shared_ptr<TransferCancelFlag> PeltaRequestObject::RegisterTransfer(const QString& path)
{
    // Made before the lock is taken. Replacing an entry drops only the map's share; earlier
    // holders keep their flag.
    auto flag = std::make_shared<TransferCancelFlag>(false);
    std::lock_guard lock(mutex_);
    transfers_[path] = flag;
    return flag;
}

bool PeltaRequestObject::HasTransfer(const QString& path) const
{
    std::lock_guard lock(mutex_);
    return transfers_.contains(path);
}

bool PeltaRequestObject::CancelTransfer(const QString& path)
{
    std::lock_guard lock(mutex_);
    const auto found = transfers_.find(path);
    if (found == transfers_.end())
        return false;
    // Raises the flag currently registered under this path only.
    found->second->store(true);
    return true;
}

void PeltaRequestObject::RemoveTransfer(const QString& path)
{
    std::lock_guard lock(mutex_);
    transfers_.erase(path);
}

// Built with TrackConflict and the defaults: the tray event evtTrayIconMsn and the steady clock.
PeltaRequestObject RequestObject{TrackConflict};
