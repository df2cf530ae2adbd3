#include "sync/rules/PendingLocalMoves.h"

#include <gtest/gtest.h>

namespace {

class PendingLocalMovesTest : public ::testing::Test {
protected:
    void SetUp() override { PendingLocalMoves::Clear(); }
    void TearDown() override { PendingLocalMoves::Clear(); }
};

// The moved folder and everything below it moved away; the new name itself
// moved here. A sibling whose name only starts alike and the folder above
// did neither.
TEST_F(PendingLocalMovesTest, AMoveCoversItsOldSubtreeAndItsNewName)
{
    PendingLocalMoves::Seen(QStringLiteral("\\A\\B"), QStringLiteral("\\Docs"));
    const struct {
        const char* path;
        bool movedAway;
        bool movedHere;
    } cases[] = {
        {"\\A\\B", true, false},        {"\\A\\B\\c.txt", true, false}, {"\\A\\B\\C\\d", true, false},
        {"\\A\\Bc", false, false},      {"\\A", false, false},          {"\\Docs", false, true},
        {"\\Docs\\c.txt", false, false}, {"\\Docsc", false, false},      {"\\docs", false, false},
        {"\\a\\b", false, false},
    };
    for (const auto& item : cases) {
        const QString path = QString::fromLatin1(item.path);
        EXPECT_EQ(PendingLocalMoves::MovedAway(path), item.movedAway) << item.path;
        EXPECT_EQ(PendingLocalMoves::MovedHere(path), item.movedHere) << item.path;
    }
}

// Taking a move in ends only that move; the same folder moved twice stays
// moved away until both are taken in.
TEST_F(PendingLocalMovesTest, TakingInEndsOneMoveAtATime)
{
    PendingLocalMoves::Seen(QStringLiteral("\\A"), QStringLiteral("\\B"));
    PendingLocalMoves::Seen(QStringLiteral("\\A"), QStringLiteral("\\C"));
    PendingLocalMoves::TakenIn(QStringLiteral("\\A"), QStringLiteral("\\X"));
    EXPECT_TRUE(PendingLocalMoves::MovedAway(QStringLiteral("\\A\\f")));
    PendingLocalMoves::TakenIn(QStringLiteral("\\A"), QStringLiteral("\\B"));
    EXPECT_TRUE(PendingLocalMoves::MovedAway(QStringLiteral("\\A\\f")));
    PendingLocalMoves::TakenIn(QStringLiteral("\\A"), QStringLiteral("\\C"));
    EXPECT_FALSE(PendingLocalMoves::MovedAway(QStringLiteral("\\A\\f")));
}

}  // namespace
