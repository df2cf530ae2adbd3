/*
 * Reads the folder-move rows of sync_request that have no commit_time and a status below 10, in
 * rowid order, into from/to pairs. It then replays them over a path to give that path's name here.
 * Read collects only those open moves. ReadAtPull, in a single query, also finds the row from
 * which moves count as unsent and gathers the old names of every move from that row on. Take
 * filters each row before it is kept. NameHere applies the kept moves in order, so each move sees
 * the name the earlier ones produced.
 */
#include "sync/engine/UnsentFolderMoves.h"

#include "foundation/Constants.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"

namespace {

const QString kFolderMove = QString::number(XSYNCFolderMove);

}  // namespace

UnsentFolderMoves UnsentFolderMoves::Read(PeltaDb& db)
{
    UnsentFolderMoves unsent;
    const auto statement = db.NewStatement();
    const QString sql = QStringLiteral("select path, ifnull(path2, '') as path2 from sync_request where action=") +
                        kFolderMove + QStringLiteral(" and commit_time is null and status<10 order by rowid");
    // A non-positive result from QueryWith leaves the set empty rather than failing.
    if (db.QueryWith(sql, *statement) <= 0)
        return unsent;
    while (statement->FetchRow())
        unsent.Take({db.ColumnText(QStringLiteral("path2"), *statement), db.ColumnText(QStringLiteral("path"), *statement)});
    return unsent;
}

// The open moves and those after the oldest open one, each with whether it
// is open; one row with only the next rowid when there are none.
std::optional<UnsentFolderMoves::AtPull> UnsentFolderMoves::ReadAtPull(PeltaDb& db)
{
    const QString open = QStringLiteral("action=") + kFolderMove + QStringLiteral(" and commit_time is null and status<10");
    // The single-row n is left-joined on 1, so at least one row always carries next, which is max
    // rowid + 1, or 1 on an empty table. With open moves at rows 7 and 11 and a committed one at
    // 9, m holds 7, 9 and 11. With no open move, min(rowid) is null and m is empty.
    const QString sql =
        QStringLiteral("select n.next as next, ifnull(m.id, 0) as id, ifnull(m.path, '') as path, "
                       "ifnull(m.path2, '') as path2, m.path2 is not null as named, ifnull(m.open, 0) as open "
                       "from (select ifnull(max(rowid), 0) + 1 as next from sync_request) as n left join "
                       "(select rowid as id, path, path2, commit_time is null as open from sync_request where action=") +
        kFolderMove + QStringLiteral(" and status<10 and (commit_time is null or rowid>=(select min(rowid) from "
                                     "sync_request where ") +
        open + QStringLiteral("))) as m on 1 order by m.id");
    const auto statement = db.NewStatement();
    if (db.QueryWith(sql, *statement) <= 0)
        return std::nullopt;
    AtPull read;
    int next = 0;
    bool anyOpen = false;
    while (statement->FetchRow()) {
        next = db.GetColumnInt(QStringLiteral("next"), *statement);
        // The row that only carries next has id 0 and is skipped.
        if (db.GetColumnInt(QStringLiteral("id"), *statement) <= 0)
            continue;
        if (db.GetColumnInt(QStringLiteral("named"), *statement) != 0)
            read.movedAway << db.ColumnText(QStringLiteral("path2"), *statement);
        if (db.GetColumnInt(QStringLiteral("open"), *statement) == 0)
            continue;
        // Rows come ordered by id, so the first open one is the oldest.
        if (!anyOpen)
            read.movesFrom = db.GetColumnInt(QStringLiteral("id"), *statement);
        anyOpen = true;
        read.unsent.Take({db.ColumnText(QStringLiteral("path2"), *statement),
                          db.ColumnText(QStringLiteral("path"), *statement)});
    }
    if (!anyOpen)
        read.movesFrom = next;
    return read;
}

void UnsentFolderMoves::Take(Move move)
{
    // Drops moves with an empty side and moves that keep the same name.
    if (!move.from.isEmpty() && !move.to.isEmpty() && move.from != move.to)
        moves_.push_back(std::move(move));
}

QString UnsentFolderMoves::AfterMove(const QString& path, const QString& from, const QString& to)
{
    if (path == from)
        return to;
    // The separator keeps from "\A" from matching "\AB": "\A\b\c" moved from "\A" to "\X" gives
    // "\X\b\c".
    if (path.startsWith(from + QLatin1Char('\\')))
        return to + path.mid(from.size());
    return path;
}

QString UnsentFolderMoves::NameHere(const QString& path) const
{
    QString name = path;
    // The moves chain: "\A\x" under \A→\B then \B→\C becomes "\B\x" and then "\C\x".
    for (const Move& move : moves_)
        name = AfterMove(name, move.from, move.to);
    return name;
}
