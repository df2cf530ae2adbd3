// PeltaSync: request rows - taking, saving, counting and cancelling them, and
// what the service's error messages do to them.

#include "sync/engine/PeltaSync.h"

#include "client/PeltaAPI.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/FolderDeletionNote.h"
#include "sync/engine/OpenWork.h"
#include "sync/engine/RecordWithCounts.h"
#include "sync/engine/RequestOptions.h"
#include "sync/engine/ServiceSubtree.h"
#include "sync/engine/admission/RowAdmission.h"
#include "sync/engine/SyncFolders.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/DownloadParts.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/RecordKey.h"
#include "sync/rules/SafeReplace.h"
#include "sync/rules/UploadSnapshot.h"

#include <QByteArray>

#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("\\");

// Rows whose path lies below folder (not folder itself): those sort between
// folder + "\" and folder + "]" (the next character), as the store compares.
QString PathBelow(const QString& folder)
{
    return QStringLiteral(" path>=") + PeltaRec::Literal(folder + QLatin1Char('\\')) + QStringLiteral(" and path<") +
           PeltaRec::Literal(folder + QLatin1Char(']'));
}

// The service's version this side knew when a deletion or move row was
// queued (its "version" option); none for a row that never kept one.
std::optional<QString> KnownVersion(const PeltaRecSyncRequest& request)
{
    const XMap opt = PeltaJSON::ParseToMap(request.opt);
    const auto known = opt.find(QStringLiteral("version"));
    if (known == opt.end())
        return std::nullopt;
    return known->second;
}


// The service's messages, compared exactly.
const QString kObjectPathError = QStringLiteral("object path error");
const QString kJournalExpired = QStringLiteral("sync_journal is expired or commited or fail");
const QString kQuotaFull = QStringLiteral("Quota 已滿");
const QString kQuotaError = QStringLiteral("Quota Error");
const QString kAgentKeyNotMatch = QStringLiteral("agent_key not match in sync_journal");
const QString kParentNotExist = QStringLiteral("parent not exist");
const QString kParentOfDestNotExist = QStringLiteral("parent of dest not exist");
const QString kFileNotExist = QStringLiteral("file not exist");
const QString kFileRecycled = QStringLiteral("file has been recycled");
const QString kFileNotFound = QStringLiteral("file not found in metadata");
const QString kDestFileExists = QStringLiteral("dest file exists");
const QString kOrigFileNotFound = QStringLiteral("orig file not found in metadata");
const QString kOrigFileRecycled = QStringLiteral("orig file has been recycled");
const QString kFolderExists = QStringLiteral("folder already exist");
const QString kFolderRecycled = QStringLiteral("folder has been recycled");
const QString kFolderNotFound = QStringLiteral("folder not found in metadata");
const QString kOrigFolderNotFound = QStringLiteral("orig folder not found in metadata");
const QString kOrigFolderRecycled = QStringLiteral("orig folder has been recycled");
const QString kDestFolderExists = QStringLiteral("dest folder exists");
const QString kCachingExpired = QStringLiteral("caching data expired or not set");

QString Number(std::int64_t value)
{
    return QString::number(value);
}

QString RowClause(const PeltaRecSyncRequest& request)
{
    return QStringLiteral(" where rowid=") + Number(request.rowid);
}

// The row waits for its turn: said in the log, and its retry put off.
bool RowWaits(PeltaSync& sync, PeltaRecSyncRequest& request, const QString& reason)
{
    PeltaSync::Log(QStringLiteral("PeltaSync:") + XSYNCName(request.action) + QLatin1Char(':') + reason +
                       QLatin1Char(':') + request.path,
                   LogSync);
    sync.IncRequestErrCount(request);
    return true;
}

// Counts the file moves still to go to the service whose column (path: the
// new name, path2: the old one) is path.
QString OpenFileMovesSql(const char* column, const QString& path)
{
    return QStringLiteral("select count(*) from sync_request where ") + QLatin1String(column) + QLatin1Char('=') +
           PeltaRec::Literal(path) + QStringLiteral(" and commit_time is null and status<10 and action=") +
           Number(XSYNCFileMove);
}

// The rowid that a snapshot name "_<key>_<rowid>" (or its note or temporary
// copy) carries; -1 for any other name of the key, 0 for the core's copy.
int SnapshotRowid(const QString& name, const QString& key)
{
    const QString prefix = QLatin1Char('_') + key;
    if (!name.startsWith(prefix))
        return -1;
    const QString rest = name.mid(prefix.size());
    if (rest.isEmpty())
        return 0;
    if (!rest.startsWith(QLatin1Char('_')))
        return -1;
    qsizetype end = 1;
    while (end < rest.size() && rest.at(end).isDigit())
        ++end;
    bool ok = false;
    const int rowid = rest.mid(1, end - 1).toInt(&ok);
    return ok && rowid > 0 ? rowid : -1;
}

// Counts the adds of the deleted item (uploads for a file) that were queued
// before the deletion and are still open.
QString AddOpenBeforeSql(const PeltaRecSyncRequest& deletion)
{
    const QString adds = deletion.action == XSYNCFolderDel
                             ? QStringLiteral("action=") + Number(XSYNCFolderAdd)
                             : QStringLiteral("(action=") + Number(XSYNCFileAdd) + QStringLiteral(" or action=") +
                                   Number(XSYNCFileMod) + QLatin1Char(')');
    return QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(deletion.path) +
           QStringLiteral(" and commit_time is null and status<10 and rowid<") + Number(deletion.rowid) +
           QStringLiteral(" and ") + adds;
}

// Whether a folder's row of the action, not ended, whose name in column
// ("path", or for a move "path2" where it was) is path or a folder above
// it, meets the condition too.
QString FolderRowWhereSql(int action, const QString& column, const QString& path, const QString& condition)
{
    const QString literal = PeltaRec::Literal(path);
    return QStringLiteral("select count(*) from sync_request where action=") + Number(action) +
           QStringLiteral(" and status<10 and (") + column + QLatin1Char('=') + literal +
           QStringLiteral(" or substr(") + literal + QStringLiteral(", 1, length(") + column +
           QStringLiteral(") + 1)=") + column + QStringLiteral(" || ") + PeltaRec::Literal(kRoot) +
           QStringLiteral(") and ") + condition;
}

bool FolderRowWhere(PeltaDb& db, int action, const QString& column, const QString& path, const QString& condition)
{
    return db.NewStatement()->QueryDouble(FolderRowWhereSql(action, column, path, condition)) > 0;
}

QString FolderMoveWhereSql(const QString& column, const QString& path, const QString& condition)
{
    return FolderRowWhereSql(XSYNCFolderMove, column, path, condition);
}

bool FolderMoveWhere(PeltaDb& db, const QString& column, const QString& path, const QString& condition)
{
    return FolderRowWhere(db, XSYNCFolderMove, column, path, condition);
}

// A folder's move still open, queued before the row beforeRowid (any: 0),
// that brings the row's item (at path, or below it) to its name: the
// service has the item there only once that move is done.
QString FolderMoveOpenSql(const QString& path, int beforeRowid)
{
    const QString before = beforeRowid > 0 ? QStringLiteral(" and rowid<") + Number(beforeRowid) : QString();
    return FolderMoveWhereSql(QStringLiteral("path"), path, QStringLiteral("commit_time is null") + before);
}

// A folder's move or deletion still open, queued before the row
// beforeRowid, that takes the service's folder away from the row's name
// (path, or a folder above it). The row was queued after it, so its item is
// a new one made here under the old name; until the move or deletion is
// done the service still has the old folder there, and the row would land
// in it - to go along with the moved folder, or to make the deleted one
// look kept, with its old content, once the row is done.
QString FolderLeavesNameSql(const QString& path, int beforeRowid)
{
    const QString condition = QStringLiteral("commit_time is null and rowid<") + Number(beforeRowid);
    return QStringLiteral("select (") +
           FolderRowWhereSql(XSYNCFolderMove, QStringLiteral("path2"), path, condition) + QStringLiteral(") + (") +
           FolderRowWhereSql(XSYNCFolderDel, QStringLiteral("path"), path, condition) + QLatin1Char(')');
}

// Gives an open row new names: its item's (path, key) and, for a move, the
// old name (path2); the options sent to the service name the same. A key
// the row holds from a registration whose commit went unanswered was
// registered under the old names: committed again, it would carry the
// change out there (make a folder anew under a name another computer moved
// it away from). The row registers again under its new names instead.
void WriteRowNames(PeltaDb& db, int rowid, int action, const QString& path, const QString& key,
                   const QString& path2, const QString& optText)
{
    const bool move = action == XSYNCFileMove || action == XSYNCFolderMove;
    XMap opt = PeltaJSON::ParseToMap(optText);
    opt[move ? QStringLiteral("my_base64_dest_full_path_name") : QStringLiteral("my_base64_full_path_name")] =
        PathToBase64Url(path);
    if (move)
        opt[QStringLiteral("my_base64_orig_full_path_name")] = PathToBase64Url(path2);
    db.Exec(QStringLiteral("update sync_request set path=") + PeltaRec::Literal(path) + QStringLiteral(", key=") +
            PeltaRec::Literal(key) + QStringLiteral(", path2=") +
            (move ? PeltaRec::Literal(path2) : QStringLiteral("path2")) + QStringLiteral(", opt=") +
            PeltaRec::Literal(PeltaJSON::MapToJson(opt)) + QStringLiteral(", sync_journal_key=case when status=") +
            Number(PeltaSync::RequestCommit) + QStringLiteral(" then null else sync_journal_key end") +
            QStringLiteral(", status=case when status=") + Number(PeltaSync::RequestCommit) + QStringLiteral(" then ") +
            Number(PeltaSync::RequestRegister) + QStringLiteral(" else status end where rowid=") + Number(rowid));
}

// A file that moved on here before its refused move went up: the later
// move from its name here (the refused move's new name after the folders'
// moves made here since), not registered yet, starts where the service still
// has the file - at the refused move's old name - instead. False when there
// is no such move. Throws like the store.
bool LaterMoveStartsAtOldName(PeltaDb& db, const PeltaRecSyncRequest& refused, const QString& from)
{
    if (refused.rowid <= 0)
        return false;
    auto statement = db.NewStatement();
    if (db.QueryWith(QStringLiteral("select rowid, path, key, opt from sync_request where path2=") +
                         PeltaRec::Literal(from) + QStringLiteral(" and action=") + Number(XSYNCFileMove) +
                         QStringLiteral(" and commit_time is null and status=") + Number(PeltaSync::RequestRegister) +
                         QStringLiteral(" and rowid>") + Number(refused.rowid) +
                         QStringLiteral(" order by rowid limit 1"),
                     *statement) <= 0 ||
        !statement->FetchRow())
        return false;
    const int rowid = db.GetColumnInt(QStringLiteral("rowid"), *statement);
    const QString path = db.ColumnText(QStringLiteral("path"), *statement);
    const QString key = db.ColumnText(QStringLiteral("key"), *statement);
    const QString opt = db.ColumnText(QStringLiteral("opt"), *statement);
    statement.reset();
    PeltaSync::Log(QStringLiteral("PeltaSync:HandleJournalError:move refused, the file's next move starts at the "
                                  "old name:") +
                       refused.path2 + QLatin1Char(',') + path,
                   LogSync);
    WriteRowNames(db, rowid, XSYNCFileMove, path, key, refused.path2, opt);
    return true;
}

// Writes the version into the opt of every open row the condition selects;
// returns how many. Throws like the store.
// The rows take the version, and the service's time of it where known (an
// upload's landing: the time it sent); a time they kept goes otherwise.
int SetVersionOfOpenRows(PeltaDb& db, const QString& condition, const QString& version,
                         const QString& time = QString())
{
    std::vector<std::pair<int, QString>> rows;
    {
        const auto statement = db.NewStatement();
        if (db.QueryWith(QStringLiteral("select rowid, opt from sync_request where (") + condition +
                             QStringLiteral(") and commit_time is null and status<10"),
                         *statement) <= 0)
            return 0;
        while (statement->FetchRow())
            rows.emplace_back(db.GetColumnInt(QStringLiteral("rowid"), *statement),
                              db.ColumnText(QStringLiteral("opt"), *statement));
    }
    for (auto& [rowid, text] : rows) {
        XMap opt = PeltaJSON::ParseToMap(text);
        opt[QStringLiteral("version")] = version;
        if (time.isEmpty())
            opt.erase(QString::fromLatin1(RequestOptions::KnownTime));
        else
            opt[QString::fromLatin1(RequestOptions::KnownTime)] = time;
        db.Exec(QStringLiteral("update sync_request set opt=") + PeltaRec::Literal(PeltaJSON::MapToJson(opt)) +
                QStringLiteral(" where rowid=") + QString::number(rowid));
    }
    return int(rows.size());
}

}  // namespace

