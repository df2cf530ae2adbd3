// Another computer's file lands under a name after this side looked at the
// service's file of that name for an add or a deletion, and before that
// row's commit: during the upload, during the deletion's registration, or
// while an add waited to be resumed at its transfer (where no admission runs
// again). Committed over it, an add would replace that file on a service
// that overwrites on add, and a deletion would recycle it: its content would
// be gone everywhere, as it never came here. The look taken again just
// before the commit finds it: the add is not committed, the other file comes
// here first and both contents end on both sides; the deletion is not
// committed and the other file comes here. A row that nothing overtook
// commits at its first go.

#include "tests/sync/ReplayTreesFixture.h"

#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

class LandedBeforeCommitTest : public ReplayTreesFixture {
protected:
    // The other computer's add of the name, as the service takes the call.
    Fault TheirAddLands(const QString& servicePath)
    {
        return Fault::Interpose([this, servicePath] {
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath, "theirs", {}, 1500);
        });
    }

    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            DriveWithRetries(3);
            ASSERT_GE(ReplayOnward(), 0);
        }
    }

    // The contents under the name (and its conflict copies) on the service.
    QSet<QString> ServiceContents(const QString& name)
    {
        QSet<QString> contents;
        for (const QString& line : ServiceTree().filter(QLatin1Char('\\') + name))
            contents.insert(line.section(QLatin1Char('|'), 1));
        return contents;
    }
};

TEST_F(LandedBeforeCommitTest, AnAddKeepsAFileThatLandedAfterItsLook)
{
    enum class Landing {
        Nothing,          // nothing lands: committed at once, as before
        DuringUpload,     // during the upload, after the add's look
        EditNoVersion,    // the same, for an edit sent as an add (its record knows no version)
        CommitNotCarried, // as the add's commit is taken, which the service then drops unanswered:
                          // the add resumes at its transfer, with no admission of its own
    };
    struct Case {
        const char* name;
        FakeAddOverExisting answer;
        Landing landing;
    };
    const Case cases[] = {
        {"overwrite, nothing lands", FakeAddOverExisting::Overwrite, Landing::Nothing},
        {"overwrite, lands during the upload", FakeAddOverExisting::Overwrite, Landing::DuringUpload},
        {"conflict copy, lands during the upload", FakeAddOverExisting::ConflictCopy, Landing::DuringUpload},
        {"overwrite, an edit with no version known", FakeAddOverExisting::Overwrite, Landing::EditNoVersion},
        {"overwrite, the add resumed after its commit was dropped", FakeAddOverExisting::Overwrite,
         Landing::CommitNotCarried},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.State().SetAddOverExisting(c.answer);
        const QString name = QStringLiteral("f%1").arg(++number);
        const QString relative = QLatin1Char('\\') + name + QStringLiteral(".txt");
        const QString servicePath = QLatin1Char('/') + name + QStringLiteral(".txt");
        const std::size_t commits = service_.CallCount("commitSyncJournal");
        if (c.landing == Landing::EditNoVersion) {
            StoreFileRecord(relative, QString(), 1000, 3);
            ModifyLocal(relative, "mine", 1800);
        } else {
            AddLocal(relative, "mine", 1800);
        }
        if (c.landing == Landing::DuringUpload || c.landing == Landing::EditNoVersion)
            service_.Faults().SetNext("postFile2", TheirAddLands(servicePath));
        if (c.landing == Landing::CommitNotCarried) {
            Fault dropped = TheirAddLands(servicePath);
            dropped.kind = FaultKind::DropBeforeReply;
            dropped.processed = false;
            service_.Faults().SetNext("commitSyncJournal", dropped);
        }

        TakeLog();
        Drive();
        if (c.landing == Landing::Nothing) {
            EXPECT_EQ(service_.CallCount("commitSyncJournal"), commits + 1);
            EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
        }
        Settle();
        EXPECT_EQ(TakeLog().contains(QStringLiteral("another file of the name landed there before the commit, not "
                                                    "committed: fetched first, registered again:") +
                                     relative),
                  c.landing != Landing::Nothing);

        const QSet<QString> contents = ServiceContents(name);
        const int expected = c.landing == Landing::Nothing ? 1 : 2;
        EXPECT_EQ(contents.size(), expected) << Joined(ServiceTree());
        EXPECT_EQ(ServiceTree().filter(QLatin1Char('\\') + name).size(), expected)
            << "each once: " << Joined(ServiceTree());
        EXPECT_TRUE(contents.contains(QStringLiteral("mine"))) << Joined(ServiceTree());
        if (c.landing != Landing::Nothing)
            EXPECT_TRUE(contents.contains(QStringLiteral("theirs"))) << Joined(ServiceTree());
        EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

TEST_F(LandedBeforeCommitTest, ADeletionKeepsAFileWrittenThereAfterItsLook)
{
    enum class Landing {
        Nothing,      // nothing lands: the deletion is committed
        Rewritten,    // the file is edited there: another version
        AnotherFile,  // the file is recycled there and another one added under its name
    };
    struct Case {
        const char* name;
        Landing landing;
        const char* tree;  // the service's at the end, which the folder here matches
    };
    const Case cases[] = {
        {"nothing lands", Landing::Nothing, ""},
        {"rewritten there", Landing::Rewritten, "\\d2.txt|theirs, rewritten"},
        {"another file took the name", Landing::AnotherFile, "\\d3.txt|another file"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString relative = QStringLiteral("\\d%1.txt").arg(++number);
        const QString servicePath = QStringLiteral("/d%1.txt").arg(number);
        AddLocal(relative, "first", 1000);
        Drive();
        ASSERT_GE(ReplayOnward(), 0);
        ASSERT_EQ(ServiceContent(servicePath), "first");

        Remove(relative);
        ASSERT_TRUE(engine_->FileRemove(relative));
        // After the deletion's look at the service, as it is registered.
        if (c.landing == Landing::Rewritten)
            service_.Faults().SetNext("setSyncJournal", Fault::Interpose([this, servicePath] {
                                          OtherAgentEdits(servicePath, "theirs, rewritten", 2000);
                                      }));
        if (c.landing == Landing::AnotherFile)
            service_.Faults().SetNext("setSyncJournal", Fault::Interpose([this, servicePath] {
                                          OtherAgentCommits(FakeObjType::File, FakeAction::Recycle, servicePath);
                                          OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath,
                                                            "another file", {}, 2500);
                                      }));
        const std::size_t commits = service_.CallCount("commitSyncJournal");
        TakeLog();
        Drive();
        EXPECT_EQ(service_.CallCount("commitSyncJournal"), commits + (c.landing == Landing::Nothing ? 1 : 0));
        const QString log = TakeLog();
        EXPECT_EQ(log.contains(QStringLiteral("PeltaSync:CheckDeletion:before the commit the service holds version ")),
                  c.landing != Landing::Nothing)
            << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral(", not committed, fetched again:") + relative),
                  c.landing != Landing::Nothing);
        Settle();

        const QString name = relative.mid(1);
        EXPECT_EQ(Joined(ServiceTree().filter(name)), c.tree);
        EXPECT_EQ(Joined(LocalTree().filter(name)), c.tree);
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

}  // namespace
