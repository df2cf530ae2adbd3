/*
 * Binds the engine to the fake service and gives tests helpers over both sides. SetUp saves and
 * redirects the process-wide endpoints, then builds the engine and its request steps; TearDown
 * frees the steps and restores those values in reverse. Drive and its variants take rows through
 * the engine's queue, while the row, record and service helpers read state with queries or through
 * the fake's state. The OtherAgent helpers commit to the fake as a different agent, and
 * NextMessage queues a one-shot fault.
 */
#include "tests/sync/EngineServiceFixture.h"

#include "client/PeltaAPI.h"
#include "foundation/ProcessState.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/text/TimeHelpers.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

void RecordingNotices::ShowBalloon(const QString& title, const QString& text)
{
    // The lock guards shown_, so Shown copies a consistent list.
    std::lock_guard lock(mutex_);
    shown_ << title + QLatin1Char('|') + text;
}

// The path and file variants drop their extra arguments and record only "title|text".
void RecordingNotices::ShowBalloonWithPath(const QString& title, const QString& text, bool, const QString&)
{
    ShowBalloon(title, text);
}

void RecordingNotices::ShowFileBalloon(const QString& title, const QString& text, const QString&)
{
    ShowBalloon(title, text);
}

QStringList RecordingNotices::Shown() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

void EngineServiceFixture::SetUp()
{
    // The base fixture runs first, since its service, registry and settings are used below.
    SyncFixture::SetUp();
    ASSERT_TRUE(service_.IsRunning());
    ASSERT_TRUE(service_.State().AddAccount(TestAccount::Spec()));
    service_.State().RegisterAgent(UserId, FakeAgent{AgentKey, QStringLiteral("bGFwdG9w"), QString(), QString()});

    // The key expires an hour after now.
    ASSERT_TRUE(reg_->SetAccessKey(TestAccount::AccessKey, UnixTimeNow() + 3600, TestAccount::AccessChecksum));
    settings_.Set(QStringLiteral("user_id"), UserId);
    settings_.Set(QStringLiteral("user_sn"), TestAccount::UserSn);

    // Saved before being overwritten; TearDown puts these back.
    savedProfile_ = ServerProfile;
    savedServiceUrl_ = ServiceUrl;
    savedUploadUrl_ = UploadUrl;
    ServerProfile = QStringLiteral("RELEASE");
    ServiceUrl = QString::fromStdString(service_.BaseUrl());
    UploadUrl = QString::fromStdString(service_.UploadUrl());
    // Cleared first, so only the registry's method paths remain in the map.
    ApiMethodMap.clear();
    PeltaReg::FillApiMethodMap(ApiMethodMap);
    NetFailCount = 0;
    UploadPartSize = PeltaAPI::TransferChunk;
    QuotaNoticeTime = SteadyTime{};
    EngineNotices::Install(notices_);

    // Built only after the process values point at the fake.
    engine_ = std::make_unique<PeltaSync>(reg_.get(), &settings_, flight_, *status_, conflicts_);
    steps_ = std::make_unique<RequestSteps>(*engine_);
    TakeLog();
}

void EngineServiceFixture::TearDown()
{
    // The steps refer to the engine, so they go before the notices are uninstalled and the base
    // fixture is torn down.
    steps_.reset();
    EngineNotices::Install(nullptr);
    ServerProfile = savedProfile_;
    ServiceUrl = savedServiceUrl_;
    UploadUrl = savedUploadUrl_;
    NetFailCount = 0;
    // The quota values are zeroed rather than restored.
    QuotaTotal = 0;
    QuotaUsed = 0;
    QuotaMaxFileSize = 0;
    QuotaNoticeTime = SteadyTime{};
    SyncFixture::TearDown();
}

RequestSteps::Tally EngineServiceFixture::Drive(int maxRows)
{
    RequestSteps::Tally tally;
    PeltaRecSyncRequest row;
    // The count includes only rows that were taken; the loop ends early once GetNextRequest finds
    // none.
    for (int taken = 0; taken < maxRows && engine_->GetNextRequest(row); ++taken)
        steps_->Drive(row, tally);
    return tally;
}

void EngineServiceFixture::RetriesDue()
{
    // Sets every row's update time an hour back, so any retry delay under an hour has passed.
    Run(QStringLiteral("update sync_request set update_time=DateTime('now', '-1 hour')"));
}

void EngineServiceFixture::DriveWithRetries(int rounds)
{
    // For example, rounds = 3 gives Drive, then RetriesDue plus Drive twice; any rounds of 1 or
    // less gives one Drive.
    Drive();
    for (int round = 1; round < rounds; ++round) {
        RetriesDue();
        Drive();
    }
}