bool PeltaSync::IsUploadAction(int action)
{
    return action == XSYNCFileAdd || action == XSYNCFileMod;
}

// ---- Taking and saving rows ---------------------------------------------------

bool PeltaSync::GetNextRequest(PeltaRecSyncRequest& request)
{
    // Fields that the row does not hold (version, the service's message)
    // never carry over from the row handled before.
    request.Clear();
    bool taken = false;
    Guarded("PeltaSync::GetNextRequest", [&] { taken = db_->GetNextRequest(request, 2); });
    return taken;
}

bool PeltaSync::SaveRequestStatus(PeltaRecSyncRequest& request)
{
    const QString head = QStringLiteral("update sync_request set status=") + Number(request.status) +
                         QStringLiteral(", update_time=CURRENT_TIMESTAMP");
    switch (request.status) {
    case RequestNoJournal:
        db_->Exec(head +
                  QStringLiteral(", sync_journal_key='', sync_journal_key_checksum='', sync_journal_key_expire=''") +
                  RowClause(request));
        break;
    case RequestRegister:
        db_->Exec(head + QStringLiteral(", sync_journal_key=") + PeltaRec::Literal(request.sync_journal_key) +
                  QStringLiteral(", sync_journal_key_checksum=") +
                  PeltaRec::Literal(request.sync_journal_key_checksum) + QStringLiteral(", sync_journal_key_expire=") +
                  PeltaRec::Literal(Number(request.sync_journal_key_expire)) + RowClause(request));
        break;
    case RequestCommitted: {
        // Marked before the record shows the version: a replay that finds
        // the version then knows the file went up after its pull began. A
        // file moved here puts this side's content at its new name just as
        // an upload does. A folder made here or moved here likewise puts
        // this side's folder at its name - unless the service answered that
        // it has the folder already: nothing of this side's landed then, and
        // a folder moved there below it is not one made here since.
        if (IsUploadAction(request.action) || request.action == XSYNCFileMove)
            flight_.Landed().Landed(request.path, request.version);
        else if (request.action == XSYNCFolderMove ||
                 (request.action == XSYNCFolderAdd && request.serverMsg != kFolderExists))
            flight_.Landed().FolderLanded(request.path);
        db_->Exec(head + QStringLiteral(", commit_time=CURRENT_TIMESTAMP") + RowClause(request));
        SetIcon(request.path, XICOSync);
        // An empty version would read as "never synchronised" and let a
        // later walk replace the local file: only a real one is stored.
        // A move gives the file a version of its own too: a later deletion
        // is meant for that one.
        const int kind = IsUploadAction(request.action) || request.action == XSYNCFileMove ? XFSFile
                         : request.action == XSYNCFolderAdd                               ? XFSFolder
                                                                                          : XFSNone;
        const bool storesVersion = kind != XFSNone && !request.version.isEmpty() && RecordKey::IsValid(request.key);
        if (kind == XFSFile && storesVersion && request.rowid > 0) {
            // The write tells whether rows queued after this one wait for
            // the version; only then are they read.
            if (StoreVersionCountingLater(request))
                PassVersionToDeletions(request, request.version);
        } else {
            if (storesVersion)
                db_->RecUpdateFields(request.key, kind, XMap{{QStringLiteral("version"), request.version}});
            if (kind == XFSFile)
                PassVersionToDeletions(request, request.version);
        }
        if (request.action == XSYNCFolderMove)
            RowsFollowFolderMove(request);
        break;
    }
    case RequestTransfer:
    case RequestTransferAlt:
    case RequestFetched:
    case RequestFetchDone:
        db_->Exec(head + RowClause(request));
        break;
    default:
        break;
    }
    return true;
}

bool PeltaSync::IncRequestErrCount(PeltaRecSyncRequest& request)
{
    ++request.err_count;
    if (request.rowid != 0)
        db_->Exec(QStringLiteral("update sync_request set err_count=err_count+1, update_time=CURRENT_TIMESTAMP") +
                  RowClause(request));
    return true;
}

bool PeltaSync::CancelRequest(PeltaRecSyncRequest& request)
{
    if (request.rowid == 0)
        return true;
    db_->Exec(QStringLiteral("update sync_request set status=") + Number(RequestCancelled) +
              QStringLiteral(", update_time=CURRENT_TIMESTAMP") + RowClause(request));
    Log(QStringLiteral("PeltaSync:CancelRequest(id=") + Number(request.rowid) + QStringLiteral("):") +
            XSYNCName(request.action) + QLatin1Char(':') + request.path,
        LogSync);
    if (IsUploadAction(request.action))
        RemoveUploadSnapshot(request);
    else if (request.action == XSYNCFileGet)
        RemoveUnresumedDownload(request);
    return true;
}

void PeltaSync::EndUploadsOfPath(const QString& path)
{
    std::vector<PeltaRecSyncRequest> rows;
    Guarded("PeltaSync::EndUploadsOfPath", [&] {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select rowid, key, action from sync_request where path=") +
                               PeltaRec::Literal(path) +
                               QStringLiteral(" and commit_time is null and status<10 and (action=") +
                               Number(XSYNCFileAdd) + QStringLiteral(" or action=") + Number(XSYNCFileMod) +
                               QLatin1Char(')'),
                           *statement) <= 0)
            return;
        while (statement->FetchRow()) {
            PeltaRecSyncRequest row;
            row.rowid = db_->GetColumnInt(QStringLiteral("rowid"), *statement);
            row.key = db_->GetColumnText(QStringLiteral("key"), *statement);
            row.action = db_->GetColumnInt(QStringLiteral("action"), *statement);
            row.path = path;
            rows.push_back(row);
        }
    });
    for (PeltaRecSyncRequest& row : rows)
        CancelRequest(row);
}

bool PeltaSync::RowOpen(const PeltaRecSyncRequest& request)
{
    if (request.rowid == 0)
        return true;
    bool open = true;
    Guarded("PeltaSync::RowOpen", [&] {
        open = db_->NewStatement()->QueryDouble(QStringLiteral("select count(*) from sync_request") +
                                                RowClause(request) +
                                                QStringLiteral(" and commit_time is null and status<10")) > 0;
    });
    return open;
}

// One statement for what the checks of an upload's registration ask of the
// store (UploadChecks); nothing when the store failed, and the checks then
// ask it one by one.
std::optional<PeltaSync::UploadChecks> PeltaSync::ReadUploadChecks(const PeltaRecSyncRequest& request)
{
    if ((!IsUploadAction(request.action) && request.action != XSYNCFolderAdd) || request.rowid <= 0)
        return std::nullopt;
    const QString literal = PeltaRec::Literal(request.path);
    RecordWithCounts read(request.path);
    QString folderMoves = FolderMoveOpenSql(request.path, 0);
    if (!request.path2.isEmpty())
        folderMoves = QStringLiteral("select (") + folderMoves + QStringLiteral(") + (") +
                      FolderMoveOpenSql(request.path2, 0) + QLatin1Char(')');
    const int folderMoveOnto = read.AddCount(folderMoves);
    const int folderMoveOntoBefore = read.AddCount(FolderMoveOpenSql(request.path, request.rowid));
    QString leaves = FolderLeavesNameSql(request.path, request.rowid);
    if (!request.path2.isEmpty())
        leaves = QStringLiteral("select (") + leaves + QStringLiteral(") + (") +
                 FolderLeavesNameSql(request.path2, request.rowid) + QLatin1Char(')');
    const int folderLeavesName = read.AddCount(leaves);
    const int fileMoveOntoBefore =
        read.AddCount(OpenFileMovesSql("path", request.path) + QStringLiteral(" and rowid<") + Number(request.rowid));
    const int fileMoveAwayAfter =
        read.AddCount(OpenFileMovesSql("path2", request.path) + QStringLiteral(" and rowid>") + Number(request.rowid));
    const int downloadOpen = read.AddCount(QStringLiteral("select count(*) from sync_request where path=") + literal +
                                           QStringLiteral(" and commit_time is null and status<=7 and action=") +
                                           Number(XSYNCFileGet));
    const int folderRecord =
        read.AddCount(QStringLiteral("select count(*) from vfs_sync_folder where path=") + literal);
    const int folderAddLanded =
        request.action == XSYNCFolderAdd
            ? read.AddCount(QStringLiteral("select count(*) from sync_request where action=") +
                            Number(XSYNCFolderAdd) + QStringLiteral(" and path=") + literal +
                            QStringLiteral(" and status=") + Number(RequestCommitted) + QStringLiteral(" and rowid<") +
                            Number(request.rowid))
            : -1;
    bool ok = false;
    Guarded("PeltaSync::ReadUploadChecks", [&] { ok = read.Read(*db_); });
    if (!ok)
        return std::nullopt;
    UploadChecks checks;
    checks.file = read.Record();
    checks.folderRecord = read.CountAt(folderRecord) > 0;
    checks.folderMoveOnto = read.CountAt(folderMoveOnto) > 0;
    checks.folderMoveOntoBefore = read.CountAt(folderMoveOntoBefore) > 0;
    checks.folderLeavesName = read.CountAt(folderLeavesName) > 0;
    checks.fileMoveOntoBefore = read.CountAt(fileMoveOntoBefore) > 0;
    checks.fileMoveAwayAfter = read.CountAt(fileMoveAwayAfter) > 0;
    checks.downloadOpen = read.CountAt(downloadOpen) > 0;
    checks.folderAddLanded = read.CountAt(folderAddLanded) > 0;
    return checks;
}

// Whether the open row names other items than the request taken from it:
// renamed meanwhile (a folder's move took it along), a refusal of the old
// names says nothing about the new ones.
bool PeltaSync::RowRenamedMeanwhile(const PeltaRecSyncRequest& request)
{
    const bool renamed = RowRenamed(request);
    if (renamed)
        Log(QStringLiteral("PeltaSync:") + XSYNCName(request.action) +
                QStringLiteral(":refused under names the row no longer has, goes again:") + request.path,
            LogSync);
    return renamed;
}

bool PeltaSync::RowRenamed(const PeltaRecSyncRequest& request)
{
    if (request.rowid <= 0)
        return false;
    bool renamed = false;
    Guarded("PeltaSync::RowRenamedMeanwhile", [&] {
        renamed = db_->NewStatement()->QueryDouble(
                      QStringLiteral("select count(*) from sync_request") + RowClause(request) +
                      QStringLiteral(" and (path<>") + PeltaRec::Literal(request.path) +
                      QStringLiteral(" or ifnull(path2, '')<>") + PeltaRec::Literal(request.path2) +
                      QStringLiteral(") and commit_time is null and status<10")) > 0;
    });
    return renamed;
}

bool PeltaSync::ResetRequest(PeltaRecSyncRequest& request)
{
    db_->Exec(QStringLiteral("update sync_request set err_count=") + Number(request.err_count) +
              QStringLiteral(", opt=") + PeltaRec::Literal(request.opt) + QStringLiteral(", action=") +
              Number(request.action) + QStringLiteral(", status=") + Number(request.status) +
              QStringLiteral(", update_time=CURRENT_TIMESTAMP") + RowClause(request));
    return true;
}

