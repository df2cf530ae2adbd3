// A commit that no answer came for may still be carried out by the service
// later, for as long as its journal key lives. A row registered anew would
// leave that key to land whenever: a deletion registered before another
// computer wrote the file again would then delete that file there, never
// seen here. The row keeps its key and commits that same key on its next
// run, so the first request can no longer land after it; a call cut short
// by the engine's own stop is no failure, and the row goes again at once,
// before a later change of its file.

#include "tests/sync/ReplayTreesFixture.h"

#include "client/PeltaAPI.h"
#include "foundation/db/PeltaDb.h"
#include "tests/support/FileContents.h"
#include "tests/support/WaitUntil.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class UnansweredCommitTest : public ReplayTreesFixture {
protected:
    // Drives the one open row while its commit gets no answer and is not
    // carried out: the connection fails, or the engine stops during the call.
    void DriveWithoutAnswer(bool engineStops)
    {
        if (!engineStops) {
            Fault failure = Fault::Http500();
            failure.processed = false;
            service_.Faults().SetNext("commitSyncJournal", failure);
            Drive(1);
            return;
        }
        Fault held = Fault::Timeout(5s);
        held.processed = false;
        service_.Faults().SetNext("commitSyncJournal", held);
        const std::size_t before = service_.CallCount("commitSyncJournal");
        std::thread stopper([&] {
            WaitUntil([&] { return service_.CallCount("commitSyncJournal") > before; }, 5s);
            engine_->RaiseAbort();
            engine_->Api().Abort();
        });
        Drive(1);
        stopper.join();
        engine_->Api().ClearAbort();
        engine_->ClearAbort();
    }
};

TEST_F(UnansweredCommitTest, TheFirstKeyCanNoLongerLandAfterALaterChange)
{
    enum class Row {
        // A file known on both sides, deleted here; then another computer
        // writes the name anew.
        Deletion,
        // A new file here, edited again here after its commit went
        // unanswered.
        Upload,
    };
    struct Case {
        const char* name;
        Row row;
        bool engineStops;
        int status;    // of the row after the call without answer
        int errCount;
    };
    const Case cases[] = {
        {"a deletion, the connection failed", Row::Deletion, false, PeltaSync::RequestCommit, 1},
        {"a deletion, the engine stopped during the call", Row::Deletion, true, PeltaSync::RequestCommit, 0},
        {"an upload, the engine stopped during the call", Row::Upload, true, PeltaSync::RequestTransfer, 0},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("d%1.txt").arg(++number);
        const QString relative = QLatin1Char('\\') + name;
        const QString servicePath = QLatin1Char('/') + name;
        if (c.row == Row::Deletion) {
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath, "known on both sides", {}, 1200);
            ASSERT_GE(ReplayOnward(), 0);
            DriveWithRetries(2);
            ASSERT_EQ(ServiceContent(servicePath), "known on both sides");
            Remove(relative);
            ASSERT_TRUE(engine_->FileRemove(relative));
        } else {
            AddLocal(relative, "mine", 1200);
        }
        const QByteArray before = ServiceContent(servicePath);
        DriveWithoutAnswer(c.engineStops);
        const QStringList held = Rows(QStringLiteral(
            "select agent_key, sync_journal_key, sync_journal_key_checksum, status, err_count from sync_request "
            "where commit_time is null and status<10"));
        ASSERT_EQ(held.size(), 1) << Joined(RowStates());
        const QStringList key = held.front().split(QLatin1Char('|'));
        ASSERT_EQ(key.size(), 5);
        EXPECT_EQ(key[3], QString::number(c.status)) << "the key stays with the row";
        EXPECT_EQ(key[4], QString::number(c.errCount)) << "a stop of the engine is no failure";
        ASSERT_EQ(ServiceContent(servicePath), before) << "not carried out yet";

        if (c.row == Row::Upload)
            ModifyLocal(relative, "mine, edited", 1300);
        if (c.errCount > 0)
            RetriesDue();
        Drive();
        if (c.row == Row::Deletion) {
            EXPECT_EQ(ServiceContent(servicePath), "(none)");
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath, "theirs, written since", {}, 1500);
        }
        // The first request, held somewhere on the way, reaches the service.
        const FakeCommitResult late = service_.State().CommitSyncKey(UserId, key[0], key[1], key[2]);
        EXPECT_FALSE(late.message.isEmpty()) << "the first key landed after a later change";

        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries(3);
        ASSERT_GE(ReplayOnward(), 0);
        EXPECT_EQ(ServiceContent(servicePath), c.row == Row::Deletion ? "theirs, written since" : "mine, edited");
        EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

// The other order: another computer edits the file before the row runs
// again. The deletion is dropped (the service's file is not the one deleted
// here) and that file comes here; when the first request lands after all,
// its recycling of this side's own finds the file here as recorded, and the
// file goes up again.
TEST_F(UnansweredCommitTest, AnOwnDeletionLandingAfterItWasDroppedSendsTheFileAgain)
{
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/e.txt"), "known on both sides", {}, 1200);
    ASSERT_GE(ReplayOnward(), 0);
    DriveWithRetries(2);
    Remove(QStringLiteral("\\e.txt"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\e.txt")));
    DriveWithoutAnswer(false);
    const QStringList key =
        Rows(QStringLiteral("select agent_key, sync_journal_key, sync_journal_key_checksum from sync_request "
                            "where commit_time is null and status<10"))
            .value(0)
            .split(QLatin1Char('|'));
    ASSERT_EQ(key.size(), 3) << Joined(RowStates());

    OtherAgentEdits(QStringLiteral("/e.txt"), "theirs, edited there", 1500);
    RetriesDue();
    DriveWithRetries(3);
    ASSERT_GE(ReplayOnward(), 0);
    DriveWithRetries(2);
    ASSERT_EQ(ReadFileBytes(Local(QStringLiteral("\\e.txt"))), "theirs, edited there") << Joined(RowStates());
    ASSERT_TRUE(service_.State().CommitSyncKey(UserId, key[0], key[1], key[2]).message.isEmpty())
        << "the first request lands late";
    ASSERT_EQ(ServiceContent(QStringLiteral("/e.txt")), "(none)");

    ASSERT_GE(ReplayOnward(), 0);
    DriveWithRetries(3);
    ASSERT_GE(ReplayOnward(), 0);
    EXPECT_EQ(ServiceContent(QStringLiteral("/e.txt")), "theirs, edited there");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

}  // namespace
