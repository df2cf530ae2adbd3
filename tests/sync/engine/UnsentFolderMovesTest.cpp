// The folder moves a journal pull begins with, read in one statement: the
// open moves, the first row from which a move counts as not yet done on the
// service and the old names the replay looks for, as the engine's own read
// of those names (PeltaSync::FoldersMovedAway) gives them.

#include "sync/engine/UnsentFolderMoves.h"

#include "foundation/Constants.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"
#include "tests/sync/SyncFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

struct Row {
    const char* from;
    const char* to;  // nullptr: no path2
    bool open;
    int status;
};

struct Case {
    const char* name;
    std::vector<Row> rows;  // after one row of another action
    const char* unsent;     // "from>to" joined by ","
    int movesFrom;          // the rowid of the first move row counted (1 for the first), 0: the next row
    const char* movedAway;  // joined by ","
};

class UnsentFolderMovesTest : public SyncFixture {
protected:
    void Insert(int action, const QString& path, const QString& path2, bool open, int status)
    {
        Run(QStringLiteral("insert into sync_request (key, path, path2, sn, agent_key, action, status, commit_time) "
                           "values ('k', %1, %2, '1', 'a', %3, %4, %5)")
                .arg(PeltaRec::Literal(path), path2.isNull() ? QStringLiteral("null") : PeltaRec::Literal(path2))
                .arg(action)
                .arg(status)
                .arg(open ? QStringLiteral("null") : QStringLiteral("1700000000")));
    }
};

TEST_F(UnsentFolderMovesTest, OneReadGivesTheOpenMovesWhereTheyBeginAndTheOldNames)
{
    const Case cases[] = {
        {"none", {}, "", 0, ""},
        {"one open", {{"\\A", "\\B", true, 1}}, "\\A>\\B", 1, "\\A"},
        {"done ones around the oldest open",
         {{"\\X", "\\Y", false, 4}, {"\\A", "\\B", true, 5}, {"\\C", "\\D", false, 4}, {"\\E", "\\F", false, 12},
          {"\\G", "\\H", true, 1}},
         "\\A>\\B,\\G>\\H", 2, "\\A,\\C,\\G"},
        {"only done ones", {{"\\X", "\\Y", false, 4}, {"\\C", "\\D", false, 4}}, "", 0, ""},
        {"an open one without its old name", {{"\\A", nullptr, true, 1}, {"\\C", "\\C", true, 1}}, "", 1, "\\C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(QStringLiteral("delete from sync_request"));
        Insert(XSYNCFileAdd, QStringLiteral("\\other"), QString(), true, 1);
        const int first = int(Number(QStringLiteral("select max(rowid) from sync_request"))) + 1;
        for (const Row& row : c.rows)
            Insert(XSYNCFolderMove, QString::fromUtf8(row.to == nullptr ? row.from : row.to),
                   row.to == nullptr ? QString() : QString::fromUtf8(row.from), row.open, row.status);

        const std::optional<UnsentFolderMoves::AtPull> read = UnsentFolderMoves::ReadAtPull(engine_->Db());
        ASSERT_TRUE(read);
        QStringList unsent;
        for (const UnsentFolderMoves::Move& move : read->unsent.Moves())
            unsent << move.from + QLatin1Char('>') + move.to;
        EXPECT_EQ(unsent.join(QLatin1Char(',')).toStdString(), c.unsent);
        const int next = int(Number(QStringLiteral("select max(rowid) from sync_request"))) + 1;
        EXPECT_EQ(read->movesFrom, c.movesFrom == 0 ? next : first + c.movesFrom - 1);
        EXPECT_EQ(read->movedAway.join(QLatin1Char(',')).toStdString(), c.movedAway);
        std::optional<QStringList> again = engine_->FoldersMovedAway(read->movesFrom);
        ASSERT_TRUE(again);
        QStringList once = read->movedAway;
        once.sort();
        again->sort();
        EXPECT_EQ(Joined(*again), Joined(once));
    }
}

}  // namespace