// The journal key (the registration's status write) and the transfer
// status (the row's rewrite, with the options that describe the snapshot)
// as one update, made only while the row is open: read, decision and write
// in one statement.
bool PeltaSync::StoreJournalForTransfer(PeltaRecSyncRequest& request, std::optional<RegisteredNow>& now)
{
    now.reset();
    const QString record = QStringLiteral(" from vfs_sync_file where path=") + PeltaRec::Literal(request.path) +
                           QStringLiteral(" limit 1)");
    bool open = true;
    const QString sql =
        QStringLiteral("update sync_request set status=") + Number(RequestTransfer) +
        QStringLiteral(", update_time=CURRENT_TIMESTAMP, sync_journal_key=") +
        PeltaRec::Literal(request.sync_journal_key) + QStringLiteral(", sync_journal_key_checksum=") +
        PeltaRec::Literal(request.sync_journal_key_checksum) + QStringLiteral(", sync_journal_key_expire=") +
        PeltaRec::Literal(Number(request.sync_journal_key_expire)) + QStringLiteral(", err_count=") +
        Number(request.err_count) + QStringLiteral(", opt=") + PeltaRec::Literal(request.opt) +
        QStringLiteral(", action=") + Number(request.action) + RowClause(request) +
        QStringLiteral(" and commit_time is null and status<10 returning (select key") + record +
        QStringLiteral(", (select version") + record;
    Guarded("PeltaSync::StoreJournalForTransfer", [&] {
        bool written = false;
        const bool ran = db_->ExecReturning(sql, [&](Lithos::SQLiteStatement& row) {
            written = true;
            RegisteredNow read;
            read.key = row.GetColumnString16(0);
            read.recorded = !read.key.isNull();
            read.version = row.GetColumnString16(1);
            now = read;
        });
        if (ran)
            open = written;
    });
    if (open)
        request.status = RequestTransfer;
    return open;
}

bool PeltaSync::RegisterAgain(PeltaRecSyncRequest& request)
{
    request.status = RequestRegister;
    request.sync_journal_key.clear();
    request.sync_journal_key_checksum.clear();
    request.sync_journal_key_expire = 0;
    SaveRequestStatus(request);
    // The registration takes a fresh snapshot; the old one goes now, as
    // the row may yet be replaced by a newer change before it runs again.
    if (IsUploadAction(request.action) && RecordKey::IsValid(request.key))
        UploadSnapshot::Remove(SyncFolder(), SnapshotOf(request));
    return true;
}

// ---- Snapshots -------------------------------------------------------------------

QString PeltaSync::SnapshotOf(const PeltaRecSyncRequest& request) const
{
    return UploadSnapshot::PathOf(CacheDir(), request.key, request.rowid);
}

bool PeltaSync::TakeUploadSnapshot(const PeltaRecSyncRequest& request, PeltaRecVfsSyncFile& copy)
{
    const auto folders = Folders();
    const QString source = Full(*folders, Relative(*folders, request.path, QStringLiteral("PeltaSync::Snapshot")));
    if (source.isEmpty() || !RecordKey::IsValid(request.key) || !EnsureCacheDir())
        return false;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    int error = 0;
    if (!UploadSnapshot::Take(folders->SyncFolder(), source,
                              UploadSnapshot::PendingPathOf(folders->CacheDir(), request.key),
                              UploadSnapshot::PathOf(folders->CacheDir(), request.key, request.rowid), size, mtime,
                              error)) {
        Log(QStringLiteral("PeltaSync:Snapshot:Err:") + request.path + QLatin1Char(':') + LocalItem::ErrorText(error) +
                QLatin1Char('(') + Number(error) + QLatin1Char(')'),
            LogGeneral);
        return false;
    }
    copy.size = size;
    copy.mtime = static_cast<std::int32_t>(mtime);
    return true;
}

void PeltaSync::RemoveStaleSnapshots(const SyncFolders& folders, const QString& key)
{
    // The cache folder is looked at first, so the rows are asked about only
    // when the key has a snapshot at all.
    int error = 0;
    const FileDescriptor folder = LocalItem::OpenFolder(folders.SyncFolder(), folders.CacheDir(), error);
    if (!folder.IsOpen())
        return;
    const int fd = ::dup(folder.Get());
    DIR* const listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::vector<std::pair<QString, int>> found;
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QString::fromUtf8(entry->d_name);
        const int rowid = SnapshotRowid(name, key);
        if (rowid >= 0)
            found.emplace_back(name, rowid);
    }
    ::closedir(listing);
    if (found.empty())
        return;

    std::set<int> open;
    const bool listed = Guarded("PeltaSync::RemoveStaleSnapshots", [&] {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select rowid from sync_request where key=") + PeltaRec::Literal(key) +
                               QStringLiteral(" and commit_time is null and status<10"),
                           *statement) <= 0)
            return;
        while (statement->FetchRow())
            open.insert(db_->GetColumnInt(QStringLiteral("rowid"), *statement));
    });
    if (!listed)
        return;
    for (const auto& [name, rowid] : found) {
        if (rowid == 0 || open.count(rowid) == 0)
            LocalItem::RemoveFile(folders.SyncFolder(), folders.CacheDir() + QLatin1Char('/') + name, error);
    }
}

void PeltaSync::RemoveUploadSnapshot(const PeltaRecSyncRequest& request)
{
    if (!RecordKey::IsValid(request.key))
        return;
    UploadSnapshot::Remove(SyncFolder(), SnapshotOf(request));
    DropUnclaimedLockedCopy(request.path, request.key, request.rowid);
}

// What the row's transfers fetched is resumed only by an open download row
// of its path; with none left, nothing would ever place or remove it.
void PeltaSync::RemoveUnresumedDownload(const PeltaRecSyncRequest& request)
{
    if (!RecordKey::IsValid(request.key) || RequestOpen(request.path, XSYNCFileGet, request.rowid))
        return;
    DownloadParts::Remove(SyncFolder(), DownloadTarget(request.key));
}

void PeltaSync::DropUnclaimedLockedCopy(const QString& path, const QString& key, int excludeRowid)
{
    if (!RecordKey::IsValid(key))
        return;
    // Without a copy there is nothing to drop, and the rows are not asked.
    const QString root = SyncFolder();
    const QString copy = UploadSnapshot::PendingPathOf(CacheDir(), key);
    const bool none = LocalItem::Stat(root, copy).kind == LocalKind::Missing &&
                      LocalItem::Stat(root, UploadSnapshot::NoteOf(copy)).kind == LocalKind::Missing;
    if (none || UploadRowOpen(path, excludeRowid))
        return;
    UploadSnapshot::Remove(root, copy);
}

bool PeltaSync::RequestOpen(const QString& path, int action, int excludeRowid)
{
    bool open = true;
    Guarded("PeltaSync::RequestOpen", [&] { open = db_->RequestPending(path, action, excludeRowid); });
    return open;
}

bool PeltaSync::UploadRowOpen(const QString& path, int excludeRowid)
{
    bool open = false;
    Guarded("PeltaSync::UploadRowOpen", [&] {
        QString sql = UploadRowOpenSql(path);
        if (excludeRowid > 0)
            sql += QStringLiteral(" and rowid<>") + Number(excludeRowid);
        open = db_->NewStatement()->QueryDouble(sql) > 0;
    });
    return open;
}

QString PeltaSync::UploadRowOpenSql(const QString& path)
{
    return QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(path) +
           QStringLiteral(" and commit_time is null and status<10 and (action=") + Number(XSYNCFileAdd) +
           QStringLiteral(" or action=") + Number(XSYNCFileMod) + QLatin1Char(')');
}

QString PeltaSync::AddRowOpenSql(const QString& path)
{
    return QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(path) +
           QStringLiteral(" and commit_time is null and status<10 and action=") + Number(XSYNCFileAdd);
}

QString PeltaSync::DownloadOpenSql(const QString& path)
{
    return QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(path) +
           QStringLiteral(" and commit_time is null and status<=7 and action=") + Number(XSYNCFileGet);
}

QString PeltaSync::DownloadRowsSql(const QString& path)
{
    return DownloadRowsSqlAt(PeltaRec::Literal(path));
}

QString PeltaSync::DownloadRowsSqlAt(const QString& pathSql)
{
    return QStringLiteral("select count(*) from sync_request where sync_request.path=") + pathSql +
           QStringLiteral(" and commit_time is null and status<10 and action=") + Number(XSYNCFileGet);
}

QString PeltaSync::LocalContentOpenSql(const QString& path)
{
    return LocalContentOpenSqlAt(PeltaRec::Literal(path));
}

QString PeltaSync::LocalContentOpenSqlAt(const QString& pathSql)
{
    // An upload row of the path, or a file's move onto it, open.
    return QStringLiteral("select count(*) from sync_request where sync_request.path=") + pathSql +
           QStringLiteral(" and commit_time is null and status<10 and action in (") + Number(XSYNCFileAdd) +
           QStringLiteral(", ") + Number(XSYNCFileMod) + QStringLiteral(", ") + Number(XSYNCFileMove) +
           QLatin1Char(')');
}

QString PeltaSync::FolderMovedHereOpenSql(const QString& path)
{
    return FolderMoveOpenSql(path, 0);
}

bool PeltaSync::LocalContentOpen(const QString& path)
{
    bool open = true;
    Guarded("PeltaSync::LocalContentOpen",
            [&] { open = db_->NewStatement()->QueryDouble(LocalContentOpenSql(path)) > 0; });
    return open;
}

QStringList PeltaSync::LocalContentOpenOf(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    QStringList literals;
    for (const QString& path : paths)
        literals << PeltaRec::Literal(path);
    QStringList open;
    bool failed = false;
    const bool read = Guarded("PeltaSync::LocalContentOpen", [&] {
        const auto statement = db_->NewStatement();
        const int found = db_->QueryWith(QStringLiteral("select distinct path from sync_request where path in (") +
                               literals.join(QStringLiteral(", ")) +
                               QStringLiteral(") and commit_time is null and status<10 and action in (") +
                               Number(XSYNCFileAdd) + QStringLiteral(", ") + Number(XSYNCFileMod) +
                               QStringLiteral(", ") + Number(XSYNCFileMove) + QLatin1Char(')'),
                           *statement);
        failed = found < 0;
        while (found > 0 && statement->FetchRow())
            open << db_->ColumnText(QStringLiteral("path"), *statement);
    });
    return read && !failed ? open : paths;
}

QString PeltaSync::MovedAwayInVersionSql(const QString& path, const QString& version)
{
    if (version.isEmpty())
        return QStringLiteral("select 0");
    // The version the move kept, read as the request worker reads it; an
    // option text that is no JSON keeps none.
    return QStringLiteral("select count(*) from sync_request where path2=") + PeltaRec::Literal(path) +
           QStringLiteral(" and commit_time is null and status<10 and action=") + Number(XSYNCFileMove) +
           QStringLiteral(" and (case when json_valid(opt) then cast(json_extract(opt, '$.version') as text) end)=") +
           PeltaRec::Literal(version);
}

bool PeltaSync::ServiceFileWaitedEnough(int rowid) const
{
    const auto waited = serviceFileWaits_.find(rowid);
    return waited != serviceFileWaits_.end() && waited->second >= ServiceFileWaitLimit;
}

void PeltaSync::CountServiceFileWait(int rowid)
{
    ++serviceFileWaits_[rowid];
}

void PeltaSync::EndServiceFileWaits(int rowid)
{
    serviceFileWaits_.erase(rowid);
}

bool PeltaSync::RowWaitsForMoveAway(PeltaRecSyncRequest& request)
{
    if (request.rowid <= 0)
        return false;
    {
        const InFlight::View now = flight_.Look();
        if (!now.MovedAway(request.path) && (request.path2.isEmpty() || !now.MovedAway(request.path2)))
            return false;
    }
    return RowWaits(*this, request, QStringLiteral("moved away here, waits for the move to be taken in"));
}

bool PeltaSync::FolderMoveOntoOpen(const QString& path)
{
    bool open = true;
    Guarded("PeltaSync::FolderMoveOntoOpen", [&] {
        open = FolderMoveWhere(*db_, QStringLiteral("path"), path, QStringLiteral("commit_time is null"));
    });
    if (open)
        Log(QStringLiteral("PeltaSync:the folder's move onto it is not done on the service yet, waits:") + path,
            LogSync);
    return open;
}

QString PeltaSync::MoveOntoOpenSql(const QString& path)
{
    return OpenFileMovesSql("path", path);
}

bool PeltaSync::MoveOntoOpen(const QString& path, int beforeRowid)
{
    QString sql = OpenFileMovesSql("path", path);
    if (beforeRowid > 0)
        sql += QStringLiteral(" and rowid<") + Number(beforeRowid);
    bool open = true;
    Guarded("PeltaSync::MoveOntoOpen", [&] { open = db_->NewStatement()->QueryDouble(sql) > 0; });
    return open;
}

std::optional<QStringList> PeltaSync::FoldersMovedAway(int movesFrom)
{
    std::optional<QStringList> folders;
    Guarded("PeltaSync::FoldersMovedAway", [&] {
        const auto statement = db_->NewStatement();
        const int found = db_->QueryWith(
            QStringLiteral("select distinct path2 from sync_request where action=") + Number(XSYNCFolderMove) +
                QStringLiteral(" and status<10 and path2 is not null and (commit_time is null or rowid>=") +
                Number(movesFrom) + QLatin1Char(')'),
            *statement);
        if (found < 0)
            return;
        QStringList read;
        while (found > 0 && statement->FetchRow())
            read << db_->ColumnText(QStringLiteral("path2"), *statement);
        folders = read;
    });
    return folders;
}

