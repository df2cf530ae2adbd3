// PeltaSync: downloads - of a queued XSYNCFileGet row through the cache
// folder with resume, and at once for a small file - and the one safe way a
// download is put into place.

#include "sync/engine/PeltaSync.h"

#include "client/PeltaAPI.h"
#include "foundation/Interleave.h"
#include "foundation/ProcessState.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "sync/engine/RecordWithCounts.h"
#include "sync/engine/SyncFolders.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/DownloadParts.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/RecordKey.h"

#include <QDateTime>
#include <QStringList>

#include <cerrno>

namespace {

const QString kRoot = QStringLiteral("\\");
const QString kFileNotFound = QStringLiteral("file not found in metadata");

QString ErrorSuffix(int error)
{
    return QStringLiteral("err(") + QString::number(error) + QStringLiteral("):") + LocalItem::ErrorText(error);
}

bool NotAFile(LocalKind kind)
{
    return kind == LocalKind::Folder || kind == LocalKind::Other;
}

bool IsScalarText(const QString& text)
{
    return !text.isEmpty() && !text.startsWith(QLatin1Char(':'));
}

bool IsCount(const QString& text)
{
    bool ok = false;
    return text.toLongLong(&ok) >= 0 && ok;
}

// The three values a download is checked and recorded with.
XMap DownloadFacts(const XMap& metadata)
{
    return XMap{{QStringLiteral("local_mtime"), PeltaSync::Field(metadata, "local_mtime")},
                {QStringLiteral("size"), PeltaSync::Field(metadata, "size")},
                {QStringLiteral("version"), PeltaSync::Field(metadata, "version")}};
}

bool HasDownloadFacts(const XMap& facts)
{
    return IsCount(PeltaSync::Field(facts, "size")) && IsCount(PeltaSync::Field(facts, "local_mtime")) &&
           IsScalarText(PeltaSync::Field(facts, "version"));
}

std::int64_t Int(const XMap& facts, const char* name)
{
    return PeltaSync::Field(facts, name).toLongLong();
}

}  // namespace

QString PeltaSync::DownloadTarget(const QString& key) const
{
    return DownloadParts::TargetOf(CacheDir(), key);
}

// ---- The file check ----------------------------------------------------------------

PeltaSync::CheckAnswer PeltaSync::AskFileCheck(PeltaRecSyncRequest& request, const char* where, QString& url,
                                               XMap& metadata, bool& counted)
{
    const QString origin = QString::fromLatin1(where);
    counted = false;
    QString body;
    if (!api_->BuildGetFileCheck(request, url, body))
        return CheckAnswer::Malformed;
    const QString reply = api_->HTTPPostForm(url, body, true, PeltaAPI::CallEffect::OnlyReads);
    url.clear();
    if (reply.isEmpty()) {
        Log(origin + QStringLiteral(":msg:is nothing, break"), LogSync);
        return CheckAnswer::NoAnswer;
    }
    const XMap answer = PeltaJSON::ParseToMap(reply);
    const QString message = Field(answer, "msg");
    if (Field(answer, "status") == QLatin1String("0")) {
        counted = HandleJournalError(request, message);
        Log(origin + QStringLiteral(":msg:") + message, LogSync);
        return CheckAnswer::Refused;
    }
    const QString address = Field(answer, "get_url");
    if (!IsScalarText(address)) {
        Log(origin + QStringLiteral(":msg:") + message, LogSync);
        return CheckAnswer::Malformed;
    }
    metadata = DownloadFacts(PeltaJSON::ParseFindObject(reply, QStringLiteral("metadata")).ObjectToMap());
    if (!HasDownloadFacts(metadata)) {
        Log(origin + QStringLiteral(":msg:reply without size, local_mtime and version:") + request.path, LogGeneral);
        return CheckAnswer::Malformed;
    }
    url = address;
    return CheckAnswer::Ok;
}

// The service's check of a file as a download row's admission reads it: a
// refusal whose handling counted the row (or ended it) leaves nothing more
// to do.
RowAdmission::Check PeltaSync::CheckOf(CheckAnswer answer, bool counted)
{
    if (answer == CheckAnswer::Ok)
        return RowAdmission::Check::Answered;
    return counted ? RowAdmission::Check::Refused : RowAdmission::Check::Unanswered;
}

// ---- A queued download ---------------------------------------------------------------

