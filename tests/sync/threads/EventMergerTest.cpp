#include "sync/threads/EventMerger.h"

#include "foundation/Constants.h"
#include "sync/rules/PendingLocalMoves.h"
#include "tests/sync/FolderEvents.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

PeltaFSQueue Added(const char* path) { return PeltaFSQueue(XMOAdded, QString::fromUtf8(path)); }
PeltaFSQueue Removed(const char* path) { return PeltaFSQueue(XMORemoved, QString::fromUtf8(path)); }
PeltaFSQueue Modified(const char* path) { return PeltaFSQueue(XMOModified, QString::fromUtf8(path)); }
PeltaFSQueue Move(const char* from, const char* to)
{
    return PeltaFSQueue(XMORenameOldName, QString::fromUtf8(from), QString::fromUtf8(to));
}

struct MergeCase {
    const char* name;
    std::vector<PeltaFSQueue> input;
    std::vector<std::string> passedOn;  // what leaves, the held event flushed last
    std::set<QString> folders = {};

void PrintTo(const MergeCase& value, std::ostream* out) { *out << value.name; }
};

// Feeds the events in order, then lets the hold time pass.
std::vector<std::string> Merge(const MergeCase& mergeCase)
{
    std::vector<PeltaFSQueue> out;
    std::mutex mutex;
    PendingLocalMoves moves(mutex);
    EventMerger merger(moves, [&](const PeltaFSQueue& event) { out.push_back(event); },
                       [&](const QString& path) { return mergeCase.folders.count(path) > 0; });
    for (const PeltaFSQueue& event : mergeCase.input)
        merger.Take(event);
    merger.FlushHeld();
    EXPECT_FALSE(merger.HasHeld());
    return Describe(out);
}

class EventMergerTest : public testing::TestWithParam<MergeCase> {};

TEST_P(EventMergerTest, PassesOnWhatIsLeftOfABurst)
{
    EXPECT_EQ(Merge(GetParam()), GetParam().passedOn);
}

const MergeCase mergeCases[] = {
    {"AddedThenWritten", {Added("\\f"), Modified("\\f"), Modified("\\f")}, {"added \\f"}},
    {"AddedThenRemoved", {Added("\\f"), Removed("\\f")}, {}},
    {"AddedInsideThenParentChanged", {Added("\\d\\f"), Modified("\\d")}, {"added \\d\\f"}},
    {"TwoAdditions", {Added("\\a"), Added("\\b")}, {"added \\a", "added \\b"}},
    {"AddedThenRenamedFile", {Added("\\a"), Move("\\a", "\\b")}, {"modified \\b"}},
    {"AddedThenRenamedFolder", {Added("\\a"), Move("\\a", "\\b")}, {"added \\b"}, {"\\b"}},
    {"RenamedThenWritten", {Move("\\a", "\\b"), Modified("\\b")}, {"move \\a -> \\b"}},
    {"TwoMoves", {Move("\\a", "\\b"), Move("\\c", "\\d")}, {"move \\a -> \\b", "move \\c -> \\d"}},
    {"FolderMovedAsideAndReplaced",
     {Move("\\a", "\\b"), Move("\\x", "\\a")},
     {"move \\a -> \\b", "move \\x -> \\a"},
     {"\\a"}},
    {"TwoModifications", {Modified("\\f"), Modified("\\f")}, {"modified \\f"}},
    {"ModifiedThenRemoved", {Modified("\\f"), Removed("\\f")}, {"modified \\f", "removed \\f"}},
    {"TwoRemovals", {Removed("\\a"), Removed("\\b")}, {"removed \\a", "removed \\b"}},
    // Only the kernel pairs a move: neighbours stay what they are.
    {"RemovedThenOtherAdded", {Removed("\\a"), Added("\\b")}, {"removed \\a", "added \\b"}},
    // Removed and back under the same name: its content may have changed.
    {"RemovedThenAddedAgain", {Removed("\\f"), Added("\\f"), Modified("\\f")}, {"modified \\f"}},
    // A rename to itself changes nothing but perhaps the content.
    {"RenameToItself", {Move("\\f", "\\f")}, {"modified \\f"}},
    // A save through a backup name, the backup removed afterwards.
    {"SaveThroughBackup",
     {Added("\\t"), Move("\\a", "\\a.bak"), Move("\\t", "\\a"), Removed("\\a.bak")},
     {"added \\t", "modified \\a", "removed \\t"}},
    // The backup kept: it is an item of its own and must not be lost.
    {"SaveKeepingBackup",
     {Move("\\a", "\\a~"), Move("\\t", "\\a")},
     {"modified \\a", "removed \\t", "added \\a~"}},
    {"RenamedStraightBack", {Move("\\a", "\\b"), Move("\\b", "\\a")}, {"modified \\a"}},
    // A command passes the held event on first: the order is kept.
    {"CommandKeepsOrder",
     {Added("\\a"), PeltaFSQueue(XMOResyncLocal, QStringLiteral("\\")), Added("\\b")},
     {"added \\a", "command 8 \\", "added \\b"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EventMergerTest, testing::ValuesIn(mergeCases),
                         [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// A move the merging turns into something else never reaches the engine,
// which would end it in the list of moves still to be taken in: the merging
// ends it, or a download of the old name would wait for it in vain. A move
// passed on stays listed until the engine takes it in.
struct PendingCase {
    const char* name;
    std::vector<PeltaFSQueue> input;
    std::set<QString> stillMovedAway;  // old names of the moves in input

    friend void PrintTo(const PendingCase& value, std::ostream* out) { *out << value.name; }
};

class MovesEndedByMergingTest : public testing::TestWithParam<PendingCase> {
protected:
    std::mutex mutex_;
    PendingLocalMoves moves_{mutex_};
};

TEST_P(MovesEndedByMergingTest, OnlyMovesPassedOnStayListed)
{
    std::vector<PeltaFSQueue> out;
    EventMerger merger(moves_, [&](const PeltaFSQueue& event) { out.push_back(event); }, {});
    for (const PeltaFSQueue& event : GetParam().input) {
        // As the monitor lists every move it sees.
        if (event.status == XMORenameOldName)
            moves_.Seen(event.path, event.path2);
        merger.Take(event);
    }
    merger.FlushHeld();
    for (const PeltaFSQueue& event : GetParam().input) {
        if (event.status != XMORenameOldName)
            continue;
        EXPECT_EQ(moves_.MovedAway(event.path), GetParam().stillMovedAway.count(event.path) > 0)
            << event.path.toStdString();
    }
}

const PendingCase pendingCases[] = {
    {"TwoMovesPassedOn",
     {Move("\\a", "\\b"), Move("\\c", "\\d")},
     {QStringLiteral("\\a"), QStringLiteral("\\c")}},
    {"AddedThenRenamed", {Added("\\a"), Move("\\a", "\\b")}, {}},
    {"RenameToItself", {Move("\\f", "\\f")}, {}},
    {"SaveKeepingBackup", {Move("\\a", "\\a~"), Move("\\t", "\\a")}, {}},
    {"RenamedStraightBack", {Move("\\a", "\\b"), Move("\\b", "\\a")}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MovesEndedByMergingTest, testing::ValuesIn(pendingCases),
                         [](const testing::TestParamInfo<PendingCase>& info) { return info.param.name; });

}  // namespace