bool PeltaSync::FolderMovedAwayHere(const QString& folder, int movesFrom)
{
    if (folder.isEmpty() || folder == kRoot)
        return false;
    if (flight_.Moves().MovedAway(folder) && !LocalFolderExists(folder))
        return true;
    bool moved = true;
    Guarded("PeltaSync::FolderMovedAwayHere", [&] {
        moved = FolderMoveWhere(*db_, QStringLiteral("path2"), folder,
                                QStringLiteral("(commit_time is null or rowid>=") + Number(movesFrom) +
                                    QLatin1Char(')'));
    });
    return moved;
}

// ---- The service's error messages -------------------------------------------------

bool PeltaSync::HandleJournalError(PeltaRecSyncRequest& request, const QString& message, JournalErrorEffect* effect)
{
    bool result = true;
    JournalErrorEffect done = JournalErrorEffect::None;
    if (!HandleCommonError(request, message, result, done)) {
        done = HandleActionError(request, message, result);
        request.serverMsg = message;
    }
    if (effect != nullptr)
        *effect = done;
    return result;
}

// The messages for every action; false when the message is none of them.
bool PeltaSync::HandleCommonError(PeltaRecSyncRequest& request, const QString& message, bool& result,
                                  JournalErrorEffect& effect)
{
    result = true;
    effect = JournalErrorEffect::None;
    if (message == kObjectPathError) {
        if (request.action == XSYNCFileMove) {
            effect = FileMoveRefused(request);
            return true;
        }
        if (request.action == XSYNCFolderMove) {
            effect = FolderMoveRefused(request);
            return true;
        }
        // An upload is the only copy of a change made here: the record
        // already holds the change's size and time, so an ended row would
        // let a later download take the file for unchanged and replace
        // it. It is counted and tried again instead.
        if (IsUploadAction(request.action))
            return true;
        CancelRequest(request);
        effect = JournalErrorEffect::Cancelled;
        return true;
    }
    if (message == kJournalExpired) {
        // The key may be spent by a commit of this upload whose answer was
        // lost: what the commit did is found out before the content goes
        // again under a new key, while the row still holds the spent one.
        if (IsUploadAction(request.action) && SettleUpload(request)) {
            result = false;
            effect = JournalErrorEffect::Settled;
            return true;
        }
        RegisterAgain(request);
        result = false;
        effect = JournalErrorEffect::Register;
        return true;
    }
    if (message == kQuotaFull || message == kQuotaError) {
        NotifyQuotaFull(message == kQuotaError);
        IncRequestErrCount(request);
        return true;
    }
    if (message == kAgentKeyNotMatch) {
        // The journal key belongs to the agent key the row was registered
        // with; only a new registration under the current one can commit.
        request.agent_key = Settings()->Get(QStringLiteral("agent_key"));
        if (request.rowid != 0)
            db_->Exec(QStringLiteral("update sync_request set agent_key=") + PeltaRec::Literal(request.agent_key) +
                      RowClause(request));
        RegisterAgain(request);
        effect = JournalErrorEffect::Register;
        return true;
    }
    return false;
}

// A folder gone here as well (the service moved or removed it, and so did
// the replay here) is not made again on the service; the row's next run
// finds its file gone.
bool PeltaSync::ParentToMakeOnService(const QString& parent)
{
    const QString full = ToLocalPath(parent);
    if (!full.isEmpty() && LocalItem::Stat(SyncFolder(), full).kind == LocalKind::Folder)
        return true;
    Log(QStringLiteral("PeltaSync:parent not exist:gone here too, not made on the service:") + parent, LogGeneral);
    return false;
}

// A row's parent that the service lacks may be one that another computer
// moved or removed, with the replay of that change still to come here: the
// journal is replayed past the refusal before the folder here is looked at.
// A refusal met outside a row (an immediate registration) takes the folder
// as it is here.
bool PeltaSync::ReplayCaughtUp(const PeltaRecSyncRequest& request)
{
    if (request.rowid == 0)
        return true;
    if (flight_.Barrier().WaitForReplay([this] { return AbortRaised(); }))
        return true;
    Log(QStringLiteral("PeltaSync:parent not exist:journal not replayed yet, tried again later:") + request.path,
        LogGeneral);
    return false;
}

// A deletion the service answers with "gone already" ends only when the
// service no longer lists the item: one it still lists (or that cannot be
// looked up now) is counted and deleted on a later try, or the deletion made
// here would never reach the service.
bool PeltaSync::StillOnService(PeltaRecSyncRequest& request, int kind)
{
    PeltaRecVfsSyncFile item;
    item.kind = kind;
    item.path = request.path;
    if (LookUpRemote(item) == Remote::Absent)
        return false;
    Log(QStringLiteral("PeltaSync:HandleJournalError:said gone, but not known gone on the service, tried again:") +
            request.path,
        LogSync);
    return true;
}

// The messages by action; a message that no row names leaves the row alone
// and counts (result true).
PeltaSync::JournalErrorEffect PeltaSync::HandleActionError(PeltaRecSyncRequest& request, const QString& message,
                                                           bool& result)
{
    result = true;
    switch (request.action) {
    case XSYNCFileAdd:
    case XSYNCFileMod:
        if (message == kParentNotExist) {
            const QString parent = ParentPath(request.path);
            if (ReplayCaughtUp(request) && ParentToMakeOnService(parent)) {
                FileAdd(parent, 0, false, false);
                SyncObjectNow(parent, XSYNCFolderAdd);
            }
            IncRequestErrCount(request);
        } else if (message == kFileNotExist) {
            SaveRequestStatus(request);
        }
        return JournalErrorEffect::None;
    case XSYNCFileDel:
        if (message == kFileRecycled || message == kFileNotFound) {
            if (StillOnService(request, XFSFile))
                return JournalErrorEffect::None;
            CancelRequest(request);
            return JournalErrorEffect::Cancelled;
        }
        return JournalErrorEffect::None;
    case XSYNCFileMove:
        if (message == kDestFileExists)
            return FileMoveRefused(request);
        // The new name's folder may be one that another computer moved,
        // with its replay here still to come: the replay takes the folder
        // here and the row along, and the row goes again under the names it
        // has then.
        if (message == kParentOfDestNotExist && !ReplayCaughtUp(request))
            return JournalErrorEffect::None;
        // The new name's folder is gone there (another computer deleted it)
        // while the service still has the file under the old name: the
        // user's move stands as under any other refusal, and the old name
        // goes there. Only added anew, the file stayed there under both.
        if (message == kParentOfDestNotExist)
            return FileMoveRefused(request);
        if (message == kOrigFileNotFound || message == kOrigFileRecycled)
            return MoveSourceGone(request, false);
        return JournalErrorEffect::None;
    case XSYNCFileGet:
        if (message == kFileNotFound) {
            // Often moved there, with the move's replay still to come: the
            // row stays open until the journal is replayed past the refusal,
            // so the move finds the service's change of the old name never
            // came here (a change here still to go up then stays based on
            // the version it was made from).
            if (FolderMoveOntoOpen(request.path) || !ReplayCaughtUp(request)) {
                IncRequestErrCount(request);
                return JournalErrorEffect::None;
            }
            // That replay may have taken the row along with a folder moved
            // there: the refusal was of the old name, and the row goes again
            // under the new one. Ended, it took the record of the old name
            // along, and a change here of the file, skipped while the row
            // was open, never went up.
            if (RowRenamedMeanwhile(request)) {
                IncRequestErrCount(request);
                return JournalErrorEffect::None;
            }
            CancelRequest(request);
            if (request.rowid != 0)
                ForgetFileGoneEverywhere(request.path);
            return JournalErrorEffect::Cancelled;
        }
        IncRequestErrCount(request);
        return JournalErrorEffect::None;
    case XSYNCFolderAdd:
        if (message == kFolderExists) {
            result = false;
            return JournalErrorEffect::Settled;
        }
        if (message == kParentNotExist)
            return FolderParentMissing(request, result);
        return JournalErrorEffect::None;
    case XSYNCFolderDel:
        if (message == kFolderRecycled || message == kFolderNotFound) {
            if (StillOnService(request, XFSFolder))
                return JournalErrorEffect::None;
            result = false;
            return JournalErrorEffect::Settled;
        }
        return JournalErrorEffect::None;
    case XSYNCFolderMove:
        if (message == kOrigFolderNotFound || message == kOrigFolderRecycled) {
            result = false;
            return MoveSourceGone(request, true);
        }
        if (message == kDestFolderExists)
            return FolderMoveRefused(request);
        if (message == kParentOfDestNotExist)
            return FolderMoveParentMissing(request);
        return JournalErrorEffect::None;
    default:
        if (message == kCachingExpired) {
            CancelRequest(request);
            result = false;
            return JournalErrorEffect::Cancelled;
        }
        return JournalErrorEffect::None;
    }
}

// A move whose source the service no longer has: the service holds nothing
// at the new path. The move row is cancelled first (an open row would keep
// the add from being queued), then the item's row is dropped, so that it is
// read again without a version and queued as a new item whose content
// reaches the service. The three are one step for a download of the path:
// between the move's row ended and the record dropped, the file here would
// match a record that describes the version of the old name, with nothing
// open to go up, and the download would replace it.
PeltaSync::JournalErrorEffect PeltaSync::MoveSourceGone(PeltaRecSyncRequest& request, bool folder)
{
    const LocalChangeLock addingAnew(flight_.LocalChanges());
    // A replayed folder move takes open rows along under the same lock: a
    // row it renamed after the refusal came was refused under names it no
    // longer has and goes again. Asked outside the lock, the move could land
    // between the question and the cancel, which then ended the moved row
    // and left its record to be taken for a deletion there.
    if (RowRenamedMeanwhile(request))
        return JournalErrorEffect::None;
    CancelRequest(request);
    AddAnew(request.path, folder);
    return JournalErrorEffect::Cancelled;
}

// A folder move whose new name's folder the service lacks. The folder may be
// one that another computer moved, with its replay here still to come: the
// row waits for the journal to be replayed past the refusal, and goes again
// under the names it has then. A folder still here is made on the service
// and the move goes again. One gone here too (another computer removed it,
// and the replay here took it with the unchanged content moved into it) can
// never take the move: the row ends, and the folder comes back here under
// the name the service still has, or the row would be refused for ever.
PeltaSync::JournalErrorEffect PeltaSync::FolderMoveParentMissing(PeltaRecSyncRequest& request)
{
    if (!ReplayCaughtUp(request))
        return JournalErrorEffect::None;
    const QString parent = ParentPath(request.path);
    if (ParentToMakeOnService(parent)) {
        FileAdd(parent, 0, false, false);
        SyncObjectNow(parent, XSYNCFolderAdd);
        return JournalErrorEffect::None;
    }
    {
        const LocalChangeLock ending(flight_.LocalChanges());
        if (RowRenamedMeanwhile(request))
            return JournalErrorEffect::None;
        CancelRequest(request);
    }
    const QString& oldPath = request.path2;
    if (oldPath.isEmpty() || oldPath == kRoot)
        return JournalErrorEffect::Cancelled;
    Log(QStringLiteral("PeltaSync:HandleJournalError:folder move refused, its new folder gone on both sides, the "
                       "service's folder comes back:") +
            oldPath,
        LogSync);
    KeepFolderHereAgain(oldPath);
    return JournalErrorEffect::Cancelled;
}

// The item's record is dropped, so that it is read again without a version
// and queued as a new item whose content reaches the service. Called under
// the local change lock, after the move's row ended.
void PeltaSync::AddAnew(const QString& path, bool folder)
{
    Log(QStringLiteral("PeltaSync:HandleJournalError:move refused, add anew:") + path, LogSync);
    Guarded("PeltaSync:HandleJournalError", [&] { db_->RecDelete(path, folder ? XFSFolder : XFSFile); });
    FileAdd(path, folder ? 1 : 0, false, true);
}