// The one place a download row's admission acts on the row, with the log
// line each reason has always had (detail: what follows it, a folder or an
// error). True when the row goes on, or a look decides next (Ask).
bool PeltaSync::AdmitDownload(PeltaRecSyncRequest& request, bool mayWrite, const RowAdmission::Decision& decision,
                              const QString& detail, const PeltaRecVfsSyncFile* record)
{
    using Reason = RowAdmission::Reason;
    if (decision.verdict == RowAdmission::Verdict::Send || decision.verdict == RowAdmission::Verdict::Ask)
        return true;
    const Reason reason = decision.reason;
    const QString text = RowAdmission::DownloadText(reason);
    if (reason == Reason::StoreUnread || reason == Reason::NoRecord)
        Log(QStringLiteral("GetFileCheck:msg:") + request.path + QStringLiteral(" not in db"), LogGeneral);
    else if (reason == Reason::UnchangedHere)
        Log(QStringLiteral("GetFile:") + request.path + QStringLiteral(":file not change, skip"), LogGeneral);
    else if (!text.isEmpty())
        Log(QStringLiteral("PeltaSync:GetFileCheck:") + request.path + QLatin1Char(':') + text +
                (detail.isEmpty() ? QString() : QLatin1Char(':') + detail),
            LogSync);
    switch (reason) {
    case Reason::RefusalTaken:
        return false;  // the refusal's handling counted the row, or ended it
    case Reason::Stopping:
        return false;  // a stop is no failure of the row's
    case Reason::RowEnded:
        // Ended already: only what its transfers fetched goes.
        if (RecordKey::IsValid(request.key))
            DownloadParts::Remove(SyncFolder(), DownloadTarget(request.key));
        return false;
    case Reason::WasInUse:
        conflicts_.Remove(request.path);
        break;
    case Reason::InUse:
        if (record != nullptr && !conflicts_.Exists(request.path))
            conflicts_.Add(request.path, *record);
        SetFileMessage(request.path, FileStateDownloadWaits);
        break;
    default:
        break;
    }
    if (mayWrite && decision.verdict == RowAdmission::Verdict::Wait)
        IncRequestErrCount(request);
    else if (mayWrite)
        CancelRequest(request);
    if (reason == Reason::UnchangedHere)
        SetIcon(request.path, XICOSync);
    return false;
}

bool PeltaSync::GetFileCheck(PeltaRecSyncRequest& request, bool mayWrite)
{
    if (!IsRunning())
        return false;
    fetchBegan_ = flight_.Moves().Now();
    // The record, and whether a folder move made here onto the row's name
    // (or a folder above it) is still to reach the service, in one read.
    RecordWithCounts read(request.path);
    const int movedHere = read.AddCount(FolderMovedHereOpenSql(request.path));
    bool readOk = false;
    Guarded("GetFileCheck", [&] { readOk = read.Read(*db_); });
    PeltaRecVfsSyncFile stored = read.Record();
    stored.kind = XFSFile;
    stored.path = request.path;
    if (!readOk)
        stored.error = true;
    RowAdmission::DownloadFacts facts;
    facts.storeRead = !stored.error;
    facts.recorded = stored.found;
    facts.keyValid = RecordKey::IsValid(stored.key);
    facts.folderMoveOnto = facts.storeRead && read.CountAt(movedHere) > 0;
    if (!AdmitDownload(request, mayWrite, RowAdmission::Download(facts)))
        return false;

    // Fetched earlier: the row holds what the file in the cache folder is,
    // put in place only while the service still has that version; a stale
    // one is fetched again below (or not at all, the file here being the
    // service's now).
    if (request.status == RequestFetched) {
        const XMap fetched = PeltaJSON::ParseToMap(request.opt);
        std::optional<bool> current;
        if (HasDownloadFacts(fetched)) {
            current = FetchedVersionCurrent(request, mayWrite, fetched, facts);
            if (!current)
                return false;
        }
        if (current.value_or(false)) {
            switch (PlaceFetched(request, mayWrite, fetched, stored, DownloadTarget(stored.key))) {
            case Placed::Done:
                request.status = RequestFetchDone;
                if (mayWrite) {
                    SaveRequestStatus(request);
                    SetIcon(request.path, XICOSync);
                }
                return true;
            case Placed::Failed:
                return false;
            case Placed::Missing:
            case Placed::WrongSize:
                break;  // fetched again below, resuming what is there
            }
        }
    }
    return FetchQueued(request, mayWrite, stored, facts);
}

// Whether the service still has the version a waiting row fetched: while it
// waited, an upload from here or another computer's edit may have gone past
// that version. Nothing when the service could not tell (the row's
// admission decided on its answer).
std::optional<bool> PeltaSync::FetchedVersionCurrent(PeltaRecSyncRequest& request, bool mayWrite,
                                                     const XMap& fetched, RowAdmission::DownloadFacts facts)
{
    QString url;
    XMap now;
    bool counted = false;
    const CheckAnswer answer = AskFileCheck(request, "GetFileCheck", url, now, counted);
    facts.check = CheckOf(answer, counted);
    if (!AdmitDownload(request, mayWrite, RowAdmission::Download(facts)))
        return std::nullopt;
    if (Field(now, "version") == Field(fetched, "version"))
        return true;
    Log(QStringLiteral("PeltaSync:GetFileCheck:") + request.path + QStringLiteral(":fetched version ") +
            Field(fetched, "version") + QStringLiteral(", the service has ") + Field(now, "version") +
            QStringLiteral(" now, not put in place"),
        LogSync);
    return false;
}

