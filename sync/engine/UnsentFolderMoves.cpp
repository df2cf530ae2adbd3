#include "sync/engine/UnsentFolderMoves.h"

#include "foundation/Constants.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t> written{0};

}  // namespace

std::uint64_t UnsentFolderMoves::Written()
{
    return written.load();
}

void UnsentFolderMoves::NoteWritten()
{
    written.fetch_add(1);
}

UnsentFolderMoves UnsentFolderMoves::Read(PeltaDb& db)
{
    UnsentFolderMoves unsent;
    const auto statement = db.NewStatement();
    const QString sql = QStringLiteral("select path, ifnull(path2, '') as path2 from sync_request where action=") +
                        QString::number(XSYNCFolderMove) +
                        QStringLiteral(" and commit_time is null and status<10 order by rowid");
    if (db.QueryWith(sql, *statement) <= 0)
        return unsent;
    while (statement->FetchRow()) {
        Move move{db.ColumnText(QStringLiteral("path2"), *statement), db.ColumnText(QStringLiteral("path"), *statement)};
        if (!move.from.isEmpty() && !move.to.isEmpty() && move.from != move.to)
            unsent.moves_.push_back(std::move(move));
    }
    return unsent;
}

QString UnsentFolderMoves::AfterMove(const QString& path, const QString& from, const QString& to)
{
    if (path == from)
        return to;
    if (path.startsWith(from + QLatin1Char('\\')))
        return to + path.mid(from.size());
    return path;
}

QString UnsentFolderMoves::NameHere(const QString& path) const
{
    QString name = path;
    for (const Move& move : moves_)
        name = AfterMove(name, move.from, move.to);
    return name;
}
