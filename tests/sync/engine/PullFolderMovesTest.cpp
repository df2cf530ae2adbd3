// The folder moves a pull of the journal begins with, kept from one pull to
// the next: every write of a folder-move row, whoever makes it and through
// whichever connection, makes the next pull read them again; a write of any
// other row keeps the copy, which costs no statement. A copy kept past such
// a write would replay an entry under a folder's old name.

#include "sync/engine/PullFolderMoves.h"

#include "bench/support/PreparedStatementCount.h"
#include "foundation/Constants.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"
#include "foundation/db/StoreSavepoint.h"
#include "tests/support/PeltaDbQuery.h"
#include "tests/sync/SyncFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

// The folder-move action code as text, for the where clauses and the update that turns another row
// into a folder move.
const QString kFolderMove = QString::number(XSYNCFolderMove);

class PullFolderMovesTest : public SyncFixture {
protected:
    // Writes one open request row (status 1) with the fixed key 'k'. Both paths go through
    // PeltaRec::Literal, so names with backslashes or quotes stay literal, and an empty path2 is
    // allowed.
    void Insert(int action, const QString& path, const QString& path2)
    {
        Run(QStringLiteral("insert into sync_request (key, path, path2, sn, agent_key, action, status) "
                           "values ('k', %1, %2, '1', 'a', %3, 1)")
                .arg(PeltaRec::Literal(path), PeltaRec::Literal(path2))
                .arg(action));
    }

    // The moves as one text: the open ones, where they begin, the old names.
    static std::string Describe(const UnsentFolderMoves::AtPull& moves)
    {
        // Output looks like "from>to,...|movesFrom|name,name". The '|' separators mean no
        // description can equal "(failed)".
        QStringList unsent;
        for (const UnsentFolderMoves::Move& move : moves.unsent.Moves())
            unsent << move.from + QLatin1Char('>') + move.to;
        return (unsent.join(QLatin1Char(',')) + QLatin1Char('|') + QString::number(moves.movesFrom) +
                QLatin1Char('|') + moves.movedAway.join(QLatin1Char(',')))
            .toStdString();
    }

    // What the kept moves give, and the statements that cost.
    std::string Pulled(long& statements)
    {
        // The count taken around Get alone is what that call cost: 0 when the kept copy served it,
        // 1 when it read the store again.
        const long before = PreparedStatementCount::Now();
        const std::optional<PullFolderMoves::Read> read = pulled_.Get(engine_->Db());
        statements = PreparedStatementCount::Now() - before;
        return read ? Describe(read->moves) : std::string("(failed)");
    }

    std::string ReadNow()
    {
        // The reference the kept result must match. It reads the store directly and leaves pulled_
        // and its kept copy alone.
        const std::optional<UnsentFolderMoves::AtPull> read = UnsentFolderMoves::ReadAtPull(engine_->Db());
        return read ? Describe(*read) : std::string("(failed)");
    }

    // One instance serves every case of the test. Each case therefore starts with the copy the
    // previous case left, and its own setup writes must force a fresh read.
    PullFolderMoves pulled_;
};

TEST_F(PullFolderMovesTest, EveryWriteOfAFolderMoveRowAndOnlyThatMakesThePullReadAgain)
{
    struct Case {
        const char* what;
        std::function<void()> write;
        bool readsAgain;
    };
    const QString moveRow = QStringLiteral(" where action=") + kFolderMove;
    const QString addRow = QStringLiteral(" where action=") + QString::number(XSYNCFileAdd);
    // Made before: a connection made counts as a write.
    const std::unique_ptr<PeltaSync> other = NewEngine();
    // The first eleven cases touch a folder-move row, or make one, in some way. The last four
    // write only other rows or another table, and the kept copy must survive them.
    const Case cases[] = {
        {"a folder's move queued", [&] { Insert(XSYNCFolderMove, QStringLiteral("\\D"), QStringLiteral("\\C")); },
         true},
        {"the request worker's status change closing it",
         [&] { Run(QStringLiteral("update sync_request set status=12") + moveRow); }, true},
        {"its commit", [&] { Run(QStringLiteral("update sync_request set commit_time=1700000000") + moveRow); },
         true},
        {"its update time stamped alone",
         [&] { Run(QStringLiteral("update sync_request set update_time=1700000000") + moveRow); }, true},
        {"its names following another folder's move",
         [&] { Run(QStringLiteral("update sync_request set path='\\X\\B', path2='\\X\\A'") + moveRow); }, true},
        {"its row deleted", [&] { Run(QStringLiteral("delete from sync_request") + moveRow); }, true},
        {"every row deleted", [&] { Run(QStringLiteral("delete from sync_request")); }, true},
        {"every open row cancelled", [&] { EXPECT_TRUE(engine_->Db().CancelAllRequests()); }, true},
        {"another row made a folder's move",
         [&] { Run(QStringLiteral("update sync_request set action=") + kFolderMove + addRow); }, true},
        {"a folder's move closed through another connection",
         [&] { PeltaDbQuery::Run(other->Db(), QStringLiteral("update sync_request set status=12") + moveRow); },
         true},
        {"a folder's move taken back with its savepoint",
         [&] {
             // The row is taken back when step goes out of scope at the end of the lambda. The
             // table then ends up as it was, yet the write alone must still force a new read.
             StoreSavepoint step(engine_->Db());
             Insert(XSYNCFolderMove, QStringLiteral("\\F"), QStringLiteral("\\E"));
         },
         true},
        {"another row's status", [&] { Run(QStringLiteral("update sync_request set status=5") + addRow); }, false},
        {"a file's move queued", [&] { Insert(XSYNCFileMove, QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt")); },
         false},
        {"another row deleted", [&] { Run(QStringLiteral("delete from sync_request") + addRow); }, false},
        {"a record written",
         [&] {
             // A row in vfs_sync_file, not sync_request: a record write that must leave the copy
             // alone.
             Run(QStringLiteral("insert into vfs_sync_file (key, sn, parent, name, path, ctime, mtime) "
                                "values ('k', '1', 'p', 'f', '\\f', 0, 0)"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same two rows, one file add and one folder move from \A to \B.
        // These writes make the first pull of the case read the store.
        Run(QStringLiteral("delete from sync_request"));
        Insert(XSYNCFileAdd, QStringLiteral("\\other"), QString());
        Insert(XSYNCFolderMove, QStringLiteral("\\B"), QStringLiteral("\\A"));
        long statements = 0;
        const std::string first = Pulled(statements);
        // Checks the fresh read against the store before anything is timed as kept.
        ASSERT_EQ(first, ReadNow());
        EXPECT_EQ(Pulled(statements), first);
        // A second pull with no write in between is served without any statement.
        EXPECT_EQ(statements, 0);

        c.write();
        const std::string now = ReadNow();
        // The result is compared with the store's current state even when the copy was kept, so a
        // stale copy fails here and not only on the statement count.
        EXPECT_EQ(Pulled(statements), now);
        EXPECT_EQ(statements, c.readsAgain ? 1 : 0);
        // After the re-read the copy is kept again: a third pull costs 0.
        EXPECT_EQ(Pulled(statements), now);
        EXPECT_EQ(statements, 0);
    }
}

}  // namespace