bool PeltaSync::FetchQueued(PeltaRecSyncRequest& request, bool mayWrite, PeltaRecVfsSyncFile& stored,
                            RowAdmission::DownloadFacts facts)
{
    const auto folders = Folders();
    const QString local = Full(*folders, Relative(*folders, request.path, QStringLiteral("GetFileCheck")));
    facts.outside = local.isEmpty();
    PeltaRecVfsSyncFile now;
    const LocalKind kind = facts.outside ? LocalKind::Missing : LocalItem::Stat(folders->SyncFolder(), local).kind;
    const bool localExists = kind != LocalKind::Missing;
    // A folder (or anything but a file) in the way: the download goes beside
    // it as a conflict copy.
    facts.hereUnread = localExists && !NotAFile(kind) && ReadFileInfo(*folders, local, now) != InfoFound;
    facts.wasInUse = conflicts_.Exists(request.path);
    if (!AdmitDownload(request, mayWrite, RowAdmission::Download(facts)))
        return false;
    EnsureCacheDir();
    const QString target = DownloadTarget(stored.key);

    QString url;
    XMap metadata;
    bool counted = false;
    const CheckAnswer answer = AskFileCheck(request, "GetFileCheck", url, metadata, counted);
    facts.check = CheckOf(answer, counted);
    const std::int64_t size = Int(metadata, "size");
    const QString version = Field(metadata, "version");
    facts.unchangedHere = facts.check == RowAdmission::Check::Answered && localExists && stored.size == size &&
                          stored.version == version && !IsLocalChanged(now, stored);
    if (!AdmitDownload(request, mayWrite, RowAdmission::Download(facts)))
        return false;

    Log(QStringLiteral("PeltaSync:GetFile:") + request.path, LogGeneral);
    status_.BeginTransfer(PeltaRequestObject::ActionDownload, request.path, request.rowid, size);
    // The version goes with the download: a partial file of another version
    // in the cache folder is dropped, never completed from this one.
    const bool fetched = api_->HTTPGetFile2(url, target, request.path, size, version);
    status_.ResetTransfer();
    if (!fetched) {
        Log(QStringLiteral("PeltaSync:GetFile2 error"), LogGeneral);
        if (!mayWrite)
            return false;
        IncRequestErrCount(request);
        // The row ended while the transfer ran (the file moved or went on
        // the service): no later attempt resumes what it left.
        if (!RequestOpen(request.path, XSYNCFileGet, 0))
            DownloadParts::Remove(folders->SyncFolder(), target);
        return false;
    }

    // The row keeps what the fetched file is, for the move should it wait;
    // written before the move, with the placement's read of the record.
    request.status = RequestFetched;
    request.opt = PeltaJSON::MapToJson(metadata);
    switch (PlaceFetched(request, mayWrite, metadata, stored, target, mayWrite)) {
    case Placed::Done:
        request.status = RequestFetchDone;
        if (mayWrite) {
            SaveRequestStatus(request);
            SetIcon(request.path, XICOSync);
        }
        return true;
    case Placed::Failed:
        return false;
    case Placed::Missing:
    case Placed::WrongSize:
        if (mayWrite)
            IncRequestErrCount(request);
        return false;
    }
    return false;
}

bool PeltaSync::FinishGetFile(PeltaRecSyncRequest& request, bool mayWrite, const XMap& metadata,
                              PeltaRecVfsSyncFile& record)
{
    if (!HasDownloadFacts(metadata) || !RecordKey::IsValid(record.key))
        return false;
    return PlaceFetched(request, mayWrite, metadata, record, DownloadTarget(record.key)) == Placed::Done;
}