// A folder's move that the service refuses - outright, or because it holds
// a folder of its own at the new name (another computer made it meanwhile):
// the user's rename stands. The old name goes there as a deletion, which
// waits for the journal as any folder's deletion does and takes only the
// files this side knew there. The folder here joins what the service holds
// at the new name (nothing, after an outright refusal): a record below the
// new name that is not of an item the service holds there (the old folder's
// items, which came along) goes; the service's folder is then walked into it
// (a file both hold keeps both contents, the service's beside the local
// one), and what the folder holds here goes up as new. Only cancelling the
// move left the old folder there and its content under both names on both
// sides - or, refused outright, the folder here under a name the service
// never got, with records that claim the service's files there.
PeltaSync::JournalErrorEffect PeltaSync::FolderMoveRefused(PeltaRecSyncRequest& request)
{
    const QString& oldPath = request.path2;
    if (oldPath.isEmpty() || oldPath == kRoot || request.path == kRoot) {
        CancelRequest(request);
        return JournalErrorEffect::Cancelled;
    }
    // Read before anything changes: without a whole reading the row is
    // tried again later.
    ServiceSubtree service;
    if (!service.Read(*api_, request.path)) {
        Log(QStringLiteral("PeltaSync:HandleJournalError:the service's folder cannot be read, tried again:") +
                request.path,
            LogSync);
        return JournalErrorEffect::None;
    }
    {
        const LocalChangeLock joining(flight_.LocalChanges());
        CancelRequest(request);
        Log(QStringLiteral("PeltaSync:HandleJournalError:folder move refused, joins the new name there:") +
                oldPath + QLatin1Char(',') + request.path,
            LogSync);
        Guarded("PeltaSync:HandleJournalError", [&] {
            DeleteOldFolderName(request);
            ForgetRecordsNotOf(service, request.path);
        });
        FileAdd(request.path, 1, false, true);
    }
    QString timestamp;
    ResyncRemote(request.path, true, false, true, timestamp, 1);
    ResyncLocal(request.path, true, false);
    return JournalErrorEffect::Cancelled;
}

// The record to queue the deletion of an old name with that a refused move
// left on the service; none when the name is an item of its own here again.
std::optional<PeltaRecVfsSyncFile> PeltaSync::OldNameToDelete(const QString& oldPath, int kind, const QString& sn)
{
    PeltaRecVfsSyncFile stored;
    stored.kind = kind;
    stored.path = oldPath;
    if (db_->RecGet(stored) || stored.error ||
        LocalItem::Stat(SyncFolder(), ToLocalPath(oldPath)).kind != LocalKind::Missing)
        return std::nullopt;
    PeltaRecVfsSyncFile old;
    old.kind = kind;
    old.path = oldPath;
    old.key = RecordKey(oldPath);
    old.sn = sn;
    return old;
}

// The old name's deletion knows the files that came along from there: the
// records below the new name that still hold the old folder's versions.
void PeltaSync::DeleteOldFolderName(const PeltaRecSyncRequest& move)
{
    std::optional<PeltaRecVfsSyncFile> old = OldNameToDelete(move.path2, XFSFolder, move.sn);
    if (!old)
        return;
    XMap known{{FolderDeletionNote::Name, FolderDeletionNote::Of(*db_, move.path, move.path2)}};
    db_->AddSyncRequestTo(*old, XSYNCFolderDel, false, nullptr, known);
}

// The records at and below folder that describe no item the service holds
// there: the folder's own, every file whose version, size and time are not
// those of the service's file at its path, and every folder the service
// lacks. The items stay; read again without a record, they go up as new.
void PeltaSync::ForgetRecordsNotOf(const ServiceSubtree& service, const QString& folder)
{
    std::vector<std::pair<QString, int>> stale{{folder, XFSFolder}};
    {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select path, version, size, mtime from vfs_sync_file where") +
                               PathBelow(folder),
                           *statement) > 0) {
            while (statement->FetchRow()) {
                const QString path = db_->ColumnText(QStringLiteral("path"), *statement);
                if (!service.HoldsFile(path, db_->ColumnText(QStringLiteral("version"), *statement),
                                       statement->GetColumnInt64ByName("size"),
                                       db_->GetColumnInt(QStringLiteral("mtime"), *statement)))
                    stale.emplace_back(path, XFSFile);
            }
        }
    }
    {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select path from vfs_sync_folder where") + PathBelow(folder), *statement) >
            0) {
            while (statement->FetchRow()) {
                const QString path = db_->ColumnText(QStringLiteral("path"), *statement);
                if (!service.Folders().contains(path))
                    stale.emplace_back(path, XFSFolder);
            }
        }
    }
    for (const auto& [path, kind] : stale)
        db_->RecDelete(path, kind);
}

// A download the service no longer has, of a file that is not here
// either: its record describes nothing. Dropped, so that no later walk
// takes the missing file for a deletion here; should the journal move the
// file on the service later, the move fetches it under its new name.
void PeltaSync::ForgetFileGoneEverywhere(const QString& path)
{
    const auto folders = Folders();
    const QString full = Full(*folders, Relative(*folders, path, QStringLiteral("PeltaSync:HandleJournalError")));
    if (full.isEmpty() || LocalItem::Stat(folders->SyncFolder(), full).kind != LocalKind::Missing)
        return;
    Log(QStringLiteral("PeltaSync:HandleJournalError:neither here nor on the service, record dropped:") + path,
        LogSync);
    Guarded("PeltaSync:HandleJournalError", [&] { db_->RecDelete(path, XFSFile); });
}

// A file's move that the service refuses - outright, or because another
// file holds the new name there: the service keeps the old name and this
// side has only the new one. Taking the move for done would leave the old
// name on the service for good, and the record of the new name would claim
// another file's place. The rename is made there anew, as RefusedFileMove
// decides from what lies under the name here now (the refused name after the
// folders' moves made here since): the moved file goes up as a new file
// under its name here, which the service keeps beside another file at that
// name as a conflict copy, and the old name goes as a deletion in the version
// the move knew (only that version, see PeltaSync::RemovalChecks; not when the
// old name is an item here again). When the file went on here (moved again,
// deleted), whatever lies under the name now - the service's file fetched to
// the free name, say - is not the moved file and is not sent as it.
PeltaSync::JournalErrorEffect PeltaSync::FileMoveRefused(PeltaRecSyncRequest& request)
{
    const QString& oldPath = request.path2;
    if (oldPath.isEmpty() || oldPath == kRoot) {
        CancelRequest(request);
        return JournalErrorEffect::Cancelled;
    }
    // Judged and acted on in one hold: a change here to the name recorded in
    // between would be judged by facts it changed.
    LocalChangeLock judging(flight_.LocalChanges());
    RefusedFileMove::Facts facts;
    QString recordVersion;
    const QString here = ReadRefusedMoveFacts(request, facts, recordVersion);
    const RefusedFileMove::Outcome outcome = RefusedFileMove::Classify(facts);
    const JournalErrorEffect effect = ActOnRefusedMove(request, here, facts, outcome, recordVersion);
    judging.Release();
    if (RefusedFileMove::FetchesServiceFile(facts, outcome))
        FetchFileAtRefusedName(request);
    return effect;
}

// The facts of a refused file move; returns the name here. recordVersion is
// the version of the record under that name.
QString PeltaSync::ReadRefusedMoveFacts(const PeltaRecSyncRequest& request, RefusedFileMove::Facts& facts,
                                        QString& recordVersion)
{
    facts.renamedMeanwhile = RowRenamed(request);
    const QString here = NameHere(request.path, request.rowid);
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = here;
    const bool read = Guarded("PeltaSync:HandleJournalError", [&] {
        facts.recordedHere = db_->RecGet(record);
        if (request.rowid <= 0)
            return;
        const QString name = PeltaRec::Literal(here);
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select coalesce(max(action=") + Number(XSYNCFileMove) +
                               QStringLiteral(" and path2=") + name + QStringLiteral(" and status=") +
                               Number(RequestRegister) + QStringLiteral("), 0) as moved_on, coalesce(max(action=") +
                               Number(XSYNCFileDel) + QStringLiteral(" and path=") + name +
                               QStringLiteral("), 0) as deleted from sync_request where rowid>") +
                               Number(request.rowid) +
                               QStringLiteral(" and commit_time is null and status<10 and (path=") + name +
                               QStringLiteral(" or path2=") + name + QLatin1Char(')'),
                           *statement) > 0 &&
            statement->FetchRow()) {
            facts.movedOn = db_->GetColumnInt(QStringLiteral("moved_on"), *statement) != 0;
            facts.deletedAfter = db_->GetColumnInt(QStringLiteral("deleted"), *statement) != 0;
        }
    });
    facts.storeUnreadable = !read || record.error;
    recordVersion = record.version;
    const QString full = ToLocalPath(here);
    facts.here = full.isEmpty() ? LocalKind::Other : LocalItem::Stat(SyncFolder(), full).kind;
    return here;
}

PeltaSync::JournalErrorEffect PeltaSync::ActOnRefusedMove(PeltaRecSyncRequest& request, const QString& here,
                                                          const RefusedFileMove::Facts& facts,
                                                          RefusedFileMove::Outcome outcome,
                                                          const QString& recordVersion)
{
    using Outcome = RefusedFileMove::Outcome;
    const QString names = request.path2 + QLatin1Char(',') + here;
    switch (outcome) {
    case Outcome::GoAgain:
        if (facts.renamedMeanwhile)
            RowRenamedMeanwhile(request);
        else
            Log(QStringLiteral("PeltaSync:HandleJournalError:move refused, not judged now, tried again:") + names,
                LogSync);
        return JournalErrorEffect::None;
    case Outcome::MovedOn:
        CancelRequest(request);
        Guarded("PeltaSync:HandleJournalError", [&] { LaterMoveStartsAtOldName(*db_, request, here); });
        return JournalErrorEffect::Cancelled;
    case Outcome::DeletedHere:
        // A deletion of the new name queued after the move meant this file,
        // which never got there on the service: it knows no version of the
        // file the service holds there, which is kept and fetched.
        CancelRequest(request);
        Log(QStringLiteral("PeltaSync:HandleJournalError:move refused, new name gone here, old name deleted:") + names,
            LogSync);
        ForgetVersionOfDeletions(here, request.rowid);
        DeleteRefusedOldName(request, recordVersion);
        return JournalErrorEffect::Cancelled;
    case Outcome::AddHere:
        Log(QStringLiteral("PeltaSync:HandleJournalError:move refused, old name deleted, new name added:") + names,
            LogSync);
        CancelRequest(request);
        AddAnew(here, false);
        DeleteRefusedOldName(request, recordVersion);
        return JournalErrorEffect::Cancelled;
    case Outcome::GoneHere:
        // The file left the name here as well before the refusal came back
        // (moved on or deleted, the change not taken in yet): the record of
        // the name describes nothing of the service's there, and the change,
        // once taken in, finds no record and sends what it finds as new.
        CancelRequest(request);
        Log(QStringLiteral("PeltaSync:HandleJournalError:move refused, new name gone here, old name deleted:") + names,
            LogSync);
        Guarded("PeltaSync:HandleJournalError", [&] { db_->RecDelete(here, XFSFile); });
        DeleteRefusedOldName(request, recordVersion);
        return JournalErrorEffect::Cancelled;
    }
    return JournalErrorEffect::None;
}

// The old name of a refused file move goes from the service in the version
// the move knew (a row kept from before moves knew theirs: the version of
// the record under the new name then).
void PeltaSync::DeleteRefusedOldName(const PeltaRecSyncRequest& request, const QString& recordVersion)
{
    const QString version = KnownVersion(request).value_or(recordVersion);
    Guarded("PeltaSync:HandleJournalError", [&] {
        std::optional<PeltaRecVfsSyncFile> old = OldNameToDelete(request.path2, XFSFile, request.sn);
        if (!old)
            return;  // the old name is an item of its own here again
        old->version = version;
        DeleteStored(*old, 0);
        DeletionFollowsLaterFolderMoves(request, request.path2);
    });
}

// The file another computer put at a refused move's new name, which the
// moved file left again here: no record here stands for it, and its journal
// entry may have been taken in already (its download kept beside the moved
// file then), so nothing else would bring it here.
void PeltaSync::FetchFileAtRefusedName(const PeltaRecSyncRequest& refused)
{
    PeltaRecVfsSyncFile remote;
    remote.kind = XFSFile;
    remote.path = refused.path;
    if (LookUpRemote(remote) != Remote::Listed)
        return;
    Log(QStringLiteral("PeltaSync:HandleJournalError:move refused, the service's file at the new name is fetched:") +
            refused.path,
        LogSync);
    FetchKeptFile(remote, refused.rowid);
}

