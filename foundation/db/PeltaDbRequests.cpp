// The request rows of PeltaDb (table sync_request).

#include "foundation/db/PeltaDb.h"

#include "foundation/Constants.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/PeltaRec.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/text/PeltaJSON.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/ProcessState.h"

#include <QStringList>

#include <utility>

namespace {

// New rows get status 1, except a download, which SkipRequest sets to 5. Cancelled rows get 12,
// which is above the status<=7 and status<10 limits used below, so a cancelled row is never
// counted as open and never cancelled again.
constexpr int kStatusRegister = 1;
constexpr int kStatusTransferPending = 5;
constexpr int kStatusCancelled = 12;
// A failed row is taken again once its last update is as old as its retry
// delay: 10 s after the first failure, twice as long after each further one,
// at most 10 min. A row is never given up for failing often.
const QString kRetryDue = QStringLiteral(
    "(update_time is null or DateTime('now', '-' || min(600, 10 << min(max(err_count, 1) - 1, 6)) || ' second')"
    ">=update_time)");

// Only the two move actions need an old record, and AddSyncRequestTo refuses them without one.
bool IsMoveAction(int action)
{
    return action == XSYNCFileMove || action == XSYNCFolderMove;
}

// Returns the status list GetNextRequest picks rows from: mode 1 gives 5, 7 and 6, mode 2 adds 1
// and 3, and any other mode, 0 included, gives only 1 and 3.
QString StatusSet(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("(5, 7, 6)");
    case 2:
        return QStringLiteral("(1, 3, 5, 7, 6)");
    default:
        return QStringLiteral("(1, 3)");
    }
}

// Reads the shared UploadMethod value once and names it for the request options. A negative value,
// or one past the end of the name table, falls back to the PostFile2 name.
QString UploadTypeName()
{
    const int method = UploadMethod.load();
    if (method < 0 || method >= int(UploadMethodNames.size()))
        return QString::fromLatin1(UploadMethodNames[UploadMethodPostFile2]);
    return QString::fromLatin1(UploadMethodNames[std::size_t(method)]);
}

}  // namespace

// Adds a request with no old record and no extra option pairs, so a move passed through here is
// refused.
bool PeltaDb::AddSyncRequest(const PeltaRecVfsSyncFile& record, int action, bool lowPriority)
{
    XMap none;
    return AddSyncRequestTo(record, action, lowPriority, nullptr, none);
}

// Checks the record, lets SkipRequest cancel, skip or change the status, then inserts one row. The
// result is false when the request is refused, skipped, or the insert fails. The checks before the
// lock read only the arguments.
bool PeltaDb::AddSyncRequestTo(const PeltaRecVfsSyncFile& record, int action, bool lowPriority,
                               const PeltaRecVfsSyncFile* oldRecord, XMap& extra)
{
    // Takes the caller's extra pairs, which empties the caller's map even when the request is then
    // refused.
    XMap pairs = std::exchange(extra, XMap());
    if (record.path.isEmpty() || record.key.isEmpty()) {
        Log(QStringLiteral("DB:AddSyncRequest:no path or key:") + record.path);
        return false;
    }
    if (IsMoveAction(action) && oldRecord == nullptr) {
        Log(QStringLiteral("DB:AddSyncRequest:move without its old record:") + record.path);
        return false;
    }

    PeltaRecSyncRequest row;
    row.key = record.key;
    row.sn = record.sn;
    row.path = record.path;
    row.agent_key = settings_.Get(QStringLiteral("agent_key"));
    row.action = action;
    row.status = kStatusRegister;

    // The tests for rows already there and the insert are one step, so two
    // engines never both add the same download.
    const FileLock hold(*this);
    // SkipRequest runs under the same hold, so its open-download test and its cancel of a waiting
    // modification see the table exactly as the insert does.
    if (SkipRequest(record, action, row))
        return false;
    row.opt = BuildRequestOpt(record, action, oldRecord, pairs);
    // The old path is kept only when an old record was given; AddSyncRequest leaves path2 empty.
    row.path2 = oldRecord ? oldRecord->path : QString();
    // GetNextRequest orders by priority first, so a low-priority row (1) waits until no row with 0
    // qualifies.
    row.priority = lowPriority ? 1 : 0;
    return Exec(row.GetInsertSQL());
}