// Puts a fetched file into place: checked against the size the service
// gave, stamped with its time, then handed to the safe replace. stored is
// the item's record as it was before the download.
PeltaSync::Placed PeltaSync::PlaceFetched(PeltaRecSyncRequest& request, bool mayWrite, const XMap& metadata,
                                          PeltaRecVfsSyncFile& stored, const QString& target, bool writeFetched)
{
    // The fetched state is written on every way out; on the way to the
    // move, with the move's own read.
    auto fetchedWritten = [&] {
        if (std::exchange(writeFetched, false))
            ResetRequest(request);
    };
    const QString root = SyncFolder();
    const LocalFacts fetched = LocalItem::Stat(root, target);
    if (fetched.kind != LocalKind::File) {
        fetchedWritten();
        return Placed::Missing;
    }
    const std::int64_t size = Int(metadata, "size");
    const std::int64_t mtime = Int(metadata, "local_mtime");
    const QString version = Field(metadata, "version");
    int error = 0;
    if (fetched.size != size) {
        fetchedWritten();
        // So short an answer is an error page, not the file.
        if (fetched.size < 1024)
            LocalItem::RemoveFile(root, target, error);
        Log(QStringLiteral("PeltaSync:GetFileCheck:filesize != dbsize (") + QString::number(fetched.size) +
                QStringLiteral("!=") + QString::number(size) + QStringLiteral("), skip"),
            LogSync);
        return Placed::WrongSize;
    }
    // The time the file system holds once it is set (it may round it) is
    // the one to store.
    std::int64_t heldMtime = mtime;
    if (LocalItem::SetModificationTime(root, target, mtime, error))
        heldMtime = LocalItem::Stat(root, target).mtime;
    else
        Log(QStringLiteral("PeltaSync:GetFileCheck:cannot set the time of ") + target + QLatin1Char(':') +
                ErrorSuffix(error),
            LogSync);
    Log(QStringLiteral("PeltaSync:GetFileCheck:before move:") + request.path + QLatin1Char(',') +
            QString::number(stored.size) + QLatin1Char(',') + stored.version,
        LogDebug);
    Log(QStringLiteral("PeltaSync:GetFileCheck:before move:") + target + QLatin1Char(',') + QString::number(size) +
            QLatin1Char(',') + version,
        LogDebug);

    // Whether the name may take the file now (the row's admission decides).
    RowAdmission::PlacingFacts facts;
    facts.movedAwayHere = flight_.Look().MovedAway(request.path);
    facts.fileHere =
        !facts.movedAwayHere || LocalItem::Stat(root, ToLocalPath(request.path)).kind != LocalKind::Missing;
    const RowAdmission::Decision now = RowAdmission::Placing(facts);
    if (now.verdict != RowAdmission::Verdict::Send) {
        fetchedWritten();
        AdmitDownload(request, mayWrite, now);
        return Placed::Failed;
    }
    QString conflictPath;
    // The user's rename of the placed file, seen while the engine's mark is
    // still on it, is recorded only after the file's record is written.
    LocalChangeLock placing(flight_.LocalChanges());
    LocalFacts placed;
    const SafeReplace::Outcome outcome = PlaceDownload(target, request.path, stored, version, &conflictPath, &error,
                                                       &placed, writeFetched ? &request : nullptr, fetchBegan_);
    writeFetched = false;
    switch (outcome) {
    case SafeReplace::Outcome::Replaced: {
        Log(QStringLiteral("PeltaSync:GetFileCheck:after move:") + request.path + QLatin1Char(',') +
                QString::number(size) + QLatin1Char(',') + version,
            LogDebug);
        const std::optional<SelfChange::Recorded> recorded = RecordPlaced(stored, heldMtime, size, version, placed);
        // Change events of the move that arrive within the next seconds are
        // the engine's own while the file still is what was just recorded.
        QHash<QString, SelfChange::Recorded> known;
        if (recorded)
            known.insert(request.path, *recorded);
        SettleOwnChanges(QStringList{request.path}, known);
        stored.mtime = static_cast<std::int32_t>(heldMtime);
        stored.size = size;
        stored.version = version;
        conflicts_.Remove(request.path);
        SetFileMessage(request.path, 0);
        return Placed::Done;
    }
    case SafeReplace::Outcome::KeptLocal:
        conflicts_.Remove(request.path);
        SetFileMessage(request.path, 0);
        return Placed::Done;
    case SafeReplace::Outcome::Failed:
        break;
    }
    placing.Release();
    if (error == ENOENT)
        return ParentMissing(request, mayWrite, facts);
    facts.unplaced = error == EBUSY ? RowAdmission::Unplaced::InUse : RowAdmission::Unplaced::Other;
    AdmitDownload(request, mayWrite, RowAdmission::Placing(facts), ErrorSuffix(error), &stored);
    return Placed::Failed;
}

void PeltaSync::AddPlacedStamp(XMap& fields, const LocalFacts& placed, std::int64_t size, std::int64_t mtime)
{
    const bool asPlaced = placed.kind == LocalKind::File && placed.size == size &&
                          static_cast<std::int32_t>(placed.mtime) == static_cast<std::int32_t>(mtime);
    fields[QStringLiteral("change_time")] = QString::number(asPlaced ? placed.change : 0);
    fields[QStringLiteral("inode")] = QString::number(asPlaced ? placed.inode : 0);
}