// A folder's move recorded here after the refused move, and queued before
// the old name's deletion (the two are recorded on different threads), takes
// the old name along on the service before the deletion comes: the deletion
// names it where that move takes it. One queued after the deletion moves the
// name itself when it lands (RowsFollowFolderMove). Throws like the store.
void PeltaSync::DeletionFollowsLaterFolderMoves(const PeltaRecSyncRequest& move, const QString& oldPath)
{
    auto statement = db_->NewStatement();
    if (db_->QueryWith(QStringLiteral("select rowid, opt from sync_request where path=") + PeltaRec::Literal(oldPath) +
                           QStringLiteral(" and action=") + Number(XSYNCFileDel) +
                           QStringLiteral(" and commit_time is null and status=") + Number(RequestRegister) +
                           QStringLiteral(" and rowid>") + Number(move.rowid) +
                           QStringLiteral(" order by rowid desc limit 1"),
                       *statement) <= 0 ||
        !statement->FetchRow())
        return;
    const int deletion = db_->GetColumnInt(QStringLiteral("rowid"), *statement);
    const QString opt = db_->ColumnText(QStringLiteral("opt"), *statement);
    statement.reset();
    const QString name = NameAfterFolderMoves(oldPath, move.rowid, deletion);
    if (name == oldPath)
        return;
    Log(QStringLiteral("PeltaSync:HandleJournalError:the old name's deletion follows the folder's move:") + oldPath +
            QLatin1Char(',') + name,
        LogSync);
    WriteRowNames(*db_, deletion, XSYNCFileDel, name, RecordKey(name), QString(), opt);
}

PeltaSync::JournalErrorEffect PeltaSync::FolderParentMissing(PeltaRecSyncRequest& request, bool& result)
{
    if (!ReplayCaughtUp(request)) {
        IncRequestErrCount(request);
        return JournalErrorEffect::None;
    }
    // The replay may have taken the row along with a folder moved there: the
    // refusal was of the old name, and the folder goes up under the new one.
    if (RowRenamedMeanwhile(request))
        return JournalErrorEffect::None;
    if (!LocalFolderExists(request.path)) {
        CancelRequest(request);
        result = false;
        return JournalErrorEffect::Cancelled;
    }
    const QString parent = ParentPath(request.path);
    FileAdd(parent, 0, false, false);
    if (SyncObjectNow(parent, XSYNCFolderAdd) && SyncObjectNow(request.path, XSYNCFolderAdd)) {
        CancelRequest(request);
        result = false;
        return JournalErrorEffect::Cancelled;
    }
    return JournalErrorEffect::None;
}

// ---- A commit the service calls expired or committed ------------------------------

bool PeltaSync::SettleFromService(PeltaRecSyncRequest& request)
{
    return IsUploadAction(request.action) ? SettleUpload(request) : SettleOther(request);
}

// The service holds this upload when its file has the size and modification
// time that the registration sent.
bool PeltaSync::SettleUpload(PeltaRecSyncRequest& request)
{
    // Nothing sent under a key can have landed; a row registered anew has
    // already been looked at.
    if (request.sync_journal_key.isEmpty())
        return false;
    XMap metadata;
    if (AskServiceFile(request, "SettleFromService", metadata) != CheckAnswer::Ok)
        return false;
    if (HoldsSent(request, metadata))
        return CommitSettled(request, Field(metadata, "version"));
    if (SettledByReplay(request))
        return true;
    Log(QStringLiteral("PeltaSync:SettleFromService:") + request.path +
            QStringLiteral(":not on the service, register again"),
        LogSync);
    return false;
}

// The commit may have landed beside the service's file as a copy, which
// only the journal's own entry names: the journal is replayed past this
// answer first, and the replay settles the row where it landed
// (SettleOwnLandings).
bool PeltaSync::SettledByReplay(PeltaRecSyncRequest& request)
{
    if (request.rowid <= 0)
        return false;
    if (!flight_.Barrier().WaitForReplay([this] { return AbortRaised(); }) || RowOpen(request))
        return false;
    Log(QStringLiteral("PeltaSync:SettleFromService:") + request.path +
            QStringLiteral(":settled by the journal's replay meanwhile"),
        LogSync);
    // As the replay left it: kept as a copy, the item keeps its version.
    request.version.clear();
    request.status = RequestCommitted;
    return true;
}

void PeltaSync::SettleOwnLandings(const std::vector<OwnLanding>& landings)
{
    // A commit whose answer came here is settled already; only the others
    // cost a read of the rows.
    std::vector<OwnLanding> unanswered;
    QStringList paths;
    for (const OwnLanding& landing : landings) {
        if (flight_.Landed().Carries(landing.landedPath, landing.version))
            continue;
        unanswered.push_back(landing);
        if (!paths.contains(landing.sentPath))
            paths.append(landing.sentPath);
    }
    if (paths.isEmpty())
        return;
    for (PeltaRecSyncRequest& row : OpenUploadRows(paths)) {
        // Only a row that holds a journal key can have sent anything.
        if (row.sync_journal_key.isEmpty())
            continue;
        const XMap sent = PeltaJSON::ParseToMap(row.opt);
        for (const OwnLanding& landing : unanswered) {
            if (landing.sentPath == row.path && Field(sent, "size") == Number(landing.size) &&
                Field(sent, "local_mtime") == Number(landing.mtime) && !LandingKnown(landing)) {
                SettleOwnLanding(row, landing);
                break;
            }
        }
    }
}

// A landing whose version the record of its name holds was answered (or
// fetched) here already: an open row of the same size and time is a later
// change of the file, kept with its size and time, still to be sent.
bool PeltaSync::LandingKnown(const OwnLanding& landing)
{
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = landing.landedPath;
    bool known = true;
    Guarded("PeltaSync::LandingKnown", [&] { known = db_->RecGet(stored) && stored.version == landing.version; });
    return known;
}

void PeltaSync::SettleOwnLanding(PeltaRecSyncRequest& row, const OwnLanding& landing)
{
    Log(QStringLiteral("PeltaSync:ResyncJournal:own upload whose answer was lost landed at ") + landing.landedPath +
            QStringLiteral(", settled:") + row.path,
        LogSync);
    if (landing.landedPath != row.path) {
        PlaceKeptCopy(row, landing.landedPath, landing.version);
        return;
    }
    if (!ClaimRow(row))
        return;
    CommitSettled(row, landing.version);
    // A change made here after the snapshot was left to the row.
    PeltaRecVfsSyncFile local;
    local.path = row.path;
    const XMap sent = PeltaJSON::ParseToMap(row.opt);
    if (GetLocalInfo(local) == InfoFound && local.kind == XFSFile &&
        (Field(sent, "size") != Number(local.size) || Field(sent, "local_mtime") != Number(local.mtime)))
        FileModify(row.path);
}

std::vector<PeltaRecSyncRequest> PeltaSync::OpenUploadRows(const QStringList& paths)
{
    std::vector<PeltaRecSyncRequest> rows;
    QStringList literals;
    for (const QString& path : paths)
        literals.append(PeltaRec::Literal(path));
    Guarded("PeltaSync::OpenUploadRows", [&] {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select rowid, key, path, sn, agent_key, action, opt, status, err_count, "
                                          "sync_journal_key from sync_request where path in (") +
                               literals.join(QLatin1Char(',')) + QStringLiteral(") and action in (") +
                               Number(XSYNCFileAdd) + QStringLiteral(", ") + Number(XSYNCFileMod) +
                               QStringLiteral(") and commit_time is null and status<10 order by rowid"),
                           *statement) <= 0)
            return;
        while (statement->FetchRow()) {
            PeltaRecSyncRequest row;
            row.rowid = db_->GetColumnInt(QStringLiteral("rowid"), *statement);
            row.key = db_->ColumnText(QStringLiteral("key"), *statement);
            row.path = db_->ColumnText(QStringLiteral("path"), *statement);
            row.sn = db_->ColumnText(QStringLiteral("sn"), *statement);
            row.agent_key = db_->ColumnText(QStringLiteral("agent_key"), *statement);
            row.action = db_->GetColumnInt(QStringLiteral("action"), *statement);
            row.opt = db_->ColumnText(QStringLiteral("opt"), *statement);
            row.status = db_->GetColumnInt(QStringLiteral("status"), *statement);
            row.err_count = db_->GetColumnInt(QStringLiteral("err_count"), *statement);
            row.sync_journal_key = db_->ColumnText(QStringLiteral("sync_journal_key"), *statement);
            rows.push_back(row);
        }
    });
    return rows;
}

bool PeltaSync::ClaimRow(const PeltaRecSyncRequest& request)
{
    if (request.rowid <= 0)
        return true;
    bool claimed = false;
    Guarded("PeltaSync::ClaimRow", [&] {
        db_->ExecReturning(QStringLiteral("update sync_request set commit_time=CURRENT_TIMESTAMP, "
                                          "update_time=CURRENT_TIMESTAMP") +
                               RowClause(request) +
                               QStringLiteral(" and commit_time is null and status<10 returning rowid"),
                           [&](Lithos::SQLiteStatement&) { claimed = true; });
    });
    return claimed;
}

PeltaSync::CheckAnswer PeltaSync::AskServiceFile(const PeltaRecSyncRequest& upload, const char* where,
                                                 XMap& metadata)
{
    QString url;
    bool counted = false;
    PeltaRecSyncRequest check = upload;
    check.rowid = 0;  // the question touches no row
    check.action = XSYNCFileGet;
    return AskFileCheck(check, where, url, metadata, counted);
}

bool PeltaSync::HoldsSent(const PeltaRecSyncRequest& upload, const XMap& metadata)
{
    const XMap sent = PeltaJSON::ParseToMap(upload.opt);
    return Field(metadata, "size") == Field(sent, "size") &&
           Field(metadata, "local_mtime") == Field(sent, "local_mtime");
}

// A commit sent before a stop of the engine lost its answer may land after
// the file moved away here and the move reached the service: the old name
// then holds on the service what the upload sent, which nothing here holds
// any more. It goes as any upload that landed for a file gone here.
void PeltaSync::DeleteUnansweredLanding(const PeltaRecSyncRequest& upload)
{
    if (upload.sync_journal_key.isEmpty())
        return;
    XMap metadata;
    if (AskServiceFile(upload, "UploadOfGoneFileCancelled", metadata) != CheckAnswer::Ok ||
        !HoldsSent(upload, metadata))
        return;
    PeltaRecSyncRequest landed = upload;
    landed.version = Field(metadata, "version");
    Log(QStringLiteral("PeltaSync::UploadOfGoneFileCancelled:its commit landed after all:") + upload.path,
        LogSync);
    DeleteLandedUpload(landed);
}

bool PeltaSync::SettleOther(PeltaRecSyncRequest& request)
{
    PeltaRecVfsSyncFile item;
    item.path = request.path;
    switch (request.action) {
    case XSYNCFolderAdd:
        item.kind = XFSFolder;
        return LookUpRemote(item) == Remote::Listed && CommitSettled(request, item.version);
    case XSYNCFileDel:
    case XSYNCFolderDel:
        item.kind = request.action == XSYNCFileDel ? XFSFile : XFSFolder;
        return LookUpRemote(item) == Remote::Absent && CommitSettled(request, QString());
    case XSYNCFileMove:
    case XSYNCFolderMove: {
        item.kind = request.action == XSYNCFileMove ? XFSFile : XFSFolder;
        PeltaRecVfsSyncFile source;
        source.kind = item.kind;
        source.path = request.path2;
        return LookUpRemote(item) == Remote::Listed && LookUpRemote(source) == Remote::Absent &&
               CommitSettled(request, item.version);
    }
    default:
        return false;
    }
}

bool PeltaSync::CommitSettled(PeltaRecSyncRequest& request, const QString& version)
{
    Log(QStringLiteral("PeltaSync:SettleFromService:") + request.path +
            QStringLiteral(":the service has it, version=") + version,
        LogSync);
    request.version = version;
    request.status = RequestCommitted;
    SaveRequestStatus(request);
    if (IsUploadAction(request.action))
        RemoveUploadSnapshot(request);
    return true;
}

// ---- Deletions and the adds before them --------------------------------------------