PeltaRecSyncRequest EngineServiceFixture::LoadRow(int rowid)
{
    // Stamped as taken, so that only this row is read back.
    Run(QStringLiteral("update sync_request set priority=priority+100 where rowid<>") + QString::number(rowid));
    PeltaRecSyncRequest row;
    // Makes the row due even when it failed earlier.
    RetriesDue();
    EXPECT_TRUE(engine_->GetNextRequest(row));
    // Holds only when the other rows' shifted priority keeps them from being taken first.
    EXPECT_EQ(row.rowid, rowid);
    // Undoes the shift, so the other rows keep their original priorities.
    Run(QStringLiteral("update sync_request set priority=priority-100 where rowid<>") + QString::number(rowid));
    return row;
}

int EngineServiceFixture::OpenRowCount()
{
    return int(Number(QStringLiteral("select count(*) from sync_request where status in (1, 3, 5, 6, 7)")));
}

QStringList EngineServiceFixture::RowStates()
{
    return Rows(QStringLiteral("select action, status, err_count from sync_request order by rowid"));
}

QString EngineServiceFixture::StatusAndErrors(int rowid)
{
    // value(0) is an empty string when no row has that rowid.
    return Rows(QStringLiteral("select status, err_count from sync_request where rowid=") + QString::number(rowid))
        .value(0);
}

void EngineServiceFixture::AddLocal(const QString& relative, const QByteArray& bytes, std::int64_t mtime)
{
    MakeFile(relative, bytes, mtime);
    engine_->FileAdd(relative, 1, false, false);
}

void EngineServiceFixture::ModifyLocal(const QString& relative, const QByteArray& bytes, std::int64_t mtime)
{
    MakeFile(relative, bytes, mtime);
    engine_->FileModify(relative);
}

std::string EngineServiceFixture::FileRecord(const QString& relative)
{
    return Rows(QStringLiteral("select version, mtime, size from vfs_sync_file where path=") +
                PeltaRec::Literal(relative))
        .value(0)
        .toStdString();
}

void EngineServiceFixture::StoreFileRecord(const QString& relative, const QString& version, std::int64_t mtime,
                                           std::int64_t size)
{
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = relative;
    // The keys are filled from kind and path before the remaining fields are set.
    engine_->FillRecordKeys(record);
    record.version = version;
    // Narrowed to 32 bits; ctime is given the same value.
    record.mtime = static_cast<std::int32_t>(mtime);
    record.ctime = record.mtime;
    record.size = size;
    ASSERT_TRUE(engine_->Db().RecAdd(record, true));
}

std::optional<FakeItem> EngineServiceFixture::ServiceItem(const QString& servicePath)
{
    const std::optional<FakeItem> item = service_.State().FindItem(UserId, servicePath);
    // A recycled item counts as absent.
    if (!item || item->recycled)
        return std::nullopt;
    return item;
}

QString EngineServiceFixture::ServiceVersion(const QString& servicePath)
{
    const std::optional<FakeItem> item = ServiceItem(servicePath);
    return item ? QString::number(item->version) : QString();
}

QByteArray EngineServiceFixture::ServiceContent(const QString& servicePath)
{
    const std::optional<FakeItem> item = ServiceItem(servicePath);
    return item ? item->content.Bytes() : QByteArray("(none)");
}

void EngineServiceFixture::OtherAgentCommits(FakeObjType type, FakeAction action, const QString& servicePath,
                                             const QByteArray& content, const QString& dest, std::int64_t mtime)
{
    FakeChange change;
    change.objType = type;
    change.action = action;
    // A move sets the original and destination paths; every other action sets only path.
    if (action == FakeAction::Move) {
        change.origPath = servicePath;
        change.destPath = dest;
    } else {
        change.path = servicePath;
    }
    change.localMtime = mtime;
    change.size = content.size();
    const FakeCommitResult result =
        service_.State().CommitChange(UserId, QStringLiteral("another-agent"), change, content);
    // An ASSERT in a void helper ends only this helper, and the calling test continues.
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
}

void EngineServiceFixture::OtherAgentEdits(const QString& servicePath, const QByteArray& content,
                                           std::int64_t mtime)
{
    OtherAgentCommits(FakeObjType::File, FakeAction::Edit, servicePath, content, {}, mtime);
}

void EngineServiceFixture::NextMessage(const char* method, const QString& message, bool processed)
{
    Fault fault = Fault::Message(message);
    // With processed set, the service still carries out the call before answering with the
    // message.
    fault.processed = processed;
    service_.Faults().SetNext(method, fault);
}

void EngineServiceFixture::PrepareReplay()
{
    EngineNotices::Install(notices_);
    service_.State().SetClock(1000);
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
}

int EngineServiceFixture::ReplayOnward()
{
    const QString position = engine_->Settings()->Get(QStringLiteral("last_sync_time"));
    // "0" is used while no replay has stored a position.
    return engine_->ResyncJournal(position.isEmpty() ? QStringLiteral("0") : position, 1, true);
}