// The record of a file just put in place takes the service's facts. A
// removal seen here before the file came may have dropped the record
// meanwhile: the file is here, so its record is written again.
std::optional<SelfChange::Recorded> PeltaSync::RecordPlaced(const PeltaRecVfsSyncFile& stored, std::int64_t mtime,
                                                           std::int64_t size, const QString& version,
                                                           const LocalFacts& placed)
{
    XMap fields{{QStringLiteral("mtime"), QString::number(mtime)},
                {QStringLiteral("size"), QString::number(size)},
                {QStringLiteral("version"), version}};
    AddPlacedStamp(fields, placed, size, mtime);
    SelfChange::Recorded recorded;
    recorded.file = true;
    recorded.stamp.size = size;
    recorded.stamp.mtime = static_cast<std::int32_t>(mtime);
    recorded.stamp.change = fields[QStringLiteral("change_time")].toLongLong();
    recorded.stamp.inode = fields[QStringLiteral("inode")].toLongLong();
    bool written = false;
    Guarded("PeltaSync:GetFileCheck", [&] {
        // The update tells whether the record was there to take it.
        const std::optional<QString> pairs = PeltaDb::Assignments(fields, QStringLiteral("PeltaSync:GetFileCheck"));
        if (!pairs)
            return;
        const QString sql = QStringLiteral("update vfs_sync_file set ") + *pairs + QStringLiteral(" where key=") +
                            PeltaRec::Literal(stored.key) + QStringLiteral(" returning key");
        bool updated = false;
        const bool ran = db_->ExecReturning(sql, [&](Lithos::SQLiteStatement&) { updated = true; });
        written = updated;
        if (updated || !ran || !stored.found)
            return;
        Log(QStringLiteral("PeltaSync:GetFileCheck:record gone while the file came, written again:") + stored.path,
            LogSync);
        PeltaRecVfsSyncFile again;
        again.Assign(&stored);
        again.mtime = static_cast<std::int32_t>(mtime);
        again.size = size;
        again.version = version;
        again.changeTime = recorded.stamp.change;
        again.inode = recorded.stamp.inode;
        written = db_->RecAdd(again, true);
    });
    // Unknown when nothing was written: the settle mark reads the store.
    if (!written)
        return std::nullopt;
    return recorded;
}

// The folder of the download is gone: made again when the store or the
// service still has it (one of the store's once the report of its removal
// here had time to come), and the move retried later; otherwise the row
// ends. The facts are read in the order the decision takes them.
PeltaSync::Placed PeltaSync::ParentMissing(PeltaRecSyncRequest& request, bool mayWrite,
                                           RowAdmission::PlacingFacts facts)
{
    Log(QStringLiteral("PeltaSync:GetFileCheck:") + request.path + QStringLiteral(":Cancel:") + ErrorSuffix(ENOENT),
        LogSync);
    facts.unplaced = RowAdmission::Unplaced::NoParent;
    const QString parent = ParentPath(request.path);
    facts.parentMovedAway = flight_.Look().MovedAway(parent);
    // The move was taken in while the file came: the row went along with it.
    facts.rowEnded = !facts.parentMovedAway && request.rowid > 0 && !RequestOpen(request.path, XSYNCFileGet, 0);
    // Every missing folder above it, the outermost first, and whether the
    // store records them, up to the first it does.
    QStringList missing;
    std::vector<bool> recorded;
    QString gone;
    if (!facts.parentMovedAway && !facts.rowEnded) {
        for (QString folder = parent; !folder.isEmpty() && folder != kRoot && !LocalFolderExists(folder);
             folder = ParentPath(folder))
            missing.prepend(folder);
        for (const QString& folder : missing) {
            recorded.push_back(FolderRecorded(folder));
            if (recorded.back()) {
                gone = folder;
                break;
            }
        }
    }
    facts.folderGoneRecorded = !gone.isEmpty();
    facts.withoutRow = request.rowid == 0;
    facts.waitedEnough = !mayWrite || request.err_count >= RemovedFolderWaitLimit;
    const RowAdmission::Decision decision = RowAdmission::Placing(facts);
    if (!AdmitDownload(request, mayWrite, decision, gone))
        return Placed::Failed;
    facts.serviceUnread = !MakeMissingFolders(missing, recorded);
    facts.running = IsRunning();
    facts.parent = LocalFolderExists(parent) ? RowAdmission::Parent::Here : RowAdmission::Parent::NotHere;
    AdmitDownload(request, mayWrite, RowAdmission::Placing(facts));
    return Placed::Failed;
}

bool PeltaSync::FolderRecorded(const QString& path)
{
    PeltaRecVfsSyncFile folder;
    folder.kind = XFSFolder;
    folder.path = path;
    bool stored = false;
    Guarded("PeltaSync:GetFileCheck", [&] { stored = db_->RecGet(folder); });
    return stored;
}