// Inserts many file adds and modifications in one multi-row statement. A row with no path or key,
// another action, or a modification without mtime is logged and dropped without failing the call.
// Unlike AddSyncRequestTo, no open-download test runs, priority stays 0 and path2 stays empty.
bool PeltaDb::AddFileRequests(const std::vector<std::pair<PeltaRecVfsSyncFile, int>>& rows)
{
    // Read once for all rows.
    const QString agentKey = settings_.Get(QStringLiteral("agent_key"));
    QStringList values;
    QStringList replaced;
    for (const auto& [record, action] : rows) {
        if (record.path.isEmpty() || record.key.isEmpty() || (action != XSYNCFileAdd && action != XSYNCFileMod)) {
            Log(QStringLiteral("DB:AddSyncRequest:no path or key, or not a file's add or modification:") +
                record.path);
            continue;
        }
        if (action == XSYNCFileMod && record.mtime == 0) {
            Log(QStringLiteral("DB:AddSyncRequest:modification without mtime:") + record.path);
            continue;
        }
        // A modification not yet started is replaced by the new one.
        if (action == XSYNCFileMod)
            replaced << PeltaRec::Literal(record.key);
        PeltaRecSyncRequest row;
        row.key = record.key;
        row.sn = record.sn;
        row.path = record.path;
        row.agent_key = agentKey;
        row.action = action;
        row.status = kStatusRegister;
        row.opt = BuildRequestOpt(record, action);
        values << row.GetInsertValues();
    }
    // With no valid row, the result is true and the database is not touched.
    if (values.isEmpty())
        return true;
    // The cancel runs before the insert under one hold. Run after the insert, it would also match
    // the new modification rows, which have status 1 and no errors.
    const FileLock hold(*this);
    if (!replaced.isEmpty() &&
        !Exec(QStringLiteral("update sync_request set status=") + QString::number(kStatusCancelled) +
              QStringLiteral(" where key in (") + replaced.join(QStringLiteral(", ")) + QStringLiteral(") and action=") +
              QString::number(XSYNCFileMod) + QStringLiteral(" and status=") + QString::number(kStatusRegister) +
              QStringLiteral(" and err_count=0")))
        return false;
    // The column list must follow the order of GetInsertValues.
    return Exec(QStringLiteral("insert into sync_request (key, sn, path, path2, agent_key, action, opt, status, "
                               "priority) values ") +
                values.join(QStringLiteral(", ")));
}

// True when no row is to be added for the action; may set the new row's
// status.
bool PeltaDb::SkipRequest(const PeltaRecVfsSyncFile& record, int action, PeltaRecSyncRequest& row)
{
    switch (action) {
    // The cancel runs before the caller's insert, so the new row is not cancelled along with the
    // old one. A failed cancel skips the request.
    case XSYNCFileMod:
        if (record.mtime == 0) {
            Log(QStringLiteral("DB:AddSyncRequest:modification without mtime:") + record.path);
            return true;
        }
        // A modification not yet started is replaced by the new one.
        return !Exec(QStringLiteral("update sync_request set status=") + QString::number(kStatusCancelled) +
                     QStringLiteral(" where key=") + PeltaRec::Literal(record.key) + QStringLiteral(" and action=") +
                     QString::number(XSYNCFileMod) + QStringLiteral(" and status=") + QString::number(kStatusRegister) +
                     QStringLiteral(" and err_count=0"));
    // A download is never added twice: an open one for the key skips the request, and a new one
    // starts at status 5 instead of 1.
    case XSYNCFileGet:
        if (DownloadOpen(record.key))
            return true;
        row.status = kStatusTransferPending;
        return false;
    // A folder modification never gets a row.
    case XSYNCFolderMod:
        return true;
    default:
        return false;
    }
}

