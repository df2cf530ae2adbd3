// A file written here under a name where the service holds another
// computer's file that has not come here yet, against a service that
// overwrites its file with an add (the contract leaves that answer open).
// Sent as an add, the new file would replace the other computer's content
// there before it ever came here. The add waits for that file, which comes
// here beside the local one as a conflict copy, and then goes up as an edit
// of its version: both contents end on both sides.

#include "tests/sync/ReplayTreesFixture.h"

#include "foundation/db/PeltaDb.h"
#include "sync/rules/FileInUse.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

class AddOverServiceFileTest : public ReplayTreesFixture {
protected:
    void TearDown() override
    {
        FileInUse::Override({});
        ReplayTreesFixture::TearDown();
    }
};

TEST_F(AddOverServiceFileTest, EveryContentEndsOnBothSides)
{
    enum class Before {
        // The journal told of the other file, whose download failed once:
        // its record here holds no version yet and its download row waits.
        DownloadFailedOnce,
        // The journal has not been read since the other file came.
        NotPulledYet,
        // The same, the add's tries spent meanwhile on other waits (the
        // file in use here).
        TriesSpent,
        // The same, its first look at the service failing.
        TriesSpentLookFails,
        // The other file came here beside the local one, and was changed
        // there again before the add went: the add is an edit of the
        // version that came, which the service no longer holds.
        ChangedThereAgain,
        // The file here was in use, for more rounds than the add waits for
        // the service's file, while the journal told of the other file: its
        // download could not come beside a file in use either.
        InUseMeanwhile,
        // A file known on both sides, edited here and then renamed here
        // onto the name, where another computer added its file meanwhile:
        // the move is refused, the new name's record holds no version, and
        // the edit goes without one (as an add).
        EditRenamedOntoIt,
    };
    struct Case {
        const char* name;
        FakeAddOverExisting answer;
        Before before;
        int contents;  // distinct contents that must end on both sides
    };
    const Case cases[] = {
        {"overwrite, download failed once", FakeAddOverExisting::Overwrite, Before::DownloadFailedOnce, 2},
        {"overwrite, not pulled yet", FakeAddOverExisting::Overwrite, Before::NotPulledYet, 2},
        {"overwrite, changed there again", FakeAddOverExisting::Overwrite, Before::ChangedThereAgain, 3},
        {"overwrite, tries spent on other waits", FakeAddOverExisting::Overwrite, Before::TriesSpent, 2},
        {"overwrite, tries spent, the look fails once", FakeAddOverExisting::Overwrite, Before::TriesSpentLookFails,
         2},
        {"conflict copy, download failed once", FakeAddOverExisting::ConflictCopy, Before::DownloadFailedOnce, 2},
        {"conflict copy, not pulled yet", FakeAddOverExisting::ConflictCopy, Before::NotPulledYet, 2},
        {"conflict copy, changed there again", FakeAddOverExisting::ConflictCopy, Before::ChangedThereAgain, 3},
        {"overwrite, in use meanwhile", FakeAddOverExisting::Overwrite, Before::InUseMeanwhile, 2},
        {"conflict copy, in use meanwhile", FakeAddOverExisting::ConflictCopy, Before::InUseMeanwhile, 2},
        {"overwrite, an edit renamed onto it", FakeAddOverExisting::Overwrite, Before::EditRenamedOntoIt, 2},
        {"conflict copy, an edit renamed onto it", FakeAddOverExisting::ConflictCopy, Before::EditRenamedOntoIt, 2},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.State().SetAddOverExisting(c.answer);
        const QString name = QStringLiteral("f%1").arg(++number);
        const QString relative = QLatin1Char('\\') + name + QStringLiteral(".txt");
        const QString servicePath = QLatin1Char('/') + name + QStringLiteral(".txt");
        if (c.before == Before::EditRenamedOntoIt) {
            const QString old = QLatin1Char('\\') + name + QStringLiteral("-old.txt");
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, QLatin1Char('/') + name + QStringLiteral("-old.txt"),
                              "known on both sides", {}, 1200);
            ASSERT_GE(ReplayOnward(), 0);
            DriveWithRetries(2);
            ModifyLocal(old, "mine", 1800);
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath, "theirs, written there", {}, 1500);
            Move(old, relative);
            ASSERT_TRUE(engine_->FileRename(old, relative));
        } else {
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath, "theirs, written there", {}, 1500);
        }
        if (c.before == Before::InUseMeanwhile) {
            AddLocal(relative, "mine", 1800);
            FileInUse::Override([](const QString& full) { return full.endsWith(QStringLiteral(".txt")); });
            ASSERT_GE(ReplayOnward(), 0);
            DriveWithRetries(PeltaSync::ServiceFileWaitLimit + 2);
            FileInUse::Override({});
        }
        if (c.before == Before::DownloadFailedOnce) {
            NextMessage("getFileCheck", QStringLiteral("busy"));
            ASSERT_GE(ReplayOnward(), 0);
            ASSERT_EQ(FileRecord(relative).substr(0, 1), "|") << "a record without version";
            NextMessage("getFileCheck", QStringLiteral("busy"));
        }
        if (c.before != Before::InUseMeanwhile && c.before != Before::EditRenamedOntoIt)
            AddLocal(relative, "mine", 1800);
        if (c.before == Before::TriesSpentLookFails)
            NextMessage("getMetadata", QStringLiteral("busy"));
        if (c.before == Before::TriesSpent || c.before == Before::TriesSpentLookFails)
            Run(QStringLiteral("update sync_request set err_count=%1 where path='%2'")
                    .arg(PeltaSync::ServiceFileWaitLimit + 30)
                    .arg(relative));
        if (c.before == Before::ChangedThereAgain) {
            ASSERT_GE(ReplayOnward(), 0);
            ASSERT_EQ(FileRecord(relative), (ServiceVersion(servicePath) + QStringLiteral("|1800|4")).toStdString());
            OtherAgentEdits(servicePath, "theirs, changed there again", 1900);
        }

        DriveWithRetries(4);
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries(4);
        ASSERT_GE(ReplayOnward(), 0);

        const QStringList mine = ServiceTree().filter(QLatin1Char('\\') + name);
        QSet<QString> contents;
        for (const QString& line : mine)
            contents.insert(line.section(QLatin1Char('|'), 1));
        EXPECT_EQ(contents.size(), c.contents) << Joined(ServiceTree());
        EXPECT_EQ(mine.size(), c.contents) << "each once: " << Joined(ServiceTree());
        EXPECT_TRUE(contents.contains(QStringLiteral("mine"))) << Joined(ServiceTree());
        EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

}  // namespace