bool PeltaSync::MakeMissingFolders(const QStringList& folders, const std::vector<bool>& recorded)
{
    bool unread = false;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString& path = folders[i];
        const bool stored = std::size_t(i) < recorded.size() ? recorded[std::size_t(i)] : FolderRecorded(path);
        bool made = false;
        if (stored) {
            status_.FileMon(path, PeltaRequestObject::SelfChangeMark, false);
            int error = 0;
            made = LocalItem::MakeFolder(SyncFolder(), ToLocalPath(path), error);
            status_.FileMon(path, 0, false);
        } else {
            PeltaRecVfsSyncFile folder;
            folder.kind = XFSFolder;
            folder.path = path;
            made = CheckRemoteObject(folder, &unread);
        }
        if (!made)
            break;
    }
    return !unread;
}

// ---- The safe replace ------------------------------------------------------------------

bool PeltaSync::WriteFetchedReadRecord(PeltaRecSyncRequest& row, const QString& path, PeltaRecVfsSyncFile& current,
                                       bool& contentOpen, bool& movedHere)
{
    const QString literal = PeltaRec::Literal(path);
    auto column = [&](const char* name) {
        return QStringLiteral("(select ") + QLatin1String(name) + QStringLiteral(" from vfs_sync_file where path=") +
               literal + QStringLiteral(" limit 1)");
    };
    const QString sql =
        QStringLiteral("update sync_request set err_count=") + QString::number(row.err_count) +
        QStringLiteral(", opt=") + PeltaRec::Literal(row.opt) + QStringLiteral(", action=") +
        QString::number(row.action) + QStringLiteral(", status=") + QString::number(row.status) +
        QStringLiteral(", update_time=CURRENT_TIMESTAMP where rowid=") + QString::number(row.rowid) +
        QStringLiteral(" returning ") + column("key") + QStringLiteral(", ") + column("version") +
        QStringLiteral(", ") + column("mtime") + QStringLiteral(", ") + column("size") + QStringLiteral(", ") +
        column("change_time") + QStringLiteral(", ") + column("inode") + QStringLiteral(", (") +
        LocalContentOpenSql(path) + QStringLiteral("), (") + FolderMovedHereOpenSql(path) + QLatin1Char(')');
    bool returned = false;
    Guarded("PeltaSync::PlaceDownload", [&] {
        db_->ExecReturning(sql, [&](Lithos::SQLiteStatement& answer) {
            returned = true;
            const QString key = answer.GetColumnString16(0);
            current.found = !key.isNull();
            if (current.found) {
                current.key = key;
                current.version = answer.GetColumnString16(1);
                current.mtime = static_cast<std::int32_t>(answer.GetColumnInt64(2));
                current.size = answer.GetColumnInt64(3);
                current.changeTime = answer.GetColumnInt64(4);
                current.inode = answer.GetColumnInt64(5);
            }
            contentOpen = answer.GetColumnInt64(6) > 0;
            movedHere = answer.GetColumnInt64(7) > 0;
        });
    });
    return returned;
}