// One statement for what the checks of a deletion's or a file move's
// registration ask of the store (RemovalChecks); nothing when the store
// failed.
std::optional<PeltaSync::RemovalChecks> PeltaSync::ReadRemovalChecks(const PeltaRecSyncRequest& request)
{
    RecordWithCounts read(request.path);
    QString folderMoves = FolderMoveOpenSql(request.path, request.rowid);
    QString leaves = FolderLeavesNameSql(request.path, request.rowid);
    if (!request.path2.isEmpty()) {
        folderMoves = QStringLiteral("select (") + folderMoves + QStringLiteral(") + (") +
                      FolderMoveOpenSql(request.path2, request.rowid) + QLatin1Char(')');
        leaves = QStringLiteral("select (") + leaves + QStringLiteral(") + (") +
                 FolderLeavesNameSql(request.path2, request.rowid) + QLatin1Char(')');
    }
    const int folderMoveOnto = read.AddCount(folderMoves);
    const int folderLeavesName = read.AddCount(leaves);
    const QString before = QStringLiteral(" and rowid<") + Number(request.rowid);
    int addOpenBefore = -1;
    int moveOntoBefore = -1;
    int uploadOpen = -1;
    int moveOntoOldName = -1;
    if (request.action == XSYNCFileMove) {
        if (!request.path2.isEmpty())
            moveOntoOldName = read.AddCount(OpenFileMovesSql("path", request.path2) + before);
    } else {
        addOpenBefore = read.AddCount(AddOpenBeforeSql(request));
    }
    if (request.action == XSYNCFileDel) {
        moveOntoBefore = read.AddCount(OpenFileMovesSql("path", request.path) + before);
        uploadOpen = read.AddCount(UploadRowOpenSql(request.path));
    }
    int rowOpen = -1;
    if ((request.action == XSYNCFileDel || request.action == XSYNCFolderDel) && request.rowid > 0)
        rowOpen = read.AddCount(QStringLiteral("select count(*) from sync_request") + RowClause(request) +
                                QStringLiteral(" and commit_time is null and status<10"));
    bool ok = false;
    Guarded("PeltaSync::ReadRemovalChecks", [&] { ok = read.Read(*db_); });
    if (!ok)
        return std::nullopt;
    RemovalChecks checks;
    checks.file = read.Record();
    checks.folderMoveOnto = read.CountAt(folderMoveOnto) > 0;
    checks.folderLeavesName = read.CountAt(folderLeavesName) > 0;
    checks.addOpenBefore = read.CountAt(addOpenBefore) > 0;
    checks.moveOntoBefore = read.CountAt(moveOntoBefore) > 0;
    checks.uploadOpen = read.CountAt(uploadOpen) > 0;
    checks.moveOntoOldName = read.CountAt(moveOntoOldName) > 0;
    checks.ended = rowOpen >= 0 && read.CountAt(rowOpen) == 0;
    return checks;
}

// One statement for what a folder's deletion asks of the store once the
// journal is replayed past it; nothing when the store failed.
std::optional<PeltaSync::FolderDeletionChecks> PeltaSync::ReadFolderDeletionChecks(const PeltaRecSyncRequest& request)
{
    RecordWithCounts read(request.path);
    const int downloadInto = read.AddCount(QStringLiteral("select count(*) from sync_request where action=") +
                                           Number(XSYNCFileGet) + QStringLiteral(" and") + PathBelow(request.path) +
                                           QStringLiteral(" and commit_time is null and status<=7"));
    QString adds = QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(request.path) +
                   QStringLiteral(" and commit_time is null and status<=7 and action=") + Number(XSYNCFolderAdd);
    if (request.rowid > 0)
        adds += QStringLiteral(" and rowid<>") + Number(request.rowid);
    const int addOpen = read.AddCount(adds);
    const int serviceFiles = read.AddCount(QStringLiteral("select count(*) from vfs_sync_file where") +
                                           PathBelow(request.path) + QStringLiteral(" and version<>''"));
    // The row open under another name: a folder's move replayed since it
    // was taken took it along.
    const int renamed = request.rowid > 0
                            ? read.AddCount(QStringLiteral("select count(*) from sync_request where rowid=") +
                                            Number(request.rowid) + QStringLiteral(" and path<>") +
                                            PeltaRec::Literal(request.path) +
                                            QStringLiteral(" and commit_time is null and status<10"))
                            : -1;
    bool ok = false;
    Guarded("PeltaSync::ReadFolderDeletionChecks", [&] { ok = read.Read(*db_); });
    if (!ok)
        return std::nullopt;
    FolderDeletionChecks checks;
    checks.downloadInto = read.CountAt(downloadInto) > 0;
    checks.addOpen = read.CountAt(addOpen) > 0;
    checks.holdsServiceFiles = read.CountAt(serviceFiles) > 0;
    checks.renamed = renamed >= 0 && read.CountAt(renamed) > 0;
    return checks;
}

std::optional<std::int64_t> PeltaSync::KeptTime(const PeltaRecSyncRequest& request)
{
    const XMap opt = PeltaJSON::ParseToMap(request.opt);
    const auto kept = opt.find(QString::fromLatin1(RequestOptions::KnownTime));
    bool read = false;
    const std::int64_t time = kept == opt.end() ? 0 : kept->second.toLongLong(&read);
    if (!read)
        return std::nullopt;
    return time;
}

std::optional<QString> PeltaSync::KeptVersion(const PeltaRecSyncRequest& request)
{
    return KnownVersion(request);
}

RowAdmission::There PeltaSync::LookUpServiceFile(const QString& servicePath, PeltaRecVfsSyncFile& remote)
{
    remote.kind = XFSFile;
    remote.path = servicePath;
    switch (LookUpRemote(remote)) {
    case Remote::Absent:
        return RowAdmission::There::Absent;
    case Remote::Failed:
        return RowAdmission::There::Unread;
    case Remote::Listed:
        break;
    }
    return RowAdmission::There::Listed;
}

void PeltaSync::KeepServiceFile(const PeltaRecSyncRequest& request, PeltaRecVfsSyncFile& remote)
{
    FetchKeptFile(remote, request.rowid);
    if (request.action == XSYNCFileMove)
        SendAsNewFile(NameHere(request.path, request.rowid));
}

void PeltaSync::KeepFolderHereAgain(const QString& path)
{
    // Stored again as the service has it, and what else the service holds
    // in it comes here too.
    PeltaRecVfsSyncFile folder;
    folder.kind = XFSFolder;
    folder.path = path;
    CheckRemoteObject(folder);
    QString timestamp;
    ResyncRemote(path, true, false, false, timestamp, 1);
}

// The deletion becomes one of each known file there, in the version known,
// and every other file there is kept and fetched, which makes the folder
// again here.
void PeltaSync::KeepUnknownFilesThere(const PeltaRecSyncRequest& request, const ServiceSubtree& service,
                                      const std::map<QString, QString>& known)
{
    Guarded("PeltaSync::CheckDeletion", [&] {
        for (const auto& [path, entry] : service.Files()) {
            if (!IsKnownFile(known, path, entry.version))
                continue;
            PeltaRecVfsSyncFile gone = ServiceRecord(entry, XFSFile, path);
            XMap version{{QStringLiteral("version"), entry.version}};
            db_->AddSyncRequestTo(gone, XSYNCFileDel, false, nullptr, version);
        }
    });
    for (const auto& [path, entry] : service.Files()) {
        if (IsKnownFile(known, path, entry.version))
            continue;
        PeltaRecVfsSyncFile kept = ServiceRecord(entry, XFSFile, entry.path);
        FetchKeptFile(kept, request.rowid);
    }
}

bool PeltaSync::IsKnownFile(const std::map<QString, QString>& known, const QString& path, const QString& version)
{
    const auto seen = known.find(path);
    return seen != known.end() && seen->second == version;
}

// Another computer may have put a file into a folder whose deletion is to
// go that this side has not heard of yet; the service would take it along
// with the folder. So the journal is replayed past the deletion first: such
// a file is then on its way here, into the folder made again. No pull runs
// during a full resync (the rescan after a restart finds a folder moved here
// as removed, say); the deletion waits for one after it.
bool PeltaSync::JournalReplayedPast(const PeltaRecSyncRequest& request)
{
    if (request.rowid == 0)
        return true;
    return flight_.Barrier().WaitForReplay([this] { return AbortRaised(); });
}

bool PeltaSync::MoveTookOtherFile(const PeltaRecSyncRequest& move, const PeltaRecVfsSyncFile& seen,
                                  PeltaRecVfsSyncFile& there)
{
    there.Clear();
    there.kind = XFSFile;
    there.path = move.path;
    switch (LookUpRemote(there)) {
    case Remote::Absent:
        return false;  // gone on from there already: the journal tells where
    case Remote::Failed:
        Log(QStringLiteral("PeltaSync:CheckFileMove:moved file not looked up, version ") + seen.version +
                QStringLiteral(" kept:") + move.path,
            LogSync);
        return true;
    case Remote::Listed:
        break;
    }
    if (there.size == seen.size && there.mtime == seen.mtime)
        return false;
    Log(QStringLiteral("PeltaSync:CheckFileMove:the move took another file along, version ") + seen.version +
            QStringLiteral(" kept here:") + move.path2 + QLatin1Char(',') + move.path,
        LogSync);
    return true;
}

void PeltaSync::FetchTakenAlong(const PeltaRecSyncRequest& move, PeltaRecVfsSyncFile& there)
{
    if (!there.found)
        return;
    LeaveOldNameTakenAlong(move, there);
    if (!UploadRowOpen(move.path))
        FetchKeptFile(there, move.rowid);
}

// The journal's replay may have put the other computer's change here under
// the old name before the move took it along: the service no longer has it
// there, and it comes to the new name. What the replay put there goes as
// any file the service no longer has (only while it is as recorded).
void PeltaSync::LeaveOldNameTakenAlong(const PeltaRecSyncRequest& move, const PeltaRecVfsSyncFile& there)
{
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = NameHere(move.path2, move.rowid);
    bool found = false;
    if (!Guarded("PeltaSync::FetchTakenAlong", [&] { found = db_->RecGet(stored); }) || !found ||
        stored.version.isEmpty() || stored.size != there.size || stored.mtime != there.mtime)
        return;
    Log(QStringLiteral("PeltaSync:CheckFileMove:the old name holds what the move took along, removed:") +
            stored.path,
        LogSync);
    ResyncRemoteDelete(stored.path, XFSFile);
}

// The file here no longer stands for any version of the service's: its
// record forgets the version and the file goes up as an add.
void PeltaSync::SendAsNewFile(const QString& path)
{
    Guarded("PeltaSync::SendAsNewFile", [&] {
        PeltaRecVfsSyncFile stored;
        stored.kind = XFSFile;
        stored.path = path;
        if (!db_->RecGet(stored) || !RecordKey::IsValid(stored.key))
            return;
        db_->RecUpdateFields(stored.key, XFSFile, XMap{{QStringLiteral("version"), QString()}});
        stored.version.clear();
        if (!UploadRowOpen(path))
            db_->AddSyncRequest(stored, XSYNCFileAdd, false);
    });
}

bool PeltaSync::FileHereAsRecorded(const QString& path)
{
    return FileHereAsRecorded(path, UploadRowOpen(path));
}

bool PeltaSync::FileHereAsRecorded(const QString& path, bool uploadOpen)
{
    const QString full = ToLocalPath(path);
    if (full.isEmpty())
        return false;
    const LocalFacts facts = LocalItem::Stat(SyncFolder(), full);
    if (facts.kind != LocalKind::File)
        return false;
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = path;
    bool found = false;
    if (!Guarded("PeltaSync::FileHereAsRecorded", [&] { found = db_->RecGet(stored); }))
        return false;
    return SafeReplace::Matches(facts, SafeReplace::Stored::Of(stored, found), uploadOpen);
}

bool PeltaSync::FileHereAsRecorded(const QString& path, const PeltaRecVfsSyncFile& stored, bool uploadOpen)
{
    const QString full = ToLocalPath(path);
    if (full.isEmpty())
        return false;
    const LocalFacts facts = LocalItem::Stat(SyncFolder(), full);
    return facts.kind == LocalKind::File &&
           SafeReplace::Matches(facts, SafeReplace::Stored::Of(stored, stored.found), uploadOpen);
}

