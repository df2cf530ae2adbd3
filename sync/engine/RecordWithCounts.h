#pragma once

// The file record at a path and the counts of rows around it, read in one
// statement: each count is a scalar subquery beside the record's columns
// (a left join, so the counts come also when there is no record). The
// request worker asks its checks of a row this way instead of one
// statement per check. Throws nothing; a failure of the store is reported
// by the store and shows in Record().error.

#include "foundation/db/PeltaRecVfsSyncFile.h"

#include <QString>

#include <vector>

class PeltaDb;

class RecordWithCounts {
public:
    explicit RecordWithCounts(QString path);

    // A count to read along ("select count(*) from ..."); its index.
    int AddCount(const QString& countSql);
    // False when the store failed.
    bool Read(PeltaDb& db);

    // The file record (kind file; found when there is one).
    const PeltaRecVfsSyncFile& Record() const { return record_; }
    long long CountAt(int index) const;

private:
    QString path_;
    std::vector<QString> counts_;
    std::vector<long long> values_;
    PeltaRecVfsSyncFile record_;
};
