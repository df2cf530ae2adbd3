/*
 * Reads in one statement every file and folder row at or below folder_, along with any added
 * counts. Three selects are joined by union all and told apart by row_kind. File rows fill files_
 * by path and mark the paths whose content-open or download subquery is positive. Folder rows
 * collect their paths, and count rows store their value by index. Counts must be added before
 * Read, and each Read clears the results of the previous one.
 */
#include "sync/engine/RecycledSubtree.h"

#include "foundation/Constants.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"
#include "sync/engine/PeltaSync.h"

#include <utility>

namespace {

// The row_kind value tells which of the three selects produced a row of the union.
enum RowKind { FileRow = 0, FolderRow = 1, CountRow = 2 };

// The column at and below folder, which sort between folder + "\" and
// folder + "]" (the next character), byte by byte as the store compares
// them.
QString AtOrBelow(const QString& column, const QString& folder)
{
    return QStringLiteral("(") + column + QLatin1Char('=') + PeltaRec::Literal(folder) + QStringLiteral(" or (") +
           column + QStringLiteral(">=") + PeltaRec::Literal(folder + QLatin1Char('\\')) + QStringLiteral(" and ") +
           column + QLatin1Char('<') + PeltaRec::Literal(folder + QLatin1Char(']')) + QStringLiteral("))");
}

}  // namespace

RecycledSubtree::RecycledSubtree(QString folder) : folder_(std::move(folder)) {}

int RecycledSubtree::AddCount(const QString& countSql)
{
    counts_.push_back(countSql);
    return int(counts_.size()) - 1;
}

long long RecycledSubtree::CountAt(int index) const
{
    return index >= 0 && std::size_t(index) < values_.size() ? values_[std::size_t(index)] : 0;
}

// The file rows name the columns of the whole answer.
QString RecycledSubtree::FileRowsSql() const
{
    // first and second carry the content-open and download-row counts that TakeFile checks. On
    // count rows the same two columns carry the index and the value.
    return QStringLiteral("select ") + QString::number(FileRow) +
           QStringLiteral(" as row_kind, f.key as key, f.sn as sn, f.parent as parent, f.name as name, f.path as path, "
                          "f.version as version, f.ctime as ctime, f.mtime as mtime, f.size as size, "
                          "f.change_time as change_time, f.inode as inode, (") +
           PeltaSync::LocalContentOpenSqlAt(QStringLiteral("f.path")) + QStringLiteral(") as first, (") +
           PeltaSync::DownloadRowsSqlAt(QStringLiteral("f.path")) +
           QStringLiteral(") as second from vfs_sync_file f where ") + AtOrBelow(QStringLiteral("f.path"), folder_);
}

QString RecycledSubtree::FolderRowsSql() const
{
    // The select is padded to the same 14 columns as the file rows. Only row_kind and path carry
    // data.
    return QStringLiteral("select ") + QString::number(FolderRow) +
           QStringLiteral(", '', '', '', '', path, '', 0, 0, 0, 0, 0, 0, 0 from vfs_sync_folder where ") +
           AtOrBelow(QStringLiteral("path"), folder_);
}

// One row per count: its index, then its value.
QString RecycledSubtree::CountsSql() const
{
    QString sql;
    // Each count starts with its own " union all", so no counts means an empty text.
    for (std::size_t at = 0; at < counts_.size(); ++at)
        sql += QStringLiteral(" union all select ") + QString::number(CountRow) +
               QStringLiteral(", '', '', '', '', '', '', 0, 0, 0, 0, 0, ") + QString::number(at) +
               QStringLiteral(", (") + counts_[at] + QLatin1Char(')');
    return sql;
}

bool RecycledSubtree::Read(PeltaDb& db)
{
    files_.clear();
    contentOpen_.clear();
    downloadRows_.clear();
    folders_.clear();
    values_.assign(counts_.size(), 0);
    const QString sql = FileRowsSql() + QStringLiteral(" union all ") + FolderRowsSql() + CountsSql();
    const PeltaDb::FileLock hold(db);
    const auto statement = db.NewStatement();
    // A negative result is a failure. Zero means no rows, so the loop below is skipped.
    const int found = db.QueryWith(sql, *statement);
    if (found < 0)
        return false;
    try {
        while (found > 0 && statement->FetchRow()) {
            // Read on every row kind; on count rows they are the index and the value.
            const long long first = statement->GetColumnInt64ByName("first");
            const long long second = statement->GetColumnInt64ByName("second");
            switch (db.GetColumnInt(QStringLiteral("row_kind"), *statement)) {
            case FileRow: {
                PeltaRecVfsSyncFile record;
                record.kind = XFSFile;
                db.FillRecord(*statement, record);
                record.found = true;
                TakeFile(record, first, second);
                break;
            }
            case FolderRow:
                folders_ << db.ColumnText(QStringLiteral("path"), *statement);
                break;
            // This branch handles count rows. An index outside values_ is ignored.
            default:
                if (first >= 0 && std::size_t(first) < values_.size())
                    values_[std::size_t(first)] = second;
                break;
            }
        }
    } catch (const Lithos::SQLiteException& failure) {
        // Results read before the failure stay in the members, but the read reports false.
        PeltaDb::Log(QStringLiteral("RecycledSubtree:read failed:") + folder_ + QLatin1Char(':') +
                     PeltaDb::FormatSQLiteException(failure));
        return false;
    }
    return true;
}

// A path enters contentOpen_ or downloadRows_ only when its count is above zero.
void RecycledSubtree::TakeFile(const PeltaRecVfsSyncFile& record, long long contentOpen, long long downloads)
{
    if (contentOpen > 0)
        contentOpen_.insert(record.path);
    if (downloads > 0)
        downloadRows_.insert(record.path);
    files_.insert(record.path, record);
}