std::optional<PeltaSync::FolderMoveChecks> PeltaSync::ReadFolderMoveChecks(const PeltaRecSyncRequest& folderMove)
{
    if (folderMove.rowid <= 0 || folderMove.path2.isEmpty() || folderMove.path2 == kRoot)
        return FolderMoveChecks{};
    const QString below = PeltaRec::Literal(folderMove.path2 + QLatin1Char('\\'));
    const QString after = PeltaRec::Literal(folderMove.path2 + QLatin1Char(']'));
    const QString changeBelow =
        QStringLiteral("select count(*) from sync_request where rowid<") + Number(folderMove.rowid) +
        QStringLiteral(" and commit_time is null and status<10 and action in (") + Number(XSYNCFileDel) +
        QStringLiteral(", ") + Number(XSYNCFolderDel) + QStringLiteral(", ") + Number(XSYNCFileMove) +
        QStringLiteral(", ") + Number(XSYNCFolderMove) + QStringLiteral(") and ((path>=") + below +
        QStringLiteral(" and path<") + after + QStringLiteral(") or (path2>=") + below + QStringLiteral(" and path2<") +
        after + QStringLiteral("))");
    const QString onto = FolderMoveOpenSql(folderMove.path2, folderMove.rowid) + QStringLiteral(") + (") +
                         FolderMoveOpenSql(ParentPath(folderMove.path), folderMove.rowid);
    std::optional<FolderMoveChecks> checks;
    Guarded("PeltaSync::ReadFolderMoveChecks", [&] {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select (") + changeBelow + QStringLiteral(") as below, ((") + onto +
                               QStringLiteral(")) as onto"),
                           *statement) <= 0 ||
            !statement->FetchRow())
            return;
        checks = FolderMoveChecks{db_->GetColumnInt(QStringLiteral("below"), *statement) > 0,
                                  db_->GetColumnInt(QStringLiteral("onto"), *statement) > 0};
    });
    return checks;
}

// Where the service's item at path will be once the folders' moves queued
// between the rows afterRowid and beforeRowid, and not yet done, are
// carried out there.
QString PeltaSync::NameAfterFolderMoves(const QString& path, int afterRowid, int beforeRowid)
{
    QString name = path;
    Guarded("PeltaSync::NameAfterFolderMoves", [&] {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select path, ifnull(path2, '') as path2 from sync_request where action=") +
                               Number(XSYNCFolderMove) +
                               QStringLiteral(" and commit_time is null and status<10 and rowid>") +
                               Number(afterRowid) + QStringLiteral(" and rowid<") + Number(beforeRowid) +
                               QStringLiteral(" order by rowid"),
                           *statement) <= 0)
            return;
        while (statement->FetchRow()) {
            const QString from = db_->ColumnText(QStringLiteral("path2"), *statement);
            const QString to = db_->ColumnText(QStringLiteral("path"), *statement);
            if (!from.isEmpty() && from != kRoot && !to.isEmpty() && name.startsWith(from + QLatin1Char('\\')))
                name = to + name.mid(from.size());
        }
    });
    return name;
}

QString PeltaSync::NameHere(const QString& path, int rowid)
{
    return NameAfterFolderMoves(path, rowid, std::numeric_limits<int>::max());
}

// The service's file that a deletion here did not reach comes back: recorded
// with the service's facts when the store has no record of it, and fetched
// (beside a local file there, through the safe replace), under its name here.
void PeltaSync::FetchKeptFile(PeltaRecVfsSyncFile& remote, int rowid)
{
    const QString here = NameHere(remote.path, rowid);
    if (here != remote.path) {
        remote.path = here;
        FillRecordKeys(remote);
    }
    // The record written here describes the service's file, which is not
    // here yet: until its download row stands, the fetch is listed as under
    // way so that nothing takes that record for a file of this computer's.
    const IncomingFetches::Scope fetching(flight_.Fetches(), remote.path);
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = remote.path;
    bool recorded = false;
    Guarded("PeltaSync::CheckDeletion", [&] { recorded = db_->RecGet(stored) || db_->RecAdd(remote, true); });
    if (recorded)
        QueueFileGet(remote);
}

// Deletions of the path queued after the row take no version of the
// service's file there for theirs.
void PeltaSync::ForgetVersionOfDeletions(const QString& path, int afterRowid)
{
    Guarded("PeltaSync::ForgetVersionOfDeletions", [&] {
        const int rows = SetVersionOfOpenRows(*db_,
                                              QStringLiteral("path=") + PeltaRec::Literal(path) +
                                                  QStringLiteral(" and action=") + Number(XSYNCFileDel) +
                                                  QStringLiteral(" and rowid>") + Number(afterRowid),
                                              QString());
        if (rows > 0)
            Log(QStringLiteral("PeltaSync:HandleJournalError:deletion knows no version there:") + path, LogSync);
    });
}

// The open rows that take the version an upload landed: deletions of its
// path queued after it, and file moves from it (a file move queued after
// the upload moves that version too).
QString PeltaSync::LaterRowsOfVersion(const PeltaRecSyncRequest& upload)
{
    const QString path = PeltaRec::Literal(upload.path);
    return QStringLiteral("((path=") + path + QStringLiteral(" and action=") + Number(XSYNCFileDel) +
           QStringLiteral(") or (path2=") + path + QStringLiteral(" and action=") + Number(XSYNCFileMove) +
           QStringLiteral(")) and rowid>") + Number(upload.rowid);
}

QString PeltaSync::SentTime(const PeltaRecSyncRequest& upload)
{
    const QString sent = Field(PeltaJSON::ParseToMap(upload.opt), "local_mtime");
    return sent == QLatin1String("0") ? QString() : sent;
}

void PeltaSync::PassVersionToDeletions(const PeltaRecSyncRequest& upload, const QString& version)
{
    if (version.isEmpty() || upload.rowid <= 0)
        return;
    Guarded("PeltaSync::PassVersionToDeletions",
            [&] { SetVersionOfOpenRows(*db_, LaterRowsOfVersion(upload), version, SentTime(upload)); });
}

// The landed version into the file's record, counting in the same statement
// the open rows queued after the upload that take it: a row queued once the
// record holds the version takes it from there. True when there are such
// rows, or when the statement could not tell.
bool PeltaSync::StoreVersionCountingLater(const PeltaRecSyncRequest& upload)
{
    const QString sql = QStringLiteral("update vfs_sync_file set version=") + PeltaRec::Literal(upload.version) +
                        QStringLiteral(" where key=") + PeltaRec::Literal(upload.key) +
                        QStringLiteral(" returning (select count(*) from sync_request where (") +
                        LaterRowsOfVersion(upload) + QStringLiteral(") and commit_time is null and status<10)");
    bool returned = false;
    long long later = 0;
    Guarded("PeltaSync::SaveRequestStatus", [&] {
        db_->ExecReturning(sql, [&](Lithos::SQLiteStatement& row) {
            returned = true;
            later += row.GetColumnInt64(0);
        });
    });
    // No record took it (the row's key went with a move), or the store
    // failed: the rows are asked on their own.
    return !returned || later > 0;
}

// A move or a deletion queued here before a folder's move can be carried
// out after it: a failed row waits for its retry while fresh rows go first.
// On the service the folder's move has taken along whatever lies below the
// folder, so the names such a row gives below the folder are read below the
// folder's new name; under the old one the service would refuse the row, or
// carry out a move into a folder that is gone here, and keep the file there
// under the folder's new name. Rows already registered are left: the
// service holds their names already.
void PeltaSync::RowsFollowFolderMove(const PeltaRecSyncRequest& folderMove)
{
    if (folderMove.rowid > 0)
        RowsFollowFolder(folderMove.path2, folderMove.path, folderMove.rowid);
}

// Moves and deletions still to be registered, queued before the row
// beforeRowid, that name something below oldFolder name it below newFolder.
void PeltaSync::RowsFollowFolder(const QString& oldFolder, const QString& newFolder, int beforeRowid)
{
    RebaseRows(RowsBelowFolderSql(oldFolder, beforeRowid), oldFolder, newFolder);
}

QString PeltaSync::RowsBelowFolderSql(const QString& oldFolder, int beforeRowid)
{
    const QString below = oldFolder + QLatin1Char('\\');
    const QString prefix = PeltaRec::Literal(below);
    const QString length = Number(below.toUcs4().size());  // the store counts characters
    return QStringLiteral("action in (") + Number(XSYNCFileMove) + QStringLiteral(", ") + Number(XSYNCFolderMove) +
           QStringLiteral(", ") + Number(XSYNCFileDel) + QStringLiteral(", ") + Number(XSYNCFolderDel) +
           QStringLiteral(") and commit_time is null and status=") + Number(RequestRegister) +
           QStringLiteral(" and rowid<") + Number(beforeRowid) + QStringLiteral(" and (substr(path, 1, ") + length +
           QStringLiteral(")=") + prefix + QStringLiteral(" or substr(path2, 1, ") + length + QStringLiteral(")=") +
           prefix + QLatin1Char(')');
}

void PeltaSync::FolderAddsFollowFolder(const QString& oldFolder, const QString& newFolder)
{
    RebaseRows(FolderAddsBelowSql(oldFolder), oldFolder, newFolder);
}

QString PeltaSync::FolderAddsBelowSql(const QString& oldFolder)
{
    return QStringLiteral("action=") + Number(XSYNCFolderAdd) +
           QStringLiteral(" and commit_time is null and status<10 and ") +
           OpenWork::AtOrBelow(QStringLiteral("path"), oldFolder);
}

void PeltaSync::DownloadsFollowFolder(const QString& oldFolder, const QString& newFolder)
{
    RebaseRows(DownloadsBelowSql(oldFolder), oldFolder, newFolder);
}

QString PeltaSync::DownloadsBelowSql(const QString& oldFolder)
{
    return QStringLiteral("action=") + Number(XSYNCFileGet) + QStringLiteral(" and commit_time is null and status<") +
           Number(RequestFetched) + QStringLiteral(" and ") + OpenWork::AtOrBelow(QStringLiteral("path"), oldFolder);
}

// The three kinds of rows differ in their actions, so no row is taken twice.
void PeltaSync::AllRowsFollowFolder(const QString& oldFolder, const QString& newFolder)
{
    RebaseRows(QStringLiteral("(") + RowsBelowFolderSql(oldFolder, std::numeric_limits<int>::max()) +
                   QStringLiteral(") or (") + FolderAddsBelowSql(oldFolder) + QStringLiteral(") or (") +
                   DownloadsBelowSql(oldFolder) + QLatin1Char(')'),
               oldFolder, newFolder);
}

// The rows the condition selects name oldFolder, and what lies below it, by
// newFolder.
void PeltaSync::RebaseRows(const QString& condition, const QString& oldFolder, const QString& newFolder)
{
    if (oldFolder.isEmpty() || oldFolder == kRoot || newFolder.isEmpty() || newFolder == kRoot)
        return;
    const QString below = oldFolder + QLatin1Char('\\');
    const auto rebased = [&](QString& path) {
        if (path == oldFolder || path.startsWith(below))
            path = newFolder + path.mid(oldFolder.size());
    };
    Guarded("PeltaSync::RebaseRows", [&] {
        struct Row {
            int rowid = 0;
            int action = 0;
            QString path;
            QString path2;
            QString opt;
        };
        std::vector<Row> rows;
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select rowid, action, path, ifnull(path2, '') as path2, opt from "
                                          "sync_request where ") +
                               condition,
                           *statement) <= 0)
            return;
        while (statement->FetchRow())
            rows.push_back({db_->GetColumnInt(QStringLiteral("rowid"), *statement),
                            db_->GetColumnInt(QStringLiteral("action"), *statement),
                            db_->ColumnText(QStringLiteral("path"), *statement),
                            db_->ColumnText(QStringLiteral("path2"), *statement),
                            db_->ColumnText(QStringLiteral("opt"), *statement)});
        for (Row& row : rows) {
            const bool move = row.action == XSYNCFileMove || row.action == XSYNCFolderMove;
            rebased(row.path);
            if (move)
                rebased(row.path2);
            // A folder's deletion knows the files below it by their paths.
            if (row.action == XSYNCFolderDel)
                row.opt = FolderDeletionNote::Moved(row.opt, oldFolder, newFolder);
            Log(QStringLiteral("PeltaSync:") + XSYNCName(row.action) + QStringLiteral(" follows the folder's move:") +
                    (move ? row.path2 + QLatin1Char(',') : QString()) + row.path,
                LogSync);
            WriteRowNames(*db_, row.rowid, row.action, row.path, RecordKey(row.path), row.path2, row.opt);
        }
    });
}
