// A stored file saved again, from its event to its commit, with the journal
// thread running: held to its statement budget while the journal past the
// stored position holds only this side's own commits, and still waiting for
// the replay when another agent's commit is there.

#include "tests/sync/threads/EngineThreadFixture.h"

#include "bench/support/PreparedStatementCount.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/StatementBudget.h"
#include "sync/threads/PeltaResyncJournalThread.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

static_assert(StatementBudgets::SavedFileToCommit.ours <= StatementBudgets::SavedFileToCommit.steps);

class SavedFileBudgetTest : public EngineThreadFixture {
protected:
    void TearDown() override
    {
        if (puller_)
            puller_->StopAndJoin();
        puller_.reset();
        EngineThreadFixture::TearDown();
    }

    // The journal thread pulls only when asked (no pulls after silence).
    void StartPuller()
    {
        PeltaResyncJournalThread::Options options;
        options.wait = 20ms;
        options.pullInterval = 1h;
        options.pushSilence = 1h;
        puller_ = std::make_unique<PeltaResyncJournalThread>(*engine_, options);
        ASSERT_TRUE(puller_->Start());
    }

    // The file's event taken in, then its row taken and driven to its
    // commit: the statements prepared, each listed.
    long SaveAndDrive(const QString& relative, const QByteArray& content, std::int64_t mtime, std::string& listing)
    {
        const PreparedStatementCount::Recording recording;
        const long before = PreparedStatementCount::Now();
        ModifyLocal(relative, content, mtime);
        RequestSteps::Tally tally;
        PeltaRecSyncRequest row;
        EXPECT_TRUE(engine_->GetNextRequest(row));
        steps_->Drive(row, tally);
        const long statements = PreparedStatementCount::Now() - before;
        listing = recording.Listing();
        return statements;
    }

    std::unique_ptr<PeltaResyncJournalThread> puller_;
};

// Saved three times: the journal past the position holds the file's add
// and the earlier saves, all this side's own and answered here, so no pull
// is waited for (it would prepare its reads, the own entries' lookups and
// the position's store). Then another agent adds a file: the next save's
// commit waits for the replay, which brings that file here first.
TEST_F(SavedFileBudgetTest, ASaveWaitsForTheReplayOnlyWhenAnotherAgentCommitted)
{
    const QString path = QStringLiteral("\\saved.txt");
    AddLocal(path, "first content", 1'600'000'000);
    RequestSteps::Tally tally;
    PeltaRecSyncRequest row;
    ASSERT_TRUE(engine_->GetNextRequest(row));
    steps_->Drive(row, tally);
    ASSERT_EQ(ServiceContent(QStringLiteral("/saved.txt")), QByteArray("first content"));
    engine_->Settings()->Set(QStringLiteral("last_sync_time"), JournalEnd());
    StartPuller();

    std::string listing;
    for (int save = 1; save <= 3; ++save) {
        const QByteArray content = "saved, number " + QByteArray::number(save);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_LE(SaveAndDrive(path, content, 1'600'000'000 + save, listing),
                  StatementBudgets::SavedFileToCommit.ours)
            << listing;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(ServiceContent(QStringLiteral("/saved.txt")), content);
    }

    OtherAgentAdds(QStringLiteral("/theirs.txt"), "from elsewhere");
    SaveAndDrive(path, "saved after theirs", 1'600'000'100, listing);
    EXPECT_EQ(ServiceContent(QStringLiteral("/saved.txt")), QByteArray("saved after theirs"));
    EXPECT_TRUE(QFileInfo(Local(QStringLiteral("\\theirs.txt"))).isFile()) << listing;
    EXPECT_EQ(OpenRowCount(), 0);
}

}  // namespace
