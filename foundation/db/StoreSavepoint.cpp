/*
 * Opens a named SQLite savepoint under the store's file lock at construction. Commit releases it;
 * a failed release, or an uncommitted destruction, rolls back to it and then releases it.
 */
#include "foundation/db/StoreSavepoint.h"

namespace {

const QString kName = QStringLiteral("store_step");

}  // namespace

StoreSavepoint::StoreSavepoint(PeltaSQLite3& store) : store_(store), hold_(store)
{
    open_ = store_.Exec(QStringLiteral("savepoint ") + kName);
}

StoreSavepoint::~StoreSavepoint()
{
    if (open_)
        TakeBack();
}

bool StoreSavepoint::Commit()
{
    if (!open_)
        return false;
    if (store_.Exec(QStringLiteral("release ") + kName)) {
        open_ = false;
        return true;
    }
    TakeBack();
    return false;
}

void StoreSavepoint::TakeBack()
{
    open_ = false;
    store_.Exec(QStringLiteral("rollback to ") + kName);
    store_.Exec(QStringLiteral("release ") + kName);
}
