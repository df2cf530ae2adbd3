/*
 * Turns a sync_request row into the SQL text that inserts it, either as a whole statement or as
 * one values group of a multi-row insert.
 */
#include "foundation/db/PeltaRecSyncRequest.h"

void PeltaRecSyncRequest::Clear()
{
    *this = PeltaRecSyncRequest();
}

QString PeltaRecSyncRequest::GetInsertSQL() const
{
    return QStringLiteral("insert into sync_request (key, sn, path, path2, agent_key, action, opt, status, priority) values ")
        + GetInsertValues();
}

// Texts go through Literal and numbers stay unquoted; the order must match the column lists of
// GetInsertSQL and AddFileRequests.
QString PeltaRecSyncRequest::GetInsertValues() const
{
    return QLatin1Char('(') + Literal(key) + QStringLiteral(", ") + Literal(sn) + QStringLiteral(", ") + Literal(path)
        + QStringLiteral(", ") + Literal(path2) + QStringLiteral(", ") + Literal(agent_key) + QStringLiteral(", ")
        + QString::number(action) + QStringLiteral(", ") + Literal(opt) + QStringLiteral(", ") + QString::number(status)
        + QStringLiteral(", ") + QString::number(priority) + QLatin1Char(')');
}
