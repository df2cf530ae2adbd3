/*
 * Builds one select of the file row at path_ with each added count as a scalar subquery, then runs
 * it under the store's file lock. The counts are stored by index and the row fills the record.
 * Counts must be added before Read. CountAt gives 0 for an unknown index or before any Read.
 */
#include "sync/engine/RecordWithCounts.h"

#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"

#include <utility>

RecordWithCounts::RecordWithCounts(QString path) : path_(std::move(path))
{
    record_.kind = XFSFile;
    record_.path = path_;
}

int RecordWithCounts::AddCount(const QString& countSql)
{
    counts_.push_back(countSql);
    return int(counts_.size()) - 1;
}

long long RecordWithCounts::CountAt(int index) const
{
    return index >= 0 && std::size_t(index) < values_.size() ? values_[std::size_t(index)] : 0;
}

bool RecordWithCounts::Read(PeltaDb& db)
{
    QString sql = QStringLiteral("select f.*");
    for (std::size_t at = 0; at < counts_.size(); ++at)
        sql += QStringLiteral(", (") + counts_[at] + QStringLiteral(") as count_") + QString::number(at);
    // Starting from (select 1) and left-joining gives exactly one row even when no file matches,
    // so the counts always arrive.
    sql += QStringLiteral(" from (select 1) left join vfs_sync_file f on f.path=") + PeltaRec::Literal(path_);
    record_.found = false;
    record_.error = false;
    // Counts are reset to 0 first, so a failed read leaves zeros, not the values of an earlier
    // read.
    values_.assign(counts_.size(), 0);
    const PeltaDb::FileLock hold(db);
    const auto statement = db.NewStatement();
    if (db.QueryWith(sql, *statement) <= 0 || !statement->FetchRow()) {
        record_.error = true;
        return false;
    }
    for (std::size_t at = 0; at < counts_.size(); ++at)
        values_[at] = statement->GetColumnInt64ByName("count_" + std::to_string(at));
    const QString key = db.ColumnText(QStringLiteral("key"), *statement);
    // An empty key means the join found no file row. The record stays not found while the counts
    // stay valid.
    if (key.isEmpty())
        return true;
    db.FillRecord(*statement, record_);
    record_.found = true;
    return true;
}