SafeReplace::Outcome PeltaSync::PlaceDownload(const QString& incoming, const QString& path,
                                              const PeltaRecVfsSyncFile& stored, const QString& serviceVersion,
                                              QString* conflictPath, int* error, LocalFacts* placed,
                                              PeltaRecSyncRequest* fetchedRow,
                                              std::optional<PendingLocalMoves::Mark> fetchBegan)
{
    const auto folders = Folders();
    const QString relative = Relative(*folders, path, QStringLiteral("PeltaSync::PlaceDownload"));
    const QString full = Full(*folders, relative);
    if (full.isEmpty() || relative == kRoot) {
        if (fetchedRow != nullptr)
            ResetRequest(*fetchedRow);
        if (error != nullptr)
            *error = EPERM;
        return SafeReplace::Outcome::Failed;
    }
    // No local change is half recorded while the file is tested and
    // replaced.
    const LocalChangeLock replacing(flight_.LocalChanges());
    // The record as it is now: another download of the path may have placed
    // the file and written its record since the caller read it, or the
    // record went (a refused move adds the file anew): then nothing tells
    // that the file here is the service's. Only an unreadable store falls
    // back on the caller's record.
    PeltaRecVfsSyncFile current;
    current.kind = XFSFile;
    current.path = relative;
    bool read = false;
    bool uploadOpen = true;
    bool folderMovedHere = true;
    if (fetchedRow != nullptr && WriteFetchedReadRecord(*fetchedRow, relative, current, uploadOpen, folderMovedHere)) {
        read = true;
    } else {
        if (fetchedRow != nullptr)
            ResetRequest(*fetchedRow);
        RecordWithCounts both(relative);
        const int contentOpen = both.AddCount(LocalContentOpenSql(relative));
        const int movedHere = both.AddCount(FolderMovedHereOpenSql(relative));
        read = Guarded("PeltaSync::PlaceDownload", [&] { both.Read(*db_); });
        current = both.Record();
        uploadOpen = !read || current.error || both.CountAt(contentOpen) > 0;
        folderMovedHere = !read || current.error || both.CountAt(movedHere) > 0;
    }
    const bool fresh = current.found;
    const bool readFailed = !read || current.error;
    const PeltaRecVfsSyncFile& record = fresh ? current : stored;
    // A move here onto the name, or onto a folder above it, taken in since
    // the fetch began, or a folder's such move not on the service yet: the
    // record there is the moved file's, true of the file there and no word
    // on the service's file of that name, which goes beside it.
    const bool movedOnto =
        (fetchBegan && flight_.Moves().MovedOntoAfter(relative, *fetchBegan)) || (read && folderMovedHere);
    if (movedOnto)
        Log(QStringLiteral("PeltaSync:PlaceDownload:") + relative +
                QStringLiteral(":moved here onto the name, the file there stays"),
            LogGeneral);
    const SafeReplace::Stored facts =
        SafeReplace::Stored::Of(record, !movedOnto && (fresh || (readFailed && stored.found)));

    status_.FileMon(relative, PeltaRequestObject::SelfChangeMark, false);
    const SafeReplace::Result result = SafeReplace::Apply(folders->SyncFolder(), incoming, full, facts, uploadOpen,
                                                          QDateTime::currentDateTime());
    Interleave::Point("download.placed");
    // When nothing was moved onto the path, the next change there is the
    // user's and must not be taken for one of ours. A replaced file keeps
    // its mark until the caller has written its record: only then may the
    // settle mark judge later changes against that record.
    if (result.outcome != SafeReplace::Outcome::Replaced)
        status_.FileMon(relative, 0, false);
    if (error != nullptr)
        *error = result.error;
    if (placed != nullptr)
        *placed = result.placed;
    if (result.outcome != SafeReplace::Outcome::KeptLocal)
        return result.outcome;

    const QString copy = Relative(*folders, result.conflictCopy, QStringLiteral("PeltaSync::PlaceDownload"));
    Log(QStringLiteral("PeltaSync:PlaceDownload:") + relative +
            QStringLiteral(":the local file changed, the download is kept as ") + copy,
        LogGeneral);
    if (conflictPath != nullptr)
        *conflictPath = copy;
    if (NotAFile(LocalItem::Stat(folders->SyncFolder(), full).kind)) {
        // A folder keeps the name: no file record may claim it, or a later
        // look would take the file for deleted here.
        Guarded("PeltaSync::PlaceDownload", [&] { db_->RecDelete(relative, XFSFile); });
    } else {
        QueueLocalOverService(relative, serviceVersion);
    }
    if (!copy.isEmpty()) {
        FileAdd(copy, 0, false, false);
        // Recorded now: the copy's own events that come late are the engine's.
        status_.FileMon(copy, 1, true);
    }
    return result.outcome;
}

// The local file stays and goes to the service as an edit of the version the
// service has now, so the service keeps no second copy of its own.
void PeltaSync::QueueLocalOverService(const QString& path, const QString& serviceVersion)
{
    PeltaRecVfsSyncFile local;
    local.path = path;
    if (GetLocalInfo(local) != InfoFound || local.kind != XFSFile)
        return;
    FillRecordKeys(local);
    local.version = serviceVersion;
    // Marked before the record shows the version, as a landing is: a replay
    // that reads the record then sees the mark too.
    flight_.Landed().KeptOverService(path);
    // The upload row comes before the record, both in one hold of the store:
    // once the record holds the local file's facts, only the open upload
    // tells another download of the path that the file is not the service's.
    Guarded("PeltaSync::PlaceDownload", [&] {
        const PeltaDb::FileLock hold(*db_);
        if (!UploadCarries(path, local.size, local.mtime))
            db_->AddSyncRequest(local, XSYNCFileMod, false);
        db_->RecAdd(local, true);
    });
    SetIcon(path, XICOMod);
}

// Whether an open upload of path sends the content of this size and time:
// one still to take its snapshot does, one that took it already only when
// the snapshot is of the same size and time. Throws like the store.
bool PeltaSync::UploadCarries(const QString& path, std::int64_t size, std::int64_t mtime)
{
    const auto statement = db_->NewStatement();
    const QString sql = QStringLiteral("select status, opt from sync_request where path=") + PeltaRec::Literal(path) +
                        QStringLiteral(" and commit_time is null and status<10 and action in (") +
                        QString::number(XSYNCFileAdd) + QStringLiteral(", ") + QString::number(XSYNCFileMod) +
                        QLatin1Char(')');
    if (db_->QueryWith(sql, *statement) <= 0)
        return false;
    while (statement->FetchRow()) {
        if (db_->GetColumnInt(QStringLiteral("status"), *statement) <= RequestCommitted)
            return true;
        const XMap sent = PeltaJSON::ParseToMap(db_->ColumnText(QStringLiteral("opt"), *statement));
        if (Field(sent, "size") == QString::number(size) && Field(sent, "local_mtime") == QString::number(mtime))
            return true;
    }
    return false;
}

