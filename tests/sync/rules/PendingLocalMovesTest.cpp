#include "sync/rules/PendingLocalMoves.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

class PendingLocalMovesTest : public ::testing::Test {
protected:
    std::mutex mutex_;
    PendingLocalMoves moves_{mutex_};
};

// The moved folder and everything below it moved away; a sibling whose name
// only starts alike, the folder above and the new name did not.
TEST_F(PendingLocalMovesTest, AMoveCoversTheOldNameAndWhatLiesBelowIt)
{
    moves_.Seen(QStringLiteral("\\A\\B"), QStringLiteral("\\Docs"));
    const struct {
        const char* path;
        bool movedAway;
    } cases[] = {
        {"\\A\\B", true}, {"\\A\\B\\c.txt", true}, {"\\A\\B\\C\\d", true}, {"\\A\\Bc", false},
        {"\\A", false},   {"\\Docs", false},       {"\\a\\b", false},
    };
    for (const auto& item : cases)
        EXPECT_EQ(moves_.MovedAway(QString::fromLatin1(item.path)), item.movedAway) << item.path;
}

// A move taken in onto a name counts for a fetch of that name, or of a name
// below it, that began before: not for one begun after it, nor for a sibling
// whose name only starts alike.
TEST_F(PendingLocalMovesTest, AMoveTakenInCountsForTheFetchesBegunBefore)
{
    const PendingLocalMoves::Mark before = moves_.Now();
    moves_.MovedOnto(QStringLiteral("\\A"));
    const PendingLocalMoves::Mark after = moves_.Now();
    const struct {
        const char* path;
        PendingLocalMoves::Mark began;
        bool movedOnto;
    } cases[] = {
        {"\\A", before, true},  {"\\A\\notes.md", before, true}, {"\\A\\B\\c", before, true},
        {"\\Ab", before, false}, {"\\", before, false},             {"\\A\\notes.md", after, false},
    };
    for (const auto& item : cases)
        EXPECT_EQ(moves_.MovedOntoAfter(QString::fromLatin1(item.path), item.began), item.movedOnto) << item.path;
}

// What arrived by a move is at its new name and below it; a pass over that
// name itself (the one taking the move in) is not told, but a pass over it
// is told of another move into it.
TEST_F(PendingLocalMovesTest, AMoveCoversItsNewNameForPassesAboveIt)
{
    moves_.Seen(QStringLiteral("\\A\\B"), QStringLiteral("\\Docs"));
    moves_.Seen(QStringLiteral("\\X"), QStringLiteral("\\Docs\\In"));
    const struct {
        const char* path;
        const char* scope;
        bool movedHere;
    } cases[] = {
        {"\\Docs", "\\", true},
        {"\\Docs\\c.txt", "\\", true},
        {"\\Docsx", "\\", false},
        {"\\A\\B", "\\", false},
        {"\\Docs\\c.txt", "\\Docs", false},
        {"\\Docs\\In\\f", "\\Docs", true},
        {"\\Docs\\In", "\\Docs\\In", false},
        {"\\Docs", "\\Other", false},
    };
    for (const auto& item : cases)
        EXPECT_EQ(moves_.MovedHere(QString::fromLatin1(item.path), QString::fromLatin1(item.scope)),
                  item.movedHere)
            << item.path << " in " << item.scope;
}

// Taking a move in ends only that move; the same folder moved twice stays
// moved away until both are taken in.
TEST_F(PendingLocalMovesTest, TakingInEndsOneMoveAtATime)
{
    moves_.Seen(QStringLiteral("\\A"), QStringLiteral("\\B"));
    moves_.Seen(QStringLiteral("\\A"), QStringLiteral("\\C"));
    moves_.TakenIn(QStringLiteral("\\A"), QStringLiteral("\\X"));
    EXPECT_TRUE(moves_.MovedAway(QStringLiteral("\\A\\f")));
    moves_.TakenIn(QStringLiteral("\\A"), QStringLiteral("\\B"));
    EXPECT_TRUE(moves_.MovedAway(QStringLiteral("\\A\\f")));
    moves_.TakenIn(QStringLiteral("\\A"), QStringLiteral("\\C"));
    EXPECT_FALSE(moves_.MovedAway(QStringLiteral("\\A\\f")));
}

}  // namespace
