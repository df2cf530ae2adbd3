// StoreSavepoint: the writes of a scope stay only when it commits, a scope
// inside another is part of it, and the file's lock is held for the scope.

#include "foundation/db/StoreSavepoint.h"

#include "foundation/ProcessState.h"
#include "tests/support/DatabaseTest.h"
#include "tests/support/LockProbe.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class NameDb : public PeltaSQLite3 {
public:
    bool CreateTables() override { return Exec(QStringLiteral("create table item (name text)")); }

    void Add(const char* name)
    {
        // ASSERT_TRUE can only be used in a function returning void, so a failed insert ends Add
        // and marks the test failed without stopping the caller.
        ASSERT_TRUE(Exec(QStringLiteral("insert into item values ('%1')").arg(QLatin1String(name))));
    }
    QString Names()
    {
        // The names are sorted before group_concat joins them with commas, so the whole table
        // compares as one string such as "a,e".
        return QueryValue(QStringLiteral("select group_concat(name) as names from (select name from item order by name)"),
                          QStringLiteral("names"));
    }
};

class StoreSavepointTest : public DatabaseTest {};

TEST_F(StoreSavepointTest, WritesStayOnlyWhenTheOutermostScopeCommits)
{
    NameDb db;
    ASSERT_TRUE(db.Open());
    {
        StoreSavepoint kept(db);
        ASSERT_TRUE(kept.IsOpen());
        db.Add("a");
        EXPECT_TRUE(kept.Commit());
        // The scope has already committed, so a second Commit reports false.
        EXPECT_FALSE(kept.Commit());
    }
    {
        // This scope ends without Commit, so "b" is undone.
        StoreSavepoint left(db);
        db.Add("b");
    }
    {
        StoreSavepoint outer(db);
        db.Add("c");
        {
            StoreSavepoint inner(db);
            db.Add("d");
            // The inner commit does not keep "d": the outer scope ends uncommitted and drops both
            // "c" and "d".
            EXPECT_TRUE(inner.Commit());
        }
        // While a scope is open, csProfileDb is held, so another thread cannot take it.
        EXPECT_FALSE(LockFreeOnAnotherThread(csProfileDb));
    }
    {
        StoreSavepoint outer(db);
        db.Add("e");
        {
            StoreSavepoint inner(db);
            // The inner scope ends uncommitted, which drops "f" only; the outer Commit still keeps
            // "e".
            db.Add("f");
        }
        EXPECT_TRUE(outer.Commit());
    }
    // With every scope closed, the lock is free again.
    EXPECT_TRUE(LockFreeOnAnotherThread(csProfileDb));
    EXPECT_EQ(db.Names(), QStringLiteral("a,e"));
}

}  // namespace