// A failed query counts as no open download (the failure is reported).
bool PeltaDb::DownloadOpen(const QString& key)
{
    // A download counts as open when it is not committed, has status 7 or below and has no
    // failures yet, so one that has failed once does not block a new one. QueryWith's -1 on
    // failure fails the >0 test.
    const auto statement = NewStatement();
    return QueryWith(QStringLiteral("select * from sync_request where key=") + PeltaRec::Literal(key) +
                         QStringLiteral(" and action=") + QString::number(XSYNCFileGet) +
                         QStringLiteral(" and commit_time is null and status<=7 and err_count=0  limit 1"),
                     *statement) > 0;
}

// This form has no old record and no extra pairs, as AddFileRequests uses it; a move built this
// way gets no original path, only a log line.
QString PeltaDb::BuildRequestOpt(const PeltaRecVfsSyncFile& record, int action)
{
    XMap none;
    return BuildRequestOpt(record, action, nullptr, none);
}

QString PeltaDb::BuildRequestOpt(const PeltaRecVfsSyncFile& record, int action, const PeltaRecVfsSyncFile* oldRecord,
                                 XMap& extra)
{
    // Keys written below overwrite any extra pair of the same name.
    XMap pairs = std::exchange(extra, XMap());
    const QString mtime = QString::number(record.mtime);
    switch (action) {
    case XSYNCFileMod:
        // A modification carries its version and then everything an add carries.
        pairs[QStringLiteral("version")] = record.version;
        [[fallthrough]];
    case XSYNCFileAdd:
        pairs[QStringLiteral("size")] = QString::number(record.size);
        pairs[QStringLiteral("local_mtime")] = mtime;
        pairs[QStringLiteral("upload_type")] = UploadTypeName();
        pairs[QStringLiteral("my_base64_full_path_name")] = PathToBase64Url(record.path);
        break;
    case XSYNCFileDel:
    case XSYNCFolderAdd:
    case XSYNCFolderDel:
        pairs[QStringLiteral("local_mtime")] = mtime;
        pairs[QStringLiteral("my_base64_full_path_name")] = PathToBase64Url(record.path);
        break;
    case XSYNCFileMove:
    case XSYNCFolderMove:
        pairs[QStringLiteral("local_mtime")] = mtime;
        pairs[QStringLiteral("my_base64_dest_full_path_name")] = PathToBase64Url(record.path);
        if (oldRecord)
            pairs[QStringLiteral("my_base64_orig_full_path_name")] = PathToBase64Url(oldRecord->path);
        else
            Log(QStringLiteral("DB:BuildRequestOpt:move without its old record:") + record.path);
        break;
    // A download and any other action keep only the extra pairs.
    default:
        break;
    }
    return PeltaJSON::MapToJson(pairs);
}

bool PeltaDb::GetNextRequest(PeltaRecSyncRequest& request, int mode)
{
    const QString statuses = StatusSet(mode);
    const QString fresh = QStringLiteral("select rowid from sync_request where status in ") + statuses +
                          QStringLiteral(" and err_count=0 and commit_time is null order by priority, request_time, "
                                         "rowid limit 1");
    // Retry rows are due by err_count: 1 error waits 10 s after update_time, 3 wait 10<<2 = 40 s,
    // and 7 or more reach 10<<6 = 640 s, capped at 600 s. Among due rows, the one with the most
    // failures goes first.
    const QString retry = QStringLiteral("select rowid from sync_request where status in ") + statuses +
                          QStringLiteral(" and commit_time is null and err_count>0 and ") + kRetryDue +
                          QStringLiteral(" order by err_count desc, priority, request_time, rowid limit 1");

    // The row is chosen, stamped and read in one statement: a fresh row
    // first, a failed one whose delay is over only when there is none.
    bool taken = false;
    // coalesce uses the retry rowid only when the fresh subquery finds none. With neither, the
    // update matches nothing and no row comes back. Stamping update_time restarts a retried row's
    // delay.
    ExecReturning(QStringLiteral("update sync_request set update_time=CURRENT_TIMESTAMP where rowid=coalesce((") +
                      fresh + QStringLiteral("), (") + retry + QStringLiteral(")) returning rowid, *"),
                  [&](Lithos::SQLiteStatement& row) {
                      // Set only inside the callback, so both an empty result and a failed
                      // statement return false and leave request untouched.
                      taken = true;
                      request.rowid = GetColumnInt(QStringLiteral("rowid"), row);
                      request.key = ColumnText(QStringLiteral("key"), row);
                      request.path = ColumnText(QStringLiteral("path"), row);
                      request.path2 = ColumnText(QStringLiteral("path2"), row);
                      request.sn = ColumnText(QStringLiteral("sn"), row);
                      request.agent_key = ColumnText(QStringLiteral("agent_key"), row);
                      request.action = GetColumnInt(QStringLiteral("action"), row);
                      request.opt = ColumnText(QStringLiteral("opt"), row);
                      request.status = GetColumnInt(QStringLiteral("status"), row);
                      request.err_count = GetColumnInt(QStringLiteral("err_count"), row);
                      request.sync_journal_key = ColumnText(QStringLiteral("sync_journal_key"), row);
                      request.sync_journal_key_checksum =
                          ColumnText(QStringLiteral("sync_journal_key_checksum"), row);
                      request.priority = GetColumnInt(QStringLiteral("priority"), row);
                  });
    return taken;
}

