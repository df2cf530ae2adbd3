// Another computer edits a file and then moves its folder and the file on,
// all before this side replays the journal: the edit's fetch finds the old
// name gone there. The file here - changed here too, or not - follows the
// moves, and the edit still comes to it: the moved file is not taken for
// the service's latest, and a change made here goes beside the edit
// instead of over it.

#include "tests/sync/ReplayTreesFixture.h"

#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QSet>

#include <ostream>
#include <string>

namespace {

struct EditThenMovedCase {
    const char* name;
    bool changedHere;
    // The contents both sides end with, whatever the names, in order.
    const char* contents;
};

std::ostream& operator<<(std::ostream& out, const EditThenMovedCase& item)
{
    return out << item.name;
}

std::string Contents(const QStringList& tree)
{
    QSet<QString> contents;
    for (const QString& line : tree) {
        if (line.contains(QLatin1Char('|')))
            contents.insert(line.section(QLatin1Char('|'), 1));
    }
    QStringList sorted(contents.cbegin(), contents.cend());
    sorted.sort();
    return sorted.join(QLatin1Char(',')).toStdString();
}

class EditThenMovedThereTest : public ReplayTreesFixture,
                               public ::testing::WithParamInterface<EditThenMovedCase> {
};

TEST_P(EditThenMovedThereTest, TheEditComesToTheMovedFile)
{
    const EditThenMovedCase& c = GetParam();
    MakeFolder(QStringLiteral("\\A"));
    engine_->FileAdd(QStringLiteral("\\A"), 0, false, false);
    AddLocal(QStringLiteral("\\A\\e.txt"), "first", 1000);
    Drive();
    ASSERT_GE(ReplayOnward(), 0);
    ASSERT_EQ(ServiceContent(QStringLiteral("/A/e.txt")), "first");

    if (c.changedHere)
        ModifyLocal(QStringLiteral("\\A\\e.txt"), "mine", 1100);
    OtherAgentEdits(QStringLiteral("/A/e.txt"), "theirs", 2000);
    OtherAgentCommits(FakeObjType::Folder, FakeAction::Move, QStringLiteral("/A"), {}, QStringLiteral("/B"));
    OtherAgentCommits(FakeObjType::File, FakeAction::Move, QStringLiteral("/B/e.txt"), {}, QStringLiteral("/f.dat"),
                      2000);
    for (int round = 0; round < 4; ++round) {
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries();
    }

    const QStringList service = ServiceTree();
    EXPECT_EQ(Joined(LocalTree()), Joined(service));
    EXPECT_EQ(Contents(service), c.contents) << Joined(service);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditThenMovedThereTest,
    ::testing::Values(EditThenMovedCase{"ChangedHere", true, "mine,theirs"},
                      EditThenMovedCase{"UnchangedHere", false, "theirs"}),
    [](const ::testing::TestParamInfo<EditThenMovedCase>& info) { return std::string(info.param.name); });

}  // namespace