void PeltaSync::DropWaitingDownload(const QString& path, const QString& key, bool rowsOpen)
{
    if (rowsOpen)
        Guarded("PeltaSync:DropWaitingDownload", [&] { db_->CancelPathRequests(path, XSYNCFileGet); });
    const QString root = SyncFolder();
    DownloadParts::Remove(root, DownloadTarget(key));
    conflicts_.Remove(path);
    SetFileMessage(path, 0);
}

void PeltaSync::DropWaitingDownloads(const QStringList& paths, const QStringList& rowsOpen)
{
    if (!rowsOpen.isEmpty())
        Guarded("PeltaSync:DropWaitingDownload", [&] { db_->CancelPathsRequests(rowsOpen, XSYNCFileGet); });
    const QString root = SyncFolder();
    for (const QString& path : paths) {
        DownloadParts::Remove(root, DownloadTarget(RecordKey(path)));
        conflicts_.Remove(path);
        SetFileMessage(path, 0);
    }
}

// ---- A download at once --------------------------------------------------------------

// GetFileDirect's answer when it leaves the file to a download row: false.
bool PeltaSync::LeaveToDownloadRow(const PeltaRecVfsSyncFile& record)
{
    QueueFileGet(record);
    return false;
}

bool PeltaSync::GetFileDirect(PeltaRecVfsSyncFile& record, bool queueOnly, const PeltaRecVfsSyncFile* written)
{
    if (!IsRunning())
        return LeaveToDownloadRow(record);
    fetchBegan_ = flight_.Moves().Now();
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = record.path;
    bool found = false;
    if (written && written->path == record.path) {
        stored.Assign(written);
        found = true;
    } else {
        Guarded("GetFileDirect", [&] { found = db_->RecGet(stored); });
    }
    if (!found || !RecordKey::IsValid(stored.key)) {
        Log(QStringLiteral("GetFileCheck:msg:") + record.path + QStringLiteral(" not in db"), LogGeneral);
        return false;
    }
    const auto folders = Folders();
    const QString local = Full(*folders, Relative(*folders, stored.path, QStringLiteral("GetFileDirect")));
    if (local.isEmpty())
        return false;
    PeltaRecVfsSyncFile now;
    const LocalKind kind = LocalItem::Stat(folders->SyncFolder(), local).kind;
    const bool localExists = kind != LocalKind::Missing;
    const bool readable = localExists && !NotAFile(kind) && ReadFileInfo(*folders, local, now) == InfoFound;
    if (localExists && !NotAFile(kind) && !readable && !conflicts_.Exists(stored.path)) {
        conflicts_.Add(stored.path, record);
        return LeaveToDownloadRow(record);
    }
    if (record.size > DirectFetchLimit || queueOnly)
        return LeaveToDownloadRow(record);

    EnsureCacheDir();
    const QString target = DownloadTarget(stored.key) + QStringLiteral(".direct");
    int ignored = 0;
    LocalItem::RemoveFile(folders->SyncFolder(), target, ignored);
    PeltaRecSyncRequest temporary;
    temporary.action = XSYNCFileGet;
    temporary.path = stored.path;
    temporary.key = stored.key;
    temporary.sn = stored.sn;
    QString url;
    XMap metadata;
    bool counted = false;
    const CheckAnswer answer = AskFileCheck(temporary, "GetFileDirect", url, metadata, counted);
    if (answer != CheckAnswer::Ok) {
        if (answer == CheckAnswer::Refused && temporary.serverMsg == kFileNotFound) {
            // Moved or recycled on the service since: what the journal says
            // next decides. No walk of the path now, which would take the
            // stored file for a new local one and send it up again.
            Log(QStringLiteral("GetFileDirect:not on the service (any more):") + stored.path, LogGeneral);
            return false;
        }
        // The record is written already: without a download row a later
        // rescan would take the missing file for a deletion.
        return LeaveToDownloadRow(record);
    }
    if (readable && Int(metadata, "size") == stored.size && Field(metadata, "version") == stored.version &&
        !IsLocalChanged(now, stored))
        return true;

    status_.BeginTransfer(PeltaRequestObject::ActionDownload, stored.path, 0, Int(metadata, "size"));
    const bool fetched = api_->GetFile(url, target, Int(metadata, "size"));
    status_.ResetTransfer();
    if (fetched && PlaceFetched(temporary, false, metadata, stored, target) == Placed::Done)
        return true;
    LocalItem::RemoveFile(folders->SyncFolder(), target, ignored);
    return LeaveToDownloadRow(record);
}