// True when any uncommitted row has one of StatusSet(2)'s statuses; a failure is caught, logged,
// and gives false.
bool PeltaDb::CountPendingRequests()
{
    try {
        return NewStatement()->QueryDouble(QStringLiteral(
                   "select count(*) from sync_request where status in (1, 3, 5, 7, 6) and commit_time is null")) > 0;
    } catch (const Lithos::SQLiteException& failure) {
        Log(QStringLiteral("DB:CountPendingRequests:") + FormatSQLiteException(failure));
        return false;
    }
}

// For XSYNCNOP, any action with status 7 or below counts. For an add or a modification, either of
// the two counts, but only up to status 4. Any other action counts only itself up to 7. An
// excludeRowid above 0 leaves that row out. Unlike CountPendingRequests, nothing here catches a
// QueryDouble failure.
bool PeltaDb::RequestPending(const QString& path, int action, int excludeRowid)
{
    QString sql = QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(path) +
                  QStringLiteral(" and  commit_time is null ");
    if (action == XSYNCNOP) {
        sql += QStringLiteral(" and status <=7");
    } else if (action == XSYNCFileAdd || action == XSYNCFileMod) {
        sql += QStringLiteral("and status <=4 and (action=") + QString::number(XSYNCFileAdd) + QStringLiteral(" or action=") +
               QString::number(XSYNCFileMod) + QLatin1Char(')');
    } else {
        sql += QStringLiteral(" and status <=7 and action=") + QString::number(action);
    }
    if (excludeRowid > 0)
        sql += QStringLiteral(" and rowid<>") + QString::number(excludeRowid);
    return NewStatement()->QueryDouble(sql) > 0;
}

// Single-path form of CancelPathsRequests.
bool PeltaDb::CancelPathRequests(const QString& path, int action)
{
    return CancelPathsRequests(QStringList{path}, action);
}

bool PeltaDb::CancelPathsRequests(const QStringList& paths, int action)
{
    // An empty list changes nothing and counts as success.
    if (paths.isEmpty())
        return true;
    QString clause;
    // An add or a modification cancels the path's adds, modifications and downloads alike; any
    // other action cancels only rows of that action. Rows at status 10 or above, the cancelled
    // ones (12) included, stay as they are.
    if (action == XSYNCFileAdd || action == XSYNCFileMod) {
        clause = QStringLiteral("and (action=") + QString::number(XSYNCFileAdd) + QStringLiteral(" or action=") +
                 QString::number(XSYNCFileMod) + QStringLiteral(" or action=") + QString::number(XSYNCFileGet) + QStringLiteral(") ");
    } else {
        clause = QStringLiteral("and action=") + QString::number(action) + QLatin1Char(' ');
    }
    return Exec(QStringLiteral("update sync_request set status=") + QString::number(kStatusCancelled) +
                QStringLiteral(" where path in (") + PathList(paths) +
                QStringLiteral(") and commit_time is null and status<10 ") + clause);
}

// Cancels every uncommitted row below status 10, whatever its path or action.
bool PeltaDb::CancelAllRequests()
{
    return Exec(QStringLiteral("update sync_request set status=") + QString::number(kStatusCancelled) +
                QStringLiteral(" where commit_time is null and status<10"));
}
