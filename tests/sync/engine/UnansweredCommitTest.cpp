// A commit that no answer came for may still be carried out by the service
// later, for as long as its journal key lives. A row registered anew would
// leave that key to land whenever: a deletion registered before another
// computer wrote the file again would then delete that file there, never
// seen here. The row keeps its key and commits that same key on its next
// run, so the first request can no longer land after it; a call cut short
// by the engine's own stop is no failure, and the row goes again at once.

#include "tests/sync/ReplayTreesFixture.h"

#include "client/PeltaAPI.h"
#include "foundation/db/PeltaDb.h"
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

TEST_F(UnansweredCommitTest, ADeletionLandingLateNeverDeletesAFileWrittenThereSince)
{
    struct Case {
        const char* name;
        bool engineStops;
        int errCount;  // of the row after the call without answer
    };
    const Case cases[] = {
        {"the connection failed", false, 1},
        {"the engine stopped during the call", true, 0},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("d%1.txt").arg(++number);
        const QString relative = QLatin1Char('\\') + name;
        const QString servicePath = QLatin1Char('/') + name;
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath, "known on both sides", {}, 1200);
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries(2);
        ASSERT_EQ(ServiceContent(servicePath), "known on both sides");

        Remove(relative);
        ASSERT_TRUE(engine_->FileRemove(relative));
        DriveWithoutAnswer(c.engineStops);
        const QStringList held = Rows(QStringLiteral(
            "select agent_key, sync_journal_key, sync_journal_key_checksum, status, err_count from sync_request "
            "where commit_time is null and status<10"));
        ASSERT_EQ(held.size(), 1) << Joined(RowStates());
        const QStringList key = held.front().split(QLatin1Char('|'));
        ASSERT_EQ(key.size(), 5);
        EXPECT_EQ(key[3], QString::number(PeltaSync::RequestCommit)) << "the key stays with the row";
        EXPECT_EQ(key[4], QString::number(c.errCount));
        ASSERT_EQ(ServiceContent(servicePath), "known on both sides") << "not carried out yet";

        if (c.errCount > 0)
            RetriesDue();
        Drive();
        EXPECT_EQ(ServiceContent(servicePath), "(none)");
        // Another computer writes the name anew; then the first request,
        // held somewhere on the way, reaches the service.
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, servicePath, "theirs, written since", {}, 1500);
        const FakeCommitResult late = service_.State().CommitSyncKey(UserId, key[0], key[1], key[2]);
        EXPECT_FALSE(late.message.isEmpty()) << "the first key landed after the file was written there";

        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries(3);
        EXPECT_EQ(ServiceContent(servicePath), "theirs, written since");
        EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

}  // namespace
