// The journal replay through the fake service: what another agent committed
// arrives in the folder and the store, the own entries are left out, the
// position moves to just after what was replayed, and nothing local is lost
// on the way - changed files keep their content with the service's beside
// them, a recycled folder keeps what changed here, moves never go over
// anything, an unmounted folder and bad replies change nothing.

#include "tests/sync/EngineServiceFixture.h"

#include "foundation/Interleave.h"
#include "foundation/PeltaFSQueue.h"
#include "foundation/ProcessState.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/db/PeltaDb.h"
#include "sync/engine/JournalBarrier.h"
#include "sync/engine/LandedUploads.h"
#include "sync/engine/ReplayEntry.h"
#include "sync/rules/FileInUse.h"
#include "sync/rules/JournalPosition.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/MountedFolder.h"
#include "sync/rules/SelfChange.h"
#include "tests/support/FileContents.h"
#include "tests/support/PointReplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/sync/HalfRecordedChange.h"
#include "tests/sync/JournalStandIn.h"
#include "tests/sync/ScriptedService.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

const QString kOtherAgent = QStringLiteral("another-agent");
const TreeListing::Form kTreeForm{QLatin1Char('\\'), false};

constexpr auto ServicePathOf = &TreeListing::ServicePathOf;
constexpr auto RelativeOf = &TreeListing::RelativeOf;

// Records what the replay tells the application: the tray's busy state and
// the settings it stores. onBusy runs when the tray is told "busy".
class ReplayNotices : public RecordingNotices {
public:
    void SetSyncStatus(bool busy, bool, int) override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            tray_ << (busy ? QStringLiteral("busy") : QStringLiteral("idle"));
            if (busy)
                hook = onBusy;
        }
        if (hook)
            hook();
    }

    void SetSetting(const QString& name, const QString& value) override
    {
        std::lock_guard lock(mutex_);
        settings_[name] = value;
    }

    QString Setting(const QString& name) const
    {
        std::lock_guard lock(mutex_);
        const auto found = settings_.find(name);
        return found == settings_.end() ? QStringLiteral("(unset)") : found->second;
    }

    QStringList Tray() const
    {
        std::lock_guard lock(mutex_);
        return tray_;
    }

    std::function<void()> onBusy;

private:
    mutable std::mutex mutex_;
    QStringList tray_;
    std::map<QString, QString> settings_;
};

class JournalReplayTest : public EngineServiceFixture {
protected:
    void SetUp() override
    {
        EngineServiceFixture::SetUp();
        EngineNotices::Install(notices_);
        service_.State().SetClock(1000);
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
        TakeFinalQueue();
    }

    void TearDown() override
    {
        TakeFinalQueue();
        evtFSFinalQueue.Reset();
        EngineServiceFixture::TearDown();
    }

    static std::vector<PeltaFSQueue> TakeFinalQueue()
    {
        std::vector<PeltaFSQueue> items;
        std::lock_guard lock(csFSFinalQueue);
        while (std::unique_ptr<PeltaFSQueue> item = FSFinalQueue.Pop())
            items.push_back(*item);
        return items;
    }

    void Commit(FakeObjType type, FakeAction action, const QString& relative, const QByteArray& content = {},
                const QString& dest = {}, const QString& agent = kOtherAgent)
    {
        FakeChange change;
        change.objType = type;
        change.action = action;
        if (action == FakeAction::Move) {
            change.origPath = ServicePathOf(relative);
            change.destPath = ServicePathOf(dest);
        } else {
            change.path = ServicePathOf(relative);
        }
        change.localMtime = 2000;
        change.size = content.size();
        // A move sends the time the agent holds for the file: the service's.
        const std::optional<FakeItem> moved =
            action == FakeAction::Move ? service_.State().FindItem(UserId, change.origPath) : std::nullopt;
        if (moved)
            change.localMtime = moved->localMtime;
        const FakeCommitResult result = service_.State().CommitChange(UserId, agent, change, content);
        ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    }
    void OtherAddsFile(const QString& relative, const QByteArray& content)
    {
        Commit(FakeObjType::File, FakeAction::Add, relative, content);
    }
    void OtherAddsFolder(const QString& relative) { Commit(FakeObjType::Folder, FakeAction::Add, relative); }
    void OtherRecycles(const QString& relative, bool folder = false)
    {
        Commit(folder ? FakeObjType::Folder : FakeObjType::File, FakeAction::Recycle, relative);
    }
    void OtherMoves(const QString& from, const QString& to, bool folder = false)
    {
        Commit(folder ? FakeObjType::Folder : FakeObjType::File, FakeAction::Move, from, {}, to);
    }

    // Items synchronised before: alike on the service, on disk and in the
    // store.
    void SyncedFolder(const QString& relative)
    {
        ASSERT_TRUE(service_.State().SeedFolder(UserId, ServicePathOf(relative), 1500));
        MakeFolder(relative);
        PeltaRecVfsSyncFile record;
        record.kind = XFSFolder;
        record.path = relative;
        engine_->FillRecordKeys(record);
        record.version = ServiceVersion(ServicePathOf(relative));
        record.mtime = record.ctime = 1500;
        ASSERT_TRUE(engine_->Db().RecAdd(record, true));
    }
    void SyncedFile(const QString& relative, const QByteArray& content)
    {
        ASSERT_TRUE(service_.State().SeedFile(UserId, ServicePathOf(relative), content, 1500));
        MakeFile(relative, content, 1500);
        StoreFileRecord(relative, ServiceVersion(ServicePathOf(relative)), 1500, content.size());
        StampAsOnDisk(relative);
    }

    // A synchronised file renamed here, its move not sent yet.
    void RenamedHere(const QString& from, const QString& to, const QByteArray& content)
    {
        SyncedFile(from, content);
        ASSERT_TRUE(QDir().rename(Local(from), Local(to)));
        ASSERT_TRUE(engine_->FileRename(from, to));
    }

    int Replay(const QString& position = QStringLiteral("0"))
    {
        return engine_->ResyncJournal(position, 1, true);
    }
    // Another agent's entry as the journal hands it over, read and usable.
    static JournalEntry OtherEntry(int kind, const QString& path, const QString& dest = QString())
    {
        JournalEntry entry;
        entry.state = JournalEntry::State::Usable;
        entry.agentKey = kOtherAgent;
        entry.kind = kind;
        entry.path = path;
        entry.destPath = dest;
        return entry;
    }
    // Applies one entry by itself; land runs once, right after the replay
    // asked whether this side's content went up under a name, which still
    // gets the answer from before the landing.
    EntryOutcome ApplyLandingAfterTheOwnCheck(const JournalEntry& entry, const std::function<void()>& land)
    {
        MountedFolder mounted(SyncRoot());
        ReplayEntry::Batch batch;
        ReplayEntry apply(*engine_, mounted, batch);
        const LandedUploads::Pull pull = flight_.Landed().BeginPull();
        bool landed = false;
        apply.SetOwnNewer([&](const QString& path) {
            const bool before = flight_.Landed().Since(path, pull).has_value();
            if (!landed) {
                land();
                landed = true;
            }
            return before;
        });
        return apply.Apply(entry);
    }
    // Replays on a thread of its own and runs meanwhile while the replay's
    // first download is held; false when no download came.
    bool ReplayHoldingADownload(const std::function<void()>& meanwhile, int& replayed)
    {
        service_.Faults().SetNext("download", Fault::Delay(std::chrono::milliseconds(1500)));
        const std::size_t downloads = service_.CallCount("download");
        std::thread replay([&] { replayed = Replay(); });
        const bool held = WaitUntil([&] { return service_.CallCount("download") > downloads; });
        if (held)
            meanwhile();
        replay.join();
        return held;
    }
    int CountJournal(const QString& position = QStringLiteral("0"))
    {
        return engine_->ResyncJournal(position, 2, true);
    }
    QString Position() const { return notices_->Setting(QStringLiteral("last_sync_time")); }
    QString LastCommitTime() { return service_.State().Journal(UserId).back().commitTime; }

    QByteArray LocalContent(const QString& relative) const
    {
        return QFileInfo(Local(relative)).isFile() ? ReadFileBytes(Local(relative)) : QByteArray("(none)");
    }
    bool LocalFolder(const QString& relative) const { return QFileInfo(Local(relative)).isDir(); }

    // "\path|content" of every local file and "\path\" of every folder, the
    // cache folder aside.
    QStringList LocalTree() const { return TreeListing::Local(SyncRoot(), kTreeForm); }
    QStringList ServiceTree() { return TreeListing::Service(service_.State(), UserId, kTreeForm); }
    QStringList ServiceContents() { return TreeListing::Contents(ServiceTree()); }
    // "\path|version" of every stored file and "\path\" of every folder; the
    // same of the service's live items.
    QStringList StoredTree()
    {
        QStringList tree = Rows(QStringLiteral("select path || '|' || version from vfs_sync_file"));
        for (const QString& folder : Rows(QStringLiteral("select path from vfs_sync_folder")))
            tree << folder + QLatin1Char('\\');
        tree.sort();
        return tree;
    }
    QStringList ServiceVersions()
    {
        QStringList tree;
        for (const FakeItem& item : service_.State().Items(UserId)) {
            if (item.recycled)
                continue;
            tree << (item.isFolder ? RelativeOf(item.path) + QLatin1Char('\\')
                                   : RelativeOf(item.path) + QLatin1Char('|') + QString::number(item.version));
        }
        tree.sort();
        return tree;
    }
    QStringList ConflictCopies(const QString& folder = QString()) const
    {
        return QDir(Local(folder)).entryList({QStringLiteral("*(conflict *")}, QDir::Files, QDir::Name);
    }
    double RowOf(const QString& path)
    {
        return Number(QStringLiteral("select rowid from sync_request where path=") + PeltaRec::Literal(path));
    }
    // Rows still to be carried out.
    QStringList OpenRequests()
    {
        return Rows(QStringLiteral("select action, path from sync_request where status in (0, 1, 3, 5, 6, 7)"));
    }
    QStringList RequestsFor(int action)
    {
        return Rows(QStringLiteral("select path from sync_request where action=") + QString::number(action) +
                    QStringLiteral(" order by rowid"));
    }

    std::shared_ptr<ReplayNotices> notices_ = std::make_shared<ReplayNotices>();
};

// ---- Entries of another agent ------------------------------------------------------------

TEST_F(JournalReplayTest, AnotherAgentsChangesArriveAndTheFolderTheStoreAndTheServiceAgree)
{
    SyncedFolder(QStringLiteral("\\Old"));
    SyncedFile(QStringLiteral("\\Old\\keep.txt"), "keep");
    SyncedFile(QStringLiteral("\\gone.txt"), "gone");
    SyncedFile(QStringLiteral("\\edit.txt"), "v1");
    SyncedFile(QStringLiteral("\\moveme.txt"), "moving");
    OtherAddsFolder(QStringLiteral("\\Docs"));
    OtherAddsFile(QStringLiteral("\\Docs\\a.txt"), "alpha");
    OtherAgentEdits(QStringLiteral("/edit.txt"), "v2, longer", 2100);
    OtherMoves(QStringLiteral("\\moveme.txt"), QStringLiteral("\\Docs\\moved.txt"));
    OtherRecycles(QStringLiteral("\\gone.txt"));
    OtherMoves(QStringLiteral("\\Old"), QStringLiteral("\\Docs\\Old"), true);
    OtherAddsFolder(QStringLiteral("\\Docs\\Empty"));
    OtherAddsFile(QStringLiteral("\\Docs\\Empty\\b.txt"), "beta");
    OtherRecycles(QStringLiteral("\\Docs\\Empty\\b.txt"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Position(), JournalPosition::After(LastCommitTime()));
    EXPECT_EQ(Joined(notices_->Tray()), "busy\nidle");
    // Nothing is read twice from there.
    EXPECT_EQ(Replay(Position()), PeltaSync::JournalNothingNew);
}

// A folder the replay makes here stays the engine's own until its record is
// written and under the settle mark afterwards: the monitor's late report of
// its creation is not the user's addition. Taken for one and held with the
// user's rename right after it, that addition turned the move into an add
// under the new name, and the service kept the folder under the old name
// with records here whose files were gone. The rename itself is the user's.
TEST_F(JournalReplayTest, AFolderMadeByTheReplayIsTheEnginesOwnAndARenameAfterItTheUsers)
{
    OtherAddsFolder(QStringLiteral("\\B"));
    OtherAddsFolder(QStringLiteral("\\B\\Sub"));
    const auto isOwn = [&](const QString& path, SelfChange::Seen seen) {
        return SelfChange::IsOwn(*status_, engine_->Db(), engine_->SyncFolder(), path, seen);
    };

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ASSERT_TRUE(LocalFolder(QStringLiteral("\\B\\Sub")));
    EXPECT_TRUE(isOwn(QStringLiteral("\\B"), SelfChange::Seen::There));
    EXPECT_TRUE(isOwn(QStringLiteral("\\B\\Sub"), SelfChange::Seen::There));

    Move(QStringLiteral("\\B"), QStringLiteral("\\A"));
    EXPECT_FALSE(isOwn(QStringLiteral("\\B"), SelfChange::Seen::Gone));
    EXPECT_FALSE(isOwn(QStringLiteral("\\A"), SelfChange::Seen::There));
}

// ---- Entries of this agent ---------------------------------------------------------------

// What this agent's own calls did is left out while it is known here. A file
// that one of its calls left on the service unknown here - the service kept
// a commit under a conflict name and its reply never came - arrives like
// another agent's file.
struct OwnEntryCase {
    const char* name;
    // Runs after this agent committed \mine.txt.
    std::function<void(JournalReplayTest&)> prepare;
    bool fetched;
};

void PrintTo(const OwnEntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnEntryTest : public JournalReplayTest, public ::testing::WithParamInterface<OwnEntryCase> {
public:
    void OwnCommit(FakeAction action) { Commit(FakeObjType::File, action, Mine(), "mine", {}, AgentKey); }
    void StoredWithServiceVersion() { StoreFileRecord(Mine(), ServiceVersion(QStringLiteral("/mine.txt")), 2000, 4); }
    // A local change of \mine.txt still to be carried out: its deletion, or
    // its move to \moved.txt.
    void OpenRow(int action)
    {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = action == XSYNCFileMove ? QStringLiteral("\\moved.txt") : Mine();
        record.mtime = 2000;
        engine_->FillRecordKeys(record);
        PeltaRecVfsSyncFile old;
        old.kind = XFSFile;
        old.path = Mine();
        engine_->FillRecordKeys(old);
        XMap none;
        ASSERT_TRUE(engine_->Db().AddSyncRequestTo(record, action, false, action == XSYNCFileMove ? &old : nullptr,
                                                   none));
    }
    static QString Mine() { return QStringLiteral("\\mine.txt"); }
};

TEST_P(OwnEntryTest, OnlyAFileNotKnownHereArrives)
{
    OwnCommit(FakeAction::Add);
    GetParam().prepare(*this);
    OtherAddsFolder(QStringLiteral("\\Theirs"));
    Commit(FakeObjType::Folder, FakeAction::Add, QStringLiteral("\\MineToo"), {}, {}, AgentKey);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_TRUE(LocalFolder(QStringLiteral("\\Theirs")));
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\MineToo")));
    EXPECT_EQ(LocalContent(Mine()), GetParam().fetched ? "mine" : "(none)");
    if (GetParam().fetched) {
        EXPECT_TRUE(QString::fromStdString(FileRecord(Mine()))
                        .startsWith(ServiceVersion(QStringLiteral("/mine.txt")) + QLatin1Char('|')));
    }
    EXPECT_EQ(Joined(ConflictCopies()), "");
    EXPECT_EQ(Position(), JournalPosition::After(LastCommitTime()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnEntryTest,
    ::testing::Values(
        OwnEntryCase{"NotKnownHere", [](JournalReplayTest&) {}, true},
        OwnEntryCase{"StoredWithItsVersion",
                     [](JournalReplayTest& t) { static_cast<OwnEntryTest&>(t).StoredWithServiceVersion(); }, false},
        OwnEntryCase{"ItsDeletionHereStillOpen",
                     [](JournalReplayTest& t) { static_cast<OwnEntryTest&>(t).OpenRow(XSYNCFileDel); }, false},
        OwnEntryCase{"ItsMoveHereStillOpen",
                     [](JournalReplayTest& t) { static_cast<OwnEntryTest&>(t).OpenRow(XSYNCFileMove); }, false},
        OwnEntryCase{"RecycledLaterByThisAgent",
                     [](JournalReplayTest& t) { static_cast<OwnEntryTest&>(t).OwnCommit(FakeAction::Recycle); },
                     false}),
    [](const ::testing::TestParamInfo<OwnEntryCase>& info) { return info.param.name; });

// A file added here over a name where the service holds another computer's
// file, and the reply of a commit is lost: the other file comes here first
// and stays beside as a conflict copy, the file here goes up as an edit of
// it. Whatever the service ends up holding reaches this folder too, and
// both contents are on both sides.
TEST_F(JournalReplayTest, AnAddOverAnotherComputersFileWhoseCommitReplyWasLostKeepsBoth)
{
    OtherAddsFile(QStringLiteral("\\c.txt"), "theirs");
    AddLocal(QStringLiteral("\\c.txt"), "mine", 1800);
    service_.Faults().SetNext("commitSyncJournal", Fault::DropBeforeReply());

    DriveWithRetries(4);
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries(4);
    Replay(Position());

    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_TRUE(LocalTree().contains(QStringLiteral("\\c.txt|mine"))) << Joined(LocalTree());
    EXPECT_EQ(LocalTree().filter(QStringLiteral("|theirs")).size(), 1) << Joined(LocalTree());
    EXPECT_EQ(Joined(OpenRequests()), "");
}

TEST_F(JournalReplayTest, CountModeAnswersOneFromFiftyEntriesAndChangesNothing)
{
    for (int n = 0; n < 49; ++n)
        OtherAddsFolder(QStringLiteral("\\F") + QString::number(n));
    EXPECT_EQ(CountJournal(), PeltaSync::JournalNothingNew);
    OtherAddsFolder(QStringLiteral("\\F49"));
    EXPECT_EQ(CountJournal(), PeltaSync::JournalLong);
    EXPECT_EQ(CountJournal(JournalPosition::After(LastCommitTime())), PeltaSync::JournalNothingNew);
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\F0")));
    EXPECT_EQ(Position(), "(unset)");
}

// ---- The position ------------------------------------------------------------------------

struct PositionCase {
    const char* name;
    int digits;
    int fraction;
    const char* commitTime;
    const char* position;
};

void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << c.name;
}

class JournalPositionReplayTest : public JournalReplayTest, public ::testing::WithParamInterface<PositionCase> {};

// The next commit is read from the stored position, and nothing before it.
TEST_P(JournalPositionReplayTest, TheNextReplayReadsTheNextCommitAndNothingAgain)
{
    service_.State().SetCommitFractionDigits(GetParam().digits);
    service_.State().SetNextCommitFraction(GetParam().fraction);
    OtherAddsFolder(QStringLiteral("\\A"));
    ASSERT_EQ(LastCommitTime(), QString::fromLatin1(GetParam().commitTime));
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ASSERT_EQ(Position(), QString::fromLatin1(GetParam().position));

    OtherAddsFolder(QStringLiteral("\\B"));
    ASSERT_EQ(Replay(Position()), PeltaSync::JournalReplayed);
    EXPECT_TRUE(LocalFolder(QStringLiteral("\\B")));
    EXPECT_EQ(Replay(Position()), PeltaSync::JournalNothingNew);
}

INSTANTIATE_TEST_SUITE_P(Fractions, JournalPositionReplayTest,
                         ::testing::Values(PositionCase{"LeadingZero", 2, 5, "1000.05", "1000.06"},
                                           PositionCase{"AllNines", 2, 99, "1000.99", "1001.00"},
                                           PositionCase{"OneDigit", 1, 9, "1000.9", "1001.0"},
                                           PositionCase{"ThreeDigits", 3, 123, "1000.123", "1000.124"}),
                         [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

TEST_F(JournalReplayTest, ALastCommitTimeThatIsNoNumberLeavesThePositionAsItWas)
{
    OtherAddsFolder(QStringLiteral("\\A"));
    FakeJournalEntry entry;
    entry.agentKey = kOtherAgent;
    entry.commitTime = QStringLiteral("soon");
    entry.objType = QStringLiteral("folder");
    entry.action = QStringLiteral("add");
    entry.version = QStringLiteral("1");
    entry.path = QStringLiteral("/B");
    ASSERT_TRUE(service_.State().SeedFolder(UserId, entry.path, 1500));
    service_.State().AppendJournalEntry(UserId, entry);
    TakeLog();

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_TRUE(LocalFolder(QStringLiteral("\\B")));
    EXPECT_EQ(Position(), "(unset)");
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("commit time is not a decimal number, position unchanged:soon")));
}

TEST_F(JournalReplayTest, AFailedExchangeIsNeitherNothingNewNorAPosition)
{
    OtherAddsFolder(QStringLiteral("\\A"));
    const Fault faults[] = {Fault::Http500(), Fault::NonJson(), Fault::DropAfterBytes(20),
                            Fault::Message(QStringLiteral("caching data expired or not set"))};
    for (const Fault& fault : faults) {
        service_.Faults().SetNext("getSyncJournal", fault);
        EXPECT_EQ(Replay(), PeltaSync::JournalExchangeFailed) << int(fault.kind);
        service_.Faults().SetNext("getSyncJournal", fault);
        EXPECT_EQ(CountJournal(), PeltaSync::JournalExchangeFailed) << int(fault.kind);
    }
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\A")));
    EXPECT_EQ(Position(), "(unset)");
    EXPECT_EQ(Replay(), PeltaSync::JournalReplayed);
}

// Stopped between the tray's busy notice and the first entry.
TEST_F(JournalReplayTest, AStoppedReplayKeepsThePositionAndGivesTheTrayBack)
{
    OtherAddsFolder(QStringLiteral("\\A"));
    notices_->onBusy = [this] { engine_->SetAgentSetting(&settings_); };
    EXPECT_EQ(Replay(), PeltaSync::JournalStopped);
    EXPECT_EQ(Joined(notices_->Tray()), "busy\nidle");
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\A")));
    EXPECT_EQ(Position(), "(unset)");

    notices_->onBusy = nullptr;
    engine_->ClearAbort();
    EXPECT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_TRUE(LocalFolder(QStringLiteral("\\A")));
}

// ---- The safe replace ---------------------------------------------------------------------

TEST_F(JournalReplayTest, ARemoteEditOfAFileChangedHereLandsBesideIt)
{
    SyncedFile(QStringLiteral("\\r.txt"), "base");
    MakeFile(QStringLiteral("\\r.txt"), "mine, changed", 1600);
    OtherAgentEdits(QStringLiteral("/r.txt"), "theirs", 2000);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\r.txt")), "mine, changed");
    const QStringList copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(LocalContent(QLatin1Char('\\') + copies.first()), "theirs");
    EXPECT_EQ(Joined(RequestsFor(XSYNCFileMod)), "\\r.txt");
}

// Another computer adds a file under the name of one both sides hold, sent
// as an add because it never saw this one, and the service overwrites its
// file with it (the contract leaves that answer open). The file here is then
// the only copy of its content: the add does not replace it, it comes beside
// it, and the file here goes up again as an edit of the added version.
TEST_F(JournalReplayTest, AnAddThereOverAFileItNeverSawKeepsTheFileHere)
{
    service_.State().SetAddOverExisting(FakeAddOverExisting::Overwrite);
    SyncedFile(QStringLiteral("\\a.txt"), "mine");
    OtherAddsFile(QStringLiteral("\\a.txt"), "theirs, never saw mine");
    ASSERT_EQ(ServiceContent(QStringLiteral("/a.txt")), "theirs, never saw mine");

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), "mine");
    const QStringList copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(LocalContent(QLatin1Char('\\') + copies.first()), "theirs, never saw mine");

    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(ServiceContents()), "mine\ntheirs, never saw mine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// The same add replayed again after the file here already took its content
// (an answer read twice, or a walk that came first) changes nothing.
TEST_F(JournalReplayTest, AnAddThereAlreadyHereIsNotKeptTwice)
{
    service_.State().SetAddOverExisting(FakeAddOverExisting::Overwrite);
    OtherAddsFile(QStringLiteral("\\a.txt"), "theirs");
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ASSERT_EQ(LocalContent(QStringLiteral("\\a.txt")), "theirs");
    OtherAgentEdits(QStringLiteral("/a.txt"), "theirs, edited", 2100);
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ASSERT_EQ(LocalContent(QStringLiteral("\\a.txt")), "theirs, edited");

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(Joined(ConflictCopies()), "");
    EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), "theirs, edited");
    EXPECT_EQ(Joined(OpenRequests()), "");
}

// The service's new file could not be fetched yet when a file of the same
// name was written here: the local content is no edit of the service's, so
// neither replaces the other, whichever goes first.
TEST_F(JournalReplayTest, AFileWrittenHereBeforeTheServicesNewFileArrivesKeepsBoth)
{
    OtherAddsFile(QStringLiteral("\\a.txt"), "theirs");
    service_.Faults().SetAlways("getFileCheck", Fault::Http500());
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ModifyLocal(QStringLiteral("\\a.txt"), "mine here", 1700);
    service_.Faults().Clear("getFileCheck");

    // The upload goes before the waiting download.
    const int upload = static_cast<int>(Number(QStringLiteral("select rowid from sync_request where action in (") +
                                               QString::number(XSYNCFileAdd) + QStringLiteral(", ") +
                                               QString::number(XSYNCFileMod) + QStringLiteral(")")));
    ASSERT_GT(upload, 0);
    PeltaRecSyncRequest row = LoadRow(upload);
    RequestSteps::Tally tally;
    steps_->Drive(row, tally);
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(ServiceContents()), "mine here\ntheirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A file made here, never sent, is deleted here; before the engine takes in
// the deletion, another agent adds a file of that name and its download
// starts. The deletion is taken in while the download runs: the file the
// download then puts in place is the service's and keeps a record, so
// neither the waiting upload nor the deletion after it removes the
// service's file.
TEST_F(JournalReplayTest, ADeletionTakenInWhileTheServicesFileComesLeavesItOnBothSides)
{
    const QString path = QStringLiteral("\\c.bin");
    AddLocal(path, "made here, never sent", 1700);
    Remove(path);
    OtherAddsFile(path, "theirs");
    int replayed = 0;
    ASSERT_TRUE(ReplayHoldingADownload([&] { engine_->FileRemove(path); }, replayed));
    ASSERT_EQ(replayed, PeltaSync::JournalReplayed);
    ASSERT_EQ(LocalContent(path), "theirs");
    EXPECT_NE(FileRecord(path), "");

    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(ServiceContent(QStringLiteral("/c.bin")), "theirs");
    EXPECT_EQ(LocalContent(path), "theirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// The user moves a folder here onto a name under which the service has a
// folder of its own, and before the move goes up another computer changes a
// file of the service's folder whose name a moved file has too. The record
// here is the moved file's (its version one of the moved folder's file):
// taken for a word on the service's file, it let the replay replace the
// moved file with the other's, and the moved file was lost.
TEST_F(JournalReplayTest, AFolderMovedHereOntoAServiceFoldersNameKeepsItsFilesBeforeTheMoveGoesUp)
{
    SyncedFolder(QStringLiteral("\\B"));
    SyncedFile(QStringLiteral("\\B\\b.txt"), "moved here");
    ASSERT_TRUE(service_.State().SeedFolder(UserId, ServicePathOf(QStringLiteral("\\A")), 1500));
    ASSERT_TRUE(service_.State().SeedFile(UserId, ServicePathOf(QStringLiteral("\\A\\b.txt")), "the service's", 1500));
    Move(QStringLiteral("\\B"), QStringLiteral("\\A"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B"), QStringLiteral("\\A")));
    OtherAgentEdits(QStringLiteral("/A/b.txt"), "theirs", 1600);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\A\\b.txt")), "moved here");
    const QStringList here = TreeListing::Contents(LocalTree());
    EXPECT_TRUE(here.contains(QStringLiteral("theirs"))) << Joined(here);

    DriveWithRetries();
    const QStringList there = ServiceContents();
    EXPECT_TRUE(there.contains(QStringLiteral("moved here"))) << Joined(there);
    EXPECT_TRUE(there.contains(QStringLiteral("theirs"))) << Joined(there);
}

// The same, and then the user rewrites the service's file with content of
// the same size: the file here no longer is the service's, so the deletion
// is not dropped for it, and the rewrite reaches the service instead of
// staying here alone.
TEST_F(JournalReplayTest, ADeletionStaysOpenForAFileRewrittenAlikeAfterTheServicesCame)
{
    for (const std::int64_t shift : {1, 0}) {
        SCOPED_TRACE(shift == 0 ? "time kept" : "time moved");
        const QString path = shift == 0 ? QStringLiteral("\\c.bin") : QStringLiteral("\\d.bin");
        SyncedFile(path, "before");
        Remove(path);
        OtherAgentEdits(QStringLiteral("/") + path.mid(1), "theirs", 1600);
        int replayed = 0;
        ASSERT_TRUE(ReplayHoldingADownload([&] { engine_->FileRemove(path); }, replayed));
        ASSERT_EQ(LocalContent(path), "theirs");
        // The time alone tells under a record without a change time.
        if (shift != 0)
            Run(QStringLiteral("update vfs_sync_file set change_time=0, inode=0 where path=") + PeltaRec::Literal(path));
        MakeFile(path, "THEIRS", QFileInfo(Local(path)).lastModified().toSecsSinceEpoch() + shift);

        DriveWithRetries();
        EXPECT_EQ(LocalContent(path), "THEIRS");
        EXPECT_TRUE(ServiceContents().contains(QStringLiteral("THEIRS"))) << Joined(ServiceContents());
        EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    }
}

// A file renamed here whose move has not gone up yet holds content the
// service does not have under the new name: the service's new file of that
// name lands beside it.
TEST_F(JournalReplayTest, AServiceFileArrivingAtTheNameOfAMoveHereLandsBesideIt)
{
    RenamedHere(QStringLiteral("\\e.txt"), QStringLiteral("\\c.bin"), "mine");
    OtherAddsFile(QStringLiteral("\\c.bin"), "first");
    OtherAgentEdits(QStringLiteral("/c.bin"), "theirs", 2100);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\c.bin")), "mine");
    const QStringList copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(LocalContent(QLatin1Char('\\') + copies.first()), "theirs");

    DriveWithRetries();
    EXPECT_EQ(Joined(ServiceContents()), "mine\ntheirs");
}

// The name a move here was sent to is held by a link by the time the move is
// refused: the service's file there gets one conflict copy, also when its
// entries come again (a pass that stored no position is read again) and the
// walk after it finds the link still there.
TEST_F(JournalReplayTest, AMoveRefusedOntoANameHeldByALinkLeavesOneCopy)
{
    RenamedHere(QStringLiteral("\\e.txt"), QStringLiteral("\\c.bin"), "mine");
    OtherAddsFile(QStringLiteral("\\c.bin"), "theirs");
    const QString outside = QFileInfo(SyncRoot()).path() + QStringLiteral("/outside.bin");
    ASSERT_TRUE(QFile::rename(Local(QStringLiteral("\\c.bin")), outside));
    ASSERT_TRUE(QFile::link(outside, Local(QStringLiteral("\\c.bin"))));

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
        DriveWithRetries();
    }
    QString timestamp;
    EXPECT_TRUE(engine_->ResyncRemote(QStringLiteral("\\"), true, true, true, timestamp, 1));
    DriveWithRetries();
    const QStringList copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1) << Joined(copies);
    EXPECT_EQ(ServiceTree().filter(QStringLiteral("(conflict ")).size(), 1) << Joined(ServiceTree());
    EXPECT_EQ(ServiceContent(QStringLiteral("/") + copies.first()), "theirs");
    EXPECT_TRUE(QFileInfo(Local(QStringLiteral("\\c.bin"))).isSymLink());
    EXPECT_EQ(ReadFileBytes(outside), "mine");
}

struct RecycleCase {
    const char* name;
    // Makes \r.txt as the case has it; the service has it synchronised.
    std::function<void(JournalReplayTest&)> prepare;
    bool removed;
};

void PrintTo(const RecycleCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecycleFileTest : public JournalReplayTest, public ::testing::WithParamInterface<RecycleCase> {
public:
    void TearDown() override
    {
        FileInUse::Override({});
        JournalReplayTest::TearDown();
    }
    void Synced(const QByteArray& content) { SyncedFile(path_, content); }
    // The file lies in a folder, which is what the service recycled.
    void InFolder()
    {
        SyncedFolder(QStringLiteral("\\D"));
        path_ = QStringLiteral("\\D\\r.txt");
        recycled_ = QStringLiteral("\\D");
    }
    // Another program holds the file open while the engine works.
    void InUse()
    {
        FileInUse::Override([](const QString& full) { return full.endsWith(QStringLiteral("/r.txt")); });
    }
    void ChangeHere(const QByteArray& content, std::int64_t mtime)
    {
        MakeFile(path_, content, mtime);
    }
    void UploadRow()
    {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = path_;
        ASSERT_TRUE(engine_->Db().RecGet(record));
        ASSERT_TRUE(engine_->Db().AddSyncRequest(record, XSYNCFileMod, false));
    }
    // A file renamed here onto the name, its move not gone up yet.
    void MovedHereRow()
    {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = path_;
        ASSERT_TRUE(engine_->Db().RecGet(record));
        PeltaRecVfsSyncFile old = record;
        old.path = QStringLiteral("\\q.txt");
        XMap extra;
        ASSERT_TRUE(engine_->Db().AddSyncRequestTo(record, XSYNCFileMove, false, &old, extra));
    }
    void Unversioned() { Run(QStringLiteral("update vfs_sync_file set version=''")); }
    // A record kept before the store had change times and inodes.
    void Unstamped() { Run(QStringLiteral("update vfs_sync_file set change_time=0, inode=0")); }
    void Unknown() { Run(QStringLiteral("delete from vfs_sync_file")); }

    QString path_ = QStringLiteral("\\r.txt");
    QString recycled_ = path_;
};

// Only a file that still is what the store says goes with the service's
// recycle; anything else stays and goes up again as a new file.
TEST_P(RecycleFileTest, OnlyAFileThatMatchesItsRecordIsDeleted)
{
    GetParam().prepare(*this);
    const QByteArray before = LocalContent(path_);
    OtherRecycles(recycled_);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    if (GetParam().removed) {
        EXPECT_EQ(LocalContent(path_), "(none)");
        EXPECT_EQ(FileRecord(path_), "");
        return;
    }
    EXPECT_EQ(LocalContent(path_), before);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where path='\\r.txt' and action in (1, 2)")),
              1);
    // Whatever held the file open lets go of it.
    FileInUse::Override({});
    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/r.txt")), before);
}

// The same file in a folder the service recycled: the folder's files are
// looked at together, each still kept on the same grounds.
TEST_P(RecycleFileTest, InARecycledFolderOnlyAFileThatMatchesItsRecordIsDeleted)
{
    InFolder();
    GetParam().prepare(*this);
    const QByteArray before = LocalContent(path_);
    OtherRecycles(recycled_, true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    if (GetParam().removed) {
        EXPECT_EQ(LocalContent(path_), "(none)");
        EXPECT_EQ(FileRecord(path_), "");
        EXPECT_FALSE(LocalFolder(recycled_));
        return;
    }
    EXPECT_EQ(LocalContent(path_), before);
    FileInUse::Override({});
    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/D/r.txt")), before);
}

INSTANTIATE_TEST_SUITE_P(
    States, RecycleFileTest,
    ::testing::Values(
        RecycleCase{"Unchanged", [](JournalReplayTest& t) { static_cast<RecycleFileTest&>(t).Synced("same"); },
                    true},
        RecycleCase{"ChangedHere",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("old");
                        test.ChangeHere("new content", 1700);
                    },
                    false},
        // Rewritten with content of the same size: told by its time under
        // a record kept before change times were (the time alone tells), by
        // the change time alone when the time is kept as well.
        RecycleCase{"RewrittenAlike",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("same");
                        test.Unstamped();
                        test.ChangeHere("SAME", 1600);
                    },
                    false},
        RecycleCase{"RewrittenAlikeTimeKept",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("same");
                        test.ChangeHere("SAME", 1500);
                    },
                    false},
        RecycleCase{"UploadRowOpen",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("same");
                        test.UploadRow();
                    },
                    false},
        RecycleCase{"MovedHereRowOpen",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("same");
                        test.MovedHereRow();
                    },
                    false},
        RecycleCase{"StoredWithoutVersion",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("same");
                        test.Unversioned();
                    },
                    false},
        // Kept by the service under another name, say, and held open here.
        RecycleCase{"StoredWithoutVersionInUse",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("same");
                        test.Unversioned();
                        test.InUse();
                    },
                    false},
        RecycleCase{"NotStored",
                    [](JournalReplayTest& t) {
                        auto& test = static_cast<RecycleFileTest&>(t);
                        test.Synced("same");
                        test.Unknown();
                    },
                    false}),
    [](const ::testing::TestParamInfo<RecycleCase>& info) { return info.param.name; });

TEST_F(JournalReplayTest, ARecycledFolderLosesOnlyWhatStillMatchesItsRecords)
{
    SyncedFolder(QStringLiteral("\\F"));
    SyncedFile(QStringLiteral("\\F\\same.txt"), "same");
    SyncedFile(QStringLiteral("\\F\\changed.txt"), "old");
    MakeFile(QStringLiteral("\\F\\changed.txt"), "changed here", 1700);
    SyncedFolder(QStringLiteral("\\F\\Sub"));
    SyncedFile(QStringLiteral("\\F\\Sub\\same.txt"), "same");
    SyncedFolder(QStringLiteral("\\F\\Keep"));
    MakeFile(QStringLiteral("\\F\\Keep\\new.txt"), "new here", 1800);
    OtherRecycles(QStringLiteral("\\F"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(Joined(LocalTree()), "\\F\\\n\\F\\Keep\\\n\\F\\Keep\\new.txt|new here\n\\F\\changed.txt|changed here");
    EXPECT_EQ(Joined(StoredTree()), "\\F\\\n\\F\\Keep\\\n\\F\\Keep\\new.txt|\n\\F\\changed.txt|");
    // A folder goes up before what it holds.
    EXPECT_EQ(Joined(RequestsFor(XSYNCFolderAdd)), "\\F\n\\F\\Keep");
    EXPECT_EQ(RequestsFor(XSYNCFileAdd).size(), 2);
    EXPECT_EQ(RowOf(QStringLiteral("\\F")), 1);
    EXPECT_LT(RowOf(QStringLiteral("\\F\\Keep")), RowOf(QStringLiteral("\\F\\Keep\\new.txt")));

    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/F/changed.txt")), "changed here");
    EXPECT_EQ(ServiceContent(QStringLiteral("/F/Keep/new.txt")), "new here");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/F/same.txt")));
}

// Another computer deletes a folder while the user moves another folder
// here onto its name, the move not sent yet or sent after the deletion: the
// files there came with the move (their records still hold the service's
// versions of them under the old name) and are none of the deleted
// folder's. Deleted here as unchanged service files, the move took the
// folder up without them, or the service kept them and this side lost them.
// DuringThePull makes the move inside the replay; InTheOrderOfPoints makes it
// on a thread of its own and forces the same order through the engine's
// named points.
enum class MoveSent { NotYet, BeforeThePull, DuringThePull, InTheOrderOfPoints };

class RecycledNameMovedHereTest : public JournalReplayTest, public ::testing::WithParamInterface<MoveSent> {
protected:
    // The journal's answer comes to this thread (the replay's); the user
    // moves the folder on a thread of its own, the worker sends the move and
    // takes its answer in; only then is the recycling replayed here.
    static PointTrace TheMoveBetweenAnswerAndReplay()
    {
        const std::string replay = Interleave::ThreadName();
        PointTrace order;
        for (const auto& [thread, point] : std::vector<std::pair<std::string, std::string>>{
                 {replay, "journal.answered"},
                 {"user", "user.moves"},
                 {"user", "request.taken"},
                 {"user", "commit.sending"},
                 {"user", "commit.answered"},
                 {replay, "replay.entry"},
                 {replay, "recycle.look"}})
            order.Add({point, thread, -1});
        return order;
    }
    // The worker's round may take seconds on a loaded machine.
    static PointReplay::Options UnderLoad()
    {
        PointReplay::Options options;
        options.wait = std::chrono::seconds(10);
        return options;
    }
};

TEST_P(RecycledNameMovedHereTest, KeepsWhatCameWithTheMove)
{
    ASSERT_TRUE(service_.State().SeedFolder(UserId, ServicePathOf(QStringLiteral("\\Docs")), 1500));
    SyncedFolder(QStringLiteral("\\B"));
    SyncedFolder(QStringLiteral("\\B\\A"));
    SyncedFile(QStringLiteral("\\B\\A\\notes.md"), "notes");
    SyncedFile(QStringLiteral("\\B\\f.dat"), "data");
    OtherRecycles(QStringLiteral("\\Docs"), true);
    const auto moveHere = [this] {
        Move(QStringLiteral("\\B"), QStringLiteral("\\Docs"));
        ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B"), QStringLiteral("\\Docs")));
    };
    const auto moveAndSend = [&] {
        moveHere();
        Drive();
        ASSERT_TRUE(ServiceItem(QStringLiteral("/Docs/f.dat")));
    };
    std::optional<PointReplay> order;
    std::thread user;
    switch (GetParam()) {
    case MoveSent::NotYet:
        moveHere();
        break;
    case MoveSent::BeforeThePull:
        moveAndSend();
        break;
    case MoveSent::DuringThePull:
        // Seen, sent and answered while the journal's answer, which holds
        // only the recycling, is on its way.
        notices_->onBusy = [&] {
            notices_->onBusy = nullptr;
            moveAndSend();
        };
        break;
    case MoveSent::InTheOrderOfPoints:
        order.emplace(TheMoveBetweenAnswerAndReplay(), UnderLoad());
        user = std::thread([&] {
            pthread_setname_np(pthread_self(), "user");
            Interleave::Point("user.moves");
            moveAndSend();
        });
        break;
    }

    const int replayed = Replay();
    if (user.joinable())
        user.join();
    ASSERT_EQ(replayed, PeltaSync::JournalReplayed);
    if (order)
        EXPECT_EQ(order->Summary(), "7 of 7 recorded points followed in order, 0 divergences");
    EXPECT_EQ(LocalContent(QStringLiteral("\\Docs\\A\\notes.md")), "notes");
    EXPECT_EQ(LocalContent(QStringLiteral("\\Docs\\f.dat")), "data");

    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/A/notes.md")), "notes");
    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/f.dat")), "data");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
}

INSTANTIATE_TEST_SUITE_P(MoveSent, RecycledNameMovedHereTest,
                         ::testing::Values(MoveSent::NotYet, MoveSent::BeforeThePull, MoveSent::DuringThePull,
                                           MoveSent::InTheOrderOfPoints),
                         [](const ::testing::TestParamInfo<MoveSent>& info) {
                             switch (info.param) {
                             case MoveSent::NotYet:
                                 return std::string("NotYet");
                             case MoveSent::BeforeThePull:
                                 return std::string("BeforeThePull");
                             case MoveSent::DuringThePull:
                                 return std::string("DuringThePull");
                             case MoveSent::InTheOrderOfPoints:
                                 break;
                             }
                             return std::string("InTheOrderOfPoints");
                         });

// Another computer's deletion of a file the user rewrites here right after
// the replay looked at it: the rewritten file stays and goes up. Removed on
// the strength of the earlier look, the new content was lost on both sides.
TEST_F(JournalReplayTest, AFileRewrittenWhileItsDeletionIsReplayedStaysAndGoesUp)
{
    SyncedFile(QStringLiteral("\\b.txt"), "old");
    OtherRecycles(QStringLiteral("\\b.txt"));
    const JournalEntry entry = OtherEntry(XSYNCFileDel, QStringLiteral("\\b.txt"));

    ApplyLandingAfterTheOwnCheck(entry, [&] { MakeFile(QStringLiteral("\\b.txt"), "written here", 1700); });
    EXPECT_EQ(LocalContent(QStringLiteral("\\b.txt")), "written here");
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(ServiceContent(QStringLiteral("/b.txt")), "written here");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(QDir(engine_->CacheDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name)), ".mounted");
}

TEST_F(JournalReplayTest, AnUnmountedSyncFolderReplaysNothing)
{
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/a.txt"), "data", 1500));
    StoreFileRecord(QStringLiteral("\\a.txt"), ServiceVersion(QStringLiteral("/a.txt")), 1500, 4);
    OtherRecycles(QStringLiteral("\\a.txt"));
    OtherAddsFolder(QStringLiteral("\\New"));
    // An empty mount point: the disk with the files is not there.
    ASSERT_TRUE(QFile::remove(MountedFolder(SyncRoot()).MarkerPath()));

    EXPECT_EQ(Replay(), PeltaSync::JournalStopped);
    EXPECT_NE(FileRecord(QStringLiteral("\\a.txt")), "");
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\New")));
    EXPECT_EQ(Position(), "(unset)");
}

// The disk goes away after the replay started: the recycle deletes nothing.
TEST_F(JournalReplayTest, ASyncFolderGoneDuringTheReplayLosesNothing)
{
    SyncedFile(QStringLiteral("\\a.txt"), "data");
    OtherRecycles(QStringLiteral("\\a.txt"));
    const QString away = SyncRoot() + QStringLiteral(".away");
    notices_->onBusy = [&] { ASSERT_TRUE(QDir().rename(SyncRoot(), away)); };

    EXPECT_EQ(Replay(), PeltaSync::JournalStopped);
    ASSERT_TRUE(QDir().rename(away, SyncRoot()));
    EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), "data");
    EXPECT_NE(FileRecord(QStringLiteral("\\a.txt")), "");
    EXPECT_EQ(Position(), "(unset)");
}

// ---- Moves ---------------------------------------------------------------------------------

TEST_F(JournalReplayTest, AFileChangedHereMovesWithItsContentAndTheChangeGoesUp)
{
    SyncedFile(QStringLiteral("\\m.txt"), "old");
    MakeFile(QStringLiteral("\\m.txt"), "changed here", 1700);
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\m.txt")), "(none)");
    EXPECT_EQ(LocalContent(QStringLiteral("\\n.txt")), "changed here");
    EXPECT_EQ(FileRecord(QStringLiteral("\\m.txt")), "");
    // The record moved, took the service's new version, and then the local
    // content's time and size with the modification queued.
    EXPECT_EQ(FileRecord(QStringLiteral("\\n.txt")),
              ServiceVersion(QStringLiteral("/n.txt")).toStdString() + "|1700|12");
    EXPECT_EQ(Joined(RequestsFor(XSYNCFileMod)), "\\n.txt");
    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/n.txt")), "changed here");
    EXPECT_TRUE(ConflictCopies().isEmpty());
}

// The change was seen and queued under the old name before the move came:
// its row finds nothing at the old name, so the content must go up under the
// new one, and the service's next edit must not replace it.
TEST_F(JournalReplayTest, AChangeQueuedBeforeAMoveGoesUpUnderTheNewName)
{
    SyncedFile(QStringLiteral("\\m.txt"), "old");
    ModifyLocal(QStringLiteral("\\m.txt"), "changed here", 1700);
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));
    OtherAgentEdits(QStringLiteral("/n.txt"), "theirs", 2100);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\n.txt")), "changed here");
    const QStringList copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(LocalContent(QLatin1Char('\\') + copies.first()), "theirs");

    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(LocalContent(QStringLiteral("\\m.txt")), "(none)");
    EXPECT_EQ(Joined(ServiceContents()), "changed here\ntheirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A file made here, its add still to go up, while another computer put a
// file under the name, moved it on and put another file there. Fetched, the
// later one was kept beside the file here, which gave the record that
// file's version. The earlier move finds the file here with a version and
// content to go up, but the content is no change of the moved file: carried
// along and sent as an edit of it, it would replace the moved file there.
TEST_F(JournalReplayTest, AnAddStillToGoUpStaysWhenAnEarlierFileOfItsNameMovesThere)
{
    OtherAddsFile(QStringLiteral("\\c.bin"), "first");
    OtherMoves(QStringLiteral("\\c.bin"), QStringLiteral("\\b.txt"));
    OtherAddsFile(QStringLiteral("\\c.bin"), "later");
    AddLocal(QStringLiteral("\\c.bin"), "mine", 1700);
    // What keeping the service's file beside it leaves: the copy, and the
    // record of the file here with the service's version.
    AddLocal(QStringLiteral("\\c (conflict).bin"), "later", 1600);
    Run(QStringLiteral("update vfs_sync_file set version='") + ServiceVersion(QStringLiteral("/c.bin")) +
        QStringLiteral("' where path='\\c.bin'"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    Replay(QStringLiteral("0"));
    DriveWithRetries();

    EXPECT_EQ(LocalContent(QStringLiteral("\\b.txt")), "first");
    EXPECT_EQ(ServiceContent(QStringLiteral("/b.txt")), "first");
    EXPECT_EQ(LocalContent(QStringLiteral("\\c.bin")), "mine");
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// The same, with the file here never recorded: the service's later file
// is fetched while the journal's answer is on its way, kept beside the file
// here, and the file here queued as an edit of the later file's version.
// The answer is older than that version, so its move of the earlier file
// is no move of this one.
TEST_F(JournalReplayTest, AFileKeptOverTheServicesLaterFileStaysWhenTheEarlierOneMoves)
{
    OtherAddsFile(QStringLiteral("\\e.txt"), "first");
    OtherMoves(QStringLiteral("\\e.txt"), QStringLiteral("\\notes.md"));
    OtherAddsFile(QStringLiteral("\\e.txt"), "later");
    MakeFile(QStringLiteral("\\e.txt"), "mine", 1700);

    service_.Faults().SetNext("getSyncJournal", Fault::Delay(std::chrono::milliseconds(1000)));
    const std::size_t pulls = service_.CallCount("getSyncJournal");
    const std::unique_ptr<PeltaSync> worker = NewEngine();
    std::atomic<bool> fetched{false};
    std::thread fetch([&] {
        if (!WaitUntil([&] { return service_.CallCount("getSyncJournal") > pulls; }))
            return;
        const std::optional<FakeItem> later = ServiceItem(QStringLiteral("/e.txt"));
        if (!later)
            return;
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = QStringLiteral("\\e.txt");
        worker->FillRecordKeys(record);
        record.version = QString::number(later->version);
        record.size = later->size;
        record.mtime = static_cast<std::int32_t>(later->localMtime);
        // Recorded as the service has it, its version still to come with
        // the file, as before any fetch.
        PeltaRecVfsSyncFile unfetched = record;
        unfetched.version.clear();
        if (!worker->Db().RecAdd(unfetched, true))
            return;
        fetched = worker->GetFileDirect(record, false);
    });
    const int replayed = Replay();
    fetch.join();
    ASSERT_TRUE(fetched) << "the later file fetched while the answer was on its way";
    ASSERT_EQ(replayed, PeltaSync::JournalReplayed);
    DriveWithRetries();
    Replay(QStringLiteral("0"));
    DriveWithRetries();

    EXPECT_EQ(LocalContent(QStringLiteral("\\notes.md")), "first");
    EXPECT_EQ(ServiceContent(QStringLiteral("/notes.md")), "first");
    EXPECT_EQ(LocalContent(QStringLiteral("\\e.txt")), "mine");
    EXPECT_EQ(Joined(ServiceContents()), "first\nlater\nmine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A change here is being recorded - its record holds the new time and
// size, its upload row is not open yet - when another agent's move or
// recycle of the file (or the move of its folder) comes. Taken then, the
// entry would find the file like its record with nothing waiting to go up:
// the move would leave the change to a row that finds no file at the old
// name, the recycle would delete it. The entry waits for the recording, and
// the change goes up.
struct ChangeBeingRecordedCase {
    const char* name;
    const char* path;  // the file changed here, synchronised before
    // Commits the other agent's entry for it or its folder.
    std::function<void(JournalReplayTest&)> commit;
    const char* endsAt;  // where the change is at the end, here and there
};

void PrintTo(const ChangeBeingRecordedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangeBeingRecordedTest : public JournalReplayTest,
                                public ::testing::WithParamInterface<ChangeBeingRecordedCase> {
public:
    void Moves() { OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt")); }
    void Recycles() { OtherRecycles(QStringLiteral("\\m.txt")); }
    void MovesFolder() { OtherMoves(QStringLiteral("\\D"), QStringLiteral("\\E"), true); }
};

TEST_P(ChangeBeingRecordedTest, TheEntryWaitsAndTheChangeGoesUp)
{
    const QString path = QString::fromLatin1(GetParam().path);
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('\\')));
    if (!folder.isEmpty())
        SyncedFolder(folder);
    SyncedFile(path, "old");
    GetParam().commit(*this);

    // The recording of the change, as far as its record.
    HalfRecordedChange recording(flight_.LocalChanges());
    const auto recorder = std::make_unique<PeltaSync>(reg_.get(), &settings_, flight_, *status_, conflicts_);
    MakeFile(path, "changed here", 1700);
    PeltaRecVfsSyncFile changed;
    changed.kind = XFSFile;
    changed.path = path;
    ASSERT_TRUE(recorder->Db().RecGet(changed));
    changed.mtime = changed.ctime = 1700;
    changed.size = 12;
    ASSERT_TRUE(recorder->Db().RecUpdate(changed));

    int result = 0;
    bool queued = false;
    const bool reached = recording.RaceWith([&] { result = Replay(); },
                                            // The rest of the recording: the upload row.
                                            [&] { queued = recorder->Db().AddSyncRequest(changed, XSYNCFileMod, false); });

    ASSERT_TRUE(reached);
    ASSERT_TRUE(queued);
    ASSERT_EQ(result, PeltaSync::JournalReplayed);
    const QString endsAt = QString::fromLatin1(GetParam().endsAt);
    EXPECT_EQ(LocalContent(endsAt), "changed here");
    DriveWithRetries();
    EXPECT_EQ(ServiceContent(ServicePathOf(endsAt)), "changed here");
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ChangeBeingRecordedTest,
    ::testing::Values(
        ChangeBeingRecordedCase{"Move", "\\m.txt",
                                [](JournalReplayTest& t) { static_cast<ChangeBeingRecordedTest&>(t).Moves(); },
                                "\\n.txt"},
        ChangeBeingRecordedCase{"Recycle", "\\m.txt",
                                [](JournalReplayTest& t) { static_cast<ChangeBeingRecordedTest&>(t).Recycles(); },
                                "\\m.txt"},
        ChangeBeingRecordedCase{"FolderMove", "\\D\\m.txt",
                                [](JournalReplayTest& t) { static_cast<ChangeBeingRecordedTest&>(t).MovesFolder(); },
                                "\\E\\m.txt"}),
    [](const ::testing::TestParamInfo<ChangeBeingRecordedCase>& info) { return info.param.name; });

// The service's edit before the move never came here (its download found
// the old name gone): the moved file here is older than the service's and
// is fetched at the new name rather than taken for the moved version.
TEST_F(JournalReplayTest, AMovedFileWhoseEditNeverCameIsFetchedAtTheNewName)
{
    SyncedFile(QStringLiteral("\\m.txt"), "old");
    // The edit, without the journal entry this agent has passed already.
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/m.txt"), "theirs", 2100));
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\m.txt")), "(none)");
    EXPECT_EQ(LocalContent(QStringLiteral("\\n.txt")), "theirs");
    EXPECT_TRUE(ConflictCopies().isEmpty());
    EXPECT_EQ(Joined(OpenRequests()), "");
}

// Another agent's edit that never came here (its download ended without
// it), then its move: the file here is older than the one moved, so the
// service's content comes to the new name and a change made here later is
// an edit of the version this side knew, never of the service's newer one.
TEST_F(JournalReplayTest, AFileMovedAfterAChangeNotSeenHereComesWithTheServicesContent)
{
    SyncedFile(QStringLiteral("\\m.txt"), "old");
    OtherAgentEdits(QStringLiteral("/m.txt"), "edited there", 2100);
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));

    ASSERT_EQ(Replay(LastCommitTime()), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\m.txt")), "(none)");
    EXPECT_EQ(LocalContent(QStringLiteral("\\n.txt")), "edited there");
    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// Another agent edits a file whose change here still waits to go up, then
// moves it; the download of its edit meets the old name gone before the
// move is replayed here. The change here goes up based on the version it was
// made from, never as an edit of the moved one: both contents survive.
TEST_F(JournalReplayTest, AnEditWhoseDownloadFoundTheFileMovedIsNotReplacedByTheChangeHere)
{
    SyncedFile(QStringLiteral("\\m.txt"), "old");
    ModifyLocal(QStringLiteral("\\m.txt"), "changed here", 1700);
    OtherAgentEdits(QStringLiteral("/m.txt"), "edited there", 2100);
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));
    const QString moveEntry = LastCommitTime();

    // What the edit's replay left: a download of the old name.
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = QStringLiteral("\\m.txt");
    ASSERT_TRUE(engine_->Db().RecGet(record));
    ASSERT_TRUE(engine_->QueueFileGet(record));
    PeltaRecSyncRequest download = LoadRow(static_cast<int>(
        Number(QStringLiteral("select rowid from sync_request where action=") + QString::number(XSYNCFileGet))));
    ASSERT_NE(download.rowid, 0);
    {
        JournalStandIn journal(flight_.Barrier(),
                               [&] { EXPECT_EQ(Replay(moveEntry), PeltaSync::JournalReplayed); });
        EXPECT_FALSE(engine_->GetFileCheck(download, true));
    }
    // The move's replay comes in any case, at the latest with the next pull.
    if (LocalContent(QStringLiteral("\\m.txt")) != "(none)")
        ASSERT_EQ(Replay(moveEntry), PeltaSync::JournalReplayed);

    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(ServiceContents()), "changed here\nedited there");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// Another agent's change committed before an own move of its folder names
// the folder's old path; it arrives where the move put the folder here.
TEST_F(JournalReplayTest, AChangeBeforeAnOwnFolderMoveArrivesInTheMovedFolder)
{
    SyncedFolder(QStringLiteral("\\Docs"));
    SyncedFolder(QStringLiteral("\\Docs\\B"));
    SyncedFile(QStringLiteral("\\Docs\\B\\b.txt"), "old");
    Commit(FakeObjType::File, FakeAction::Edit, QStringLiteral("\\Docs\\B\\b.txt"), "theirs");
    OtherAddsFile(QStringLiteral("\\Docs\\new.txt"), "added there");
    Move(QStringLiteral("\\Docs"), QStringLiteral("\\B"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Docs"), QStringLiteral("\\B")));
    Drive();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/B/B/b.txt")));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_EQ(LocalContent(QStringLiteral("\\B\\B\\b.txt")), "theirs");
    EXPECT_EQ(LocalContent(QStringLiteral("\\B\\new.txt")), "added there");
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\Docs")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
}

// Another agent's change below a folder that moved away here, replayed
// while the answer does not hold that move (only seen by the monitor, taken
// in with its row still open, or done there after the pull began): the
// folder is not made again under its old name, and a recycle is not spent
// on the name the file has left. While the move is only seen, the entry
// waits and the next replay reads it with the move; once the move is taken
// in, the entry is read under the folder's new name. Either way it arrives
// in the moved folder. A move taken in while the replay runs, after the
// pull read the folder moves, is seen by the entry all the same.
enum class MoveHere { Seen, TakenIn, DoneDuringReplay, TakenInDuringReplay };

struct MovedAwayCase {
    const char* name;
    FakeObjType type;
    FakeAction action;
    const char* path;
    MoveHere move;
};

void PrintTo(const MovedAwayCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangeBelowFolderMovedHereTest : public JournalReplayTest,
                                       public ::testing::WithParamInterface<MovedAwayCase> {
protected:
    void TearDown() override
    {
        notices_->onBusy = nullptr;
        JournalReplayTest::TearDown();
    }
    void TakeInMove()
    {
        ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Docs"), QStringLiteral("\\B")));
        flight_.Moves().TakenIn(QStringLiteral("\\Docs"), QStringLiteral("\\B"));
    }
};

TEST_P(ChangeBelowFolderMovedHereTest, ArrivesInTheMovedFolder)
{
    const MovedAwayCase& change = GetParam();
    SyncedFolder(QStringLiteral("\\Docs"));
    SyncedFile(QStringLiteral("\\Docs\\f.dat"), "synced");
    const bool addsFile = change.type == FakeObjType::File && change.action == FakeAction::Add;
    Commit(change.type, change.action, QString::fromUtf8(change.path), addsFile ? "added there" : QByteArray());
    Move(QStringLiteral("\\Docs"), QStringLiteral("\\B"));
    flight_.Moves().Seen(QStringLiteral("\\Docs"), QStringLiteral("\\B"));
    const bool seenAtThePull = change.move == MoveHere::Seen || change.move == MoveHere::TakenInDuringReplay;
    if (!seenAtThePull)
        TakeInMove();
    if (change.move == MoveHere::DoneDuringReplay)
        notices_->onBusy = [this] { Drive(); };
    if (change.move == MoveHere::TakenInDuringReplay)
        notices_->onBusy = [this] { TakeInMove(); };

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    notices_->onBusy = nullptr;
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\Docs")));
    if (seenAtThePull)
        EXPECT_EQ(Position(), "(unset)");

    if (change.move == MoveHere::Seen)
        TakeInMove();
    Drive();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/B")));
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\Docs")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    EXPECT_EQ(Joined(OpenRequests()), "") << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeBelowFolderMovedHereTest,
    ::testing::Values(
        MovedAwayCase{"FolderAddedSeen", FakeObjType::Folder, FakeAction::Add, "\\Docs\\A", MoveHere::Seen},
        MovedAwayCase{"FolderAddedTakenIn", FakeObjType::Folder, FakeAction::Add, "\\Docs\\A", MoveHere::TakenIn},
        MovedAwayCase{"FolderAddedDoneDuringReplay", FakeObjType::Folder, FakeAction::Add, "\\Docs\\A",
                      MoveHere::DoneDuringReplay},
        MovedAwayCase{"FileAddedSeen", FakeObjType::File, FakeAction::Add, "\\Docs\\new.txt", MoveHere::Seen},
        MovedAwayCase{"FileAddedTakenIn", FakeObjType::File, FakeAction::Add, "\\Docs\\new.txt",
                      MoveHere::TakenIn},
        MovedAwayCase{"FileRecycledSeen", FakeObjType::File, FakeAction::Recycle, "\\Docs\\f.dat",
                      MoveHere::Seen},
        MovedAwayCase{"FileRecycledTakenIn", FakeObjType::File, FakeAction::Recycle, "\\Docs\\f.dat",
                      MoveHere::TakenIn},
        MovedAwayCase{"FileRecycledDoneDuringReplay", FakeObjType::File, FakeAction::Recycle, "\\Docs\\f.dat",
                      MoveHere::DoneDuringReplay},
        MovedAwayCase{"FileAddedTakenInDuringReplay", FakeObjType::File, FakeAction::Add, "\\Docs\\new.txt",
                      MoveHere::TakenInDuringReplay},
        MovedAwayCase{"FolderAddedTakenInDuringReplay", FakeObjType::Folder, FakeAction::Add, "\\Docs\\A",
                      MoveHere::TakenInDuringReplay}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder made here under a name from which another computer's folder had
// moved away just before, its add landed (the journal's answer holds the
// other computer's add and move of its folder and, later, this side's add)
// or still to go: the move is not this folder's. It stays where it is, with
// the file made in it still to go up, and the other folder comes here under
// its new name. Taken along, the folder made here left its name here, the
// file went up under the other folder's new name, and the service kept (or
// got) this side's folder under the old name, empty.
class FolderMadeHereAfterTest : public JournalReplayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderMadeHereAfterTest, StaysWhenAnotherOfItsNameMovedAwayThere)
{
    const bool addLanded = GetParam();
    OtherAddsFolder(QStringLiteral("\\A"));
    OtherAddsFile(QStringLiteral("\\A\\theirs.txt"), "theirs");
    OtherMoves(QStringLiteral("\\A"), QStringLiteral("\\B"), true);
    MakeFolder(QStringLiteral("\\A"));
    engine_->FileAdd(QStringLiteral("\\A"), 0, false, false);
    if (addLanded) {
        Drive();
        ASSERT_TRUE(ServiceItem(QStringLiteral("/A")));
    }
    AddLocal(QStringLiteral("\\A\\mine.txt"), "mine", 1700);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\A\\mine.txt")), "mine");
    DriveWithRetries();

    EXPECT_EQ(ServiceContent(QStringLiteral("/A/mine.txt")), "mine");
    EXPECT_EQ(LocalContent(QStringLiteral("\\A\\mine.txt")), "mine");
    EXPECT_EQ(LocalContent(QStringLiteral("\\B\\theirs.txt")), "theirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(OpenRequests()), "") << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(Adds, FolderMadeHereAfterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Landed" : "StillToGo");
                         });

// A folder made here under the name of one another computer made there
// (the add found it there: one folder of both), moved away here while the
// replay brings the other computer's add of it: the add is not carried out
// under the name the folder left. It waits as the entries below the folder
// do, and once the move is on the service the folder's files are in it,
// under the new name on both sides. Made again here, the folder stayed under
// the old name without a record while the service had it only under the new.
TEST_F(JournalReplayTest, AFolderAddedThereUnderANameMovedAwayHereIsNotMadeAgain)
{
    OtherAddsFolder(QStringLiteral("\\B"));
    OtherAddsFile(QStringLiteral("\\B\\x.txt"), "theirs");
    MakeFolder(QStringLiteral("\\B"));
    engine_->FileAdd(QStringLiteral("\\B"), 0, false, false);
    Drive();
    Move(QStringLiteral("\\B"), QStringLiteral("\\A"));
    flight_.Moves().Seen(QStringLiteral("\\B"), QStringLiteral("\\A"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\B")));

    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B"), QStringLiteral("\\A")));
    flight_.Moves().TakenIn(QStringLiteral("\\B"), QStringLiteral("\\A"));
    DriveWithRetries();
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\B")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/A/x.txt")), "theirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(OpenRequests()), "") << Joined(RowStates());
}

// A file the service adds to a folder that then moves here, the move not
// yet on the service: its record and its content follow the move. Written
// under the old name, the record would stay there without a folder or a
// file, and the file would never come to the new name.
class FolderMovedHereTest : public JournalReplayTest {
protected:
    void SetUp() override
    {
        JournalReplayTest::SetUp();
        SyncedFolder(QStringLiteral("\\Docs"));
        OtherAddsFile(QStringLiteral("\\Docs\\new.txt"), "added there");
        Move(QStringLiteral("\\Docs"), QStringLiteral("\\B"));
    }

    void TakeInTheMove() { ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Docs"), QStringLiteral("\\B"))); }

    void ExpectTheFileFollowedTheMove()
    {
        DriveWithRetries();
        EXPECT_EQ(LocalContent(QStringLiteral("\\B\\new.txt")), "added there");
        EXPECT_FALSE(LocalFolder(QStringLiteral("\\Docs")));
        EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
        EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    }
};

// The move taken in before the journal is asked for.
TEST_F(FolderMovedHereTest, AFileAddedThereFollowsAMoveTakenInBefore)
{
    TakeInTheMove();
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ExpectTheFileFollowedTheMove();
}

// The move's row still open when the journal is asked for, the move on the
// service before the entry is applied (while the download of an earlier
// one is held): the answer names the file by the old name all the same.
TEST_F(FolderMovedHereTest, AFileAddedThereFollowsAMoveThatLandsDuringTheReplay)
{
    OtherAddsFile(QStringLiteral("\\first.txt"), "first");
    TakeInTheMove();
    int replayed = 0;
    ASSERT_TRUE(ReplayHoldingADownload([&] { Drive(); }, replayed));
    ASSERT_TRUE(ServiceItem(QStringLiteral("/B/new.txt")));
    ASSERT_EQ(replayed, PeltaSync::JournalReplayed);
    ExpectTheFileFollowedTheMove();
}

// The file's record written by the replay while the move is being taken in
// (the replay holds the lock from finding the folder to writing the
// record): the move waits for it and carries it along.
TEST_F(FolderMovedHereTest, AFileRecordedThereWhileTheMoveIsTakenInIsCarriedAlong)
{
    HalfRecordedChange recording(flight_.LocalChanges());
    const auto mover = std::make_unique<PeltaSync>(reg_.get(), &settings_, flight_, *status_, conflicts_);
    const bool waited = recording.RaceWith(
        [&] { mover->FileRename(QStringLiteral("\\Docs"), QStringLiteral("\\B")); },
        [&] { StoreFileRecord(QStringLiteral("\\Docs\\new.txt"), QString(), 2000, 11); });
    EXPECT_TRUE(waited);
    ExpectTheFileFollowedTheMove();
}

// A folder the service adds inside a folder moved here into another one, the
// move not yet on the service: the add follows the move, and the service -
// which still holds the folder under the name its journal gave - is asked by
// that name whether the folder is still there. Asked only by the new name,
// it had nothing, and the folder was not made here.
TEST_F(JournalReplayTest, AFolderAddedInAFolderMovedHereIsMadeUnderTheNewNameAtOnce)
{
    SyncedFolder(QStringLiteral("\\A"));
    SyncedFolder(QStringLiteral("\\B"));
    OtherAddsFolder(QStringLiteral("\\A\\X"));
    Move(QStringLiteral("\\A"), QStringLiteral("\\B\\A"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\A"), QStringLiteral("\\B\\A")));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_TRUE(LocalFolder(QStringLiteral("\\B\\A\\X")));
    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_TRUE(ServiceItem(QStringLiteral("/B/A/X")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// An upload sent but not yet committed when the replay moves its file (and
// its record) here: the commit makes the old name again on the service,
// where this side has nothing under it any more; that name goes again.
TEST_F(JournalReplayTest, AnUploadCommittedAfterItsFileMovedLeavesNoOldNameOnTheService)
{
    SyncedFile(QStringLiteral("\\m.txt"), "old");
    ModifyLocal(QStringLiteral("\\m.txt"), "changed here", 1700);
    PeltaRecSyncRequest upload = LoadRow(int(RowOf(QStringLiteral("\\m.txt"))));
    RequestSteps::Tally tally;
    ASSERT_TRUE(steps_->Handle(upload, tally));  // registered
    ASSERT_TRUE(steps_->Handle(upload, tally));  // sent, the commit is next
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ASSERT_EQ(LocalContent(QStringLiteral("\\n.txt")), "changed here");

    steps_->Handle(upload, tally);
    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/m.txt")), "(none)");
    EXPECT_EQ(LocalContent(QStringLiteral("\\m.txt")), "(none)");
    EXPECT_TRUE(ServiceItem(QStringLiteral("/n.txt")));
    EXPECT_EQ(FileRecord(QStringLiteral("\\m.txt")), "");
    EXPECT_EQ(Joined(OpenRequests()), "") << Joined(RowStates());
}

// The same upload, its commit landing while the replay takes the move in:
// just after the replay asked whether this side's content went up under the
// old name, before it looks at the file. The edit still moves with the file
// and goes up under the new name; the service's older content, which the
// move carries, never replaces it.
TEST_F(JournalReplayTest, AnEditWhoseCommitLandsWhileItsMoveIsTakenInGoesUpUnderTheNewName)
{
    const QString from = QStringLiteral("\\m.txt");
    const QString to = QStringLiteral("\\n.txt");
    SyncedFile(from, "old");
    ModifyLocal(from, "changed here", 1700);
    PeltaRecSyncRequest upload = LoadRow(int(RowOf(from)));
    RequestSteps::Tally tally;
    ASSERT_TRUE(steps_->Handle(upload, tally));  // registered
    ASSERT_TRUE(steps_->Handle(upload, tally));  // sent, the commit is next
    OtherMoves(from, to);
    JournalEntry entry = OtherEntry(XSYNCFileMove, from, to);
    entry.version = ServiceVersion(QStringLiteral("/n.txt"));
    entry.mtime = 1500;  // the service's file as it moved
    entry.size = 3;

    EXPECT_EQ(ApplyLandingAfterTheOwnCheck(entry, [&] { steps_->Handle(upload, tally); }), EntryOutcome::Applied);
    ASSERT_EQ(upload.status, PeltaSync::RequestCommitted);
    EXPECT_EQ(LocalContent(to), "changed here");

    DriveWithRetries();
    EXPECT_EQ(LocalContent(to), "changed here");
    EXPECT_EQ(ServiceContent(QStringLiteral("/n.txt")), "changed here");
    EXPECT_EQ(Joined(OpenRequests()), "") << Joined(RowStates());
    // The commit made the old name again on the service while the file was
    // still there here; the journal's next answer brings it here.
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_EQ(Joined(LocalTree()), "\\m.txt|changed here\n\\n.txt|changed here");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// Another computer's rename of a file whose folder the user moves here while
// the replay is at it - after the file was looked at, before it is moved:
// the rename finds no file under the old name and is not replayed until the
// folder's move is taken in; then it renames the file in the moved folder.
// Taken for a move the file missed, it fetched the destination and left the
// old file and its record behind in the moved folder.
TEST_F(JournalReplayTest, AFileWhoseFolderMovesHereDuringItsMoveIsMovedFromTheNewName)
{
    SyncedFolder(QStringLiteral("\\A"));
    SyncedFile(QStringLiteral("\\A\\d.txt"), "mine");
    OtherMoves(QStringLiteral("\\A\\d.txt"), QStringLiteral("\\A\\e.txt"));
    JournalEntry entry = OtherEntry(XSYNCFileMove, QStringLiteral("\\A\\d.txt"), QStringLiteral("\\A\\e.txt"));
    entry.version = ServiceVersion(QStringLiteral("/A/e.txt"));
    entry.mtime = 1500;
    entry.size = 4;

    EXPECT_EQ(ApplyLandingAfterTheOwnCheck(entry, [&] { Move(QStringLiteral("\\A"), QStringLiteral("\\B")); }),
              EntryOutcome::NotApplied);
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\A"), QStringLiteral("\\B")));
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "") << Joined(RowStates());
    EXPECT_EQ(Joined(LocalTree()), "\\B\\\n\\B\\e.txt|mine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
}

// A move onto a name taken here by a new local file: the local file stays
// as it is, the service's file comes beside it, and the source goes here as
// it went there - unless it changed here, then it stays and goes up anew.
struct MoveOntoLocalCase {
    const char* name;
    bool sourceChangedHere;
    const char* sourceAfter;
};

std::ostream& operator<<(std::ostream& out, const MoveOntoLocalCase& item)
{
    return out << item.name;
}

class MoveOntoLocalFileTest : public JournalReplayTest, public ::testing::WithParamInterface<MoveOntoLocalCase> {
};

TEST_P(MoveOntoLocalFileTest, TheLocalFileStaysAndTheSourceFollowsTheService)
{
    const MoveOntoLocalCase& item = GetParam();
    SyncedFile(QStringLiteral("\\m.txt"), "moved");
    if (item.sourceChangedHere)
        MakeFile(QStringLiteral("\\m.txt"), "changed here", 1700);
    AddLocal(QStringLiteral("\\n.txt"), "mine here", 1800);
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\n.txt")), "mine here");
    EXPECT_EQ(LocalContent(QStringLiteral("\\m.txt")), item.sourceAfter);
    const QStringList copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(LocalContent(QLatin1Char('\\') + copies.first()), "moved");

    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    // Both sides hold the same names with the same content.
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(ServiceContent(QStringLiteral("/m.txt")), item.sourceChangedHere ? "changed here" : "(none)");
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveOntoLocalFileTest,
                         ::testing::Values(MoveOntoLocalCase{"SourceUnchanged", false, "(none)"},
                                           MoveOntoLocalCase{"SourceChangedHere", true, "changed here"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalReplayTest, AFileMoveWhoseSourceIsGoneHereFetchesTheDestination)
{
    SyncedFile(QStringLiteral("\\m.txt"), "moved");
    Remove(QStringLiteral("\\m.txt"));
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\n.txt")), "moved");
    EXPECT_EQ(FileRecord(QStringLiteral("\\m.txt")), "");
    EXPECT_TRUE(QString::fromStdString(FileRecord(QStringLiteral("\\n.txt")))
                    .startsWith(ServiceVersion(QStringLiteral("/n.txt")) + QLatin1Char('|')));
}

// A file here under the moved name that was never the service's - written
// here before the service's file of that name arrived, or not recorded at
// all - is not the file that moved: it stays and goes up as new, and the
// service's content comes to the new name. Neither replaces the other.
class MoveOfAFileNeverHereTest : public JournalReplayTest,
                                 public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(MoveOfAFileNeverHereTest, TheLocalFileStaysAndTheMovedOneArrives)
{
    const bool recorded = GetParam().second;
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/f.dat"), "theirs", 1500));
    if (recorded)
        AddLocal(QStringLiteral("\\f.dat"), "mine here", 1700);
    else
        MakeFile(QStringLiteral("\\f.dat"), "mine here", 1700);
    OtherMoves(QStringLiteral("\\f.dat"), QStringLiteral("\\e.txt"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\f.dat")), "mine here");
    EXPECT_EQ(LocalContent(QStringLiteral("\\e.txt")), "theirs");

    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(ServiceContents()), "mine here\ntheirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveOfAFileNeverHereTest,
                         ::testing::Values(std::pair{"RecordedWithoutVersion", true}, std::pair{"NotRecorded", false}),
                         [](const auto& info) { return std::string(info.param.first); });

// Another computer moved or recycled the service's \a.txt, and then this
// side's own new \a.txt went up: its commit is either later in the same
// answer, or landed while the journal was being asked for (the answer does
// not hold it). Either way the file here is not the one the entry was
// about; it stays, and a moved file arrives at its new name.
struct OwnNewerCase {
    const char* name;
    bool move;
    bool landedDuringThePull;
};

void PrintTo(const OwnNewerCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnNewerThanEntryTest : public JournalReplayTest, public ::testing::WithParamInterface<OwnNewerCase> {};

TEST_P(OwnNewerThanEntryTest, TheFileThatWentUpHereStays)
{
    const QString path = QStringLiteral("\\a.txt");
    SyncedFile(path, "old");
    if (GetParam().move)
        OtherMoves(path, QStringLiteral("\\e.txt"));
    else
        OtherRecycles(path);
    // This side's new file, as its landed upload leaves it here.
    if (GetParam().landedDuringThePull)
        ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/a.txt"), "mine", 2000));
    else
        Commit(FakeObjType::File, FakeAction::Add, path, "mine", {}, AgentKey);
    const QString version = ServiceVersion(QStringLiteral("/a.txt"));
    MakeFile(path, "mine", 2000);
    StoreFileRecord(path, version, 2000, 4);

    int replayed = 0;
    if (GetParam().landedDuringThePull) {
        service_.Faults().SetNext("getSyncJournal", Fault::Delay(std::chrono::milliseconds(1500)));
        const std::size_t asked = service_.CallCount("getSyncJournal");
        std::thread replay([&] { replayed = Replay(); });
        const bool held = WaitUntil([&] { return service_.CallCount("getSyncJournal") > asked; });
        if (held)
            flight_.Landed().Landed(path, version);
        replay.join();
        ASSERT_TRUE(held);
    } else {
        replayed = Replay();
    }

    ASSERT_EQ(replayed, PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(path), "mine");
    EXPECT_EQ(LocalContent(QStringLiteral("\\e.txt")), GetParam().move ? "old" : "(none)");
    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(ServiceContent(QStringLiteral("/a.txt")), "mine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnNewerThanEntryTest,
                         ::testing::Values(OwnNewerCase{"MoveThenOwnAddInTheAnswer", true, false},
                                           OwnNewerCase{"RecycleThenOwnAddInTheAnswer", false, false},
                                           OwnNewerCase{"MoveThenOwnUploadLandedDuringThePull", true, true},
                                           OwnNewerCase{"RecycleThenOwnUploadLandedDuringThePull", false, true}),
                         [](const ::testing::TestParamInfo<OwnNewerCase>& info) { return info.param.name; });

// A file renamed here onto a name whose file another agent added and then
// recycled: the service takes the move only after the recycling, which was
// about the other agent's file, not the renamed one. The move lands either
// before the journal is asked for (its own entry follows the recycling in
// the answer) or while the answer is being applied (the answer does not
// hold it; an entry ahead of the others holds the replay in its download).
// Either way the renamed file stays here as the service has it.
class RenamedOntoARecycledNameTest : public JournalReplayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenamedOntoARecycledNameTest, TheRenamedFileStaysOnBothSides)
{
    const QString to = QStringLiteral("\\notes.md");
    RenamedHere(QStringLiteral("\\a.txt"), to, "mine");
    OtherAddsFile(QStringLiteral("\\x.txt"), "ahead");
    OtherAddsFile(to, "theirs");
    OtherRecycles(to);

    int replayed = 0;
    if (GetParam()) {
        service_.Faults().SetNext("download", Fault::Delay(std::chrono::milliseconds(1500)));
        const std::size_t downloads = service_.CallCount("download");
        std::thread replay([&] { replayed = Replay(); });
        const bool held = WaitUntil([&] { return service_.CallCount("download") > downloads; });
        if (held)
            Drive();
        replay.join();
        ASSERT_TRUE(held);
    } else {
        Drive();
        replayed = Replay();
    }

    ASSERT_EQ(replayed, PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(to), "mine");
    EXPECT_EQ(ServiceContent(QStringLiteral("/notes.md")), "mine");
    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RenamedOntoARecycledNameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MoveLandsDuringTheReplay" : "MoveInTheAnswer";
                         });

// The same renamed file, with its move landing on the service just after
// the replay asked whether this side put content at the name (if it asks
// before it looks for an open move onto the name): another agent's
// recycling or move of the name still leaves the renamed file where it is.
struct LandsBetweenCase {
    const char* name;
    int kind;  // the other agent's entry: a file recycled or moved away
};

void PrintTo(const LandsBetweenCase& c, std::ostream* os)
{
    *os << c.name;
}

class MoveLandsBetweenTheChecksTest : public JournalReplayTest,
                                      public ::testing::WithParamInterface<LandsBetweenCase> {};

TEST_P(MoveLandsBetweenTheChecksTest, TheRenamedFileStays)
{
    const QString to = QStringLiteral("\\notes.md");
    RenamedHere(QStringLiteral("\\a.txt"), to, "mine");
    OtherAddsFile(to, "theirs");
    JournalEntry entry = OtherEntry(GetParam().kind, to);
    if (entry.kind == XSYNCFileMove) {
        entry.destPath = QStringLiteral("\\x.md");
        OtherMoves(to, entry.destPath);
    } else {
        OtherRecycles(to);
    }
    entry.version = ServiceVersion(QStringLiteral("/notes.md"));

    EXPECT_EQ(ApplyLandingAfterTheOwnCheck(entry, [&] { Drive(); }), EntryOutcome::Applied);

    EXPECT_EQ(LocalContent(to), "mine");
    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(ServiceContent(QStringLiteral("/notes.md")), "mine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveLandsBetweenTheChecksTest,
                         ::testing::Values(LandsBetweenCase{"Recycled", XSYNCFileDel},
                                           LandsBetweenCase{"MovedAway", XSYNCFileMove}),
                         [](const ::testing::TestParamInfo<LandsBetweenCase>& info) { return info.param.name; });

// A file that cannot be fetched now is left to a download row, so that a
// rescan does not take the missing copy for a deletion made here.
TEST_F(JournalReplayTest, AFileThatCannotBeFetchedNowIsLeftToADownloadRow)
{
    SyncedFile(QStringLiteral("\\m.txt"), "moved");
    Remove(QStringLiteral("\\m.txt"));
    OtherMoves(QStringLiteral("\\m.txt"), QStringLiteral("\\n.txt"));
    OtherAddsFile(QStringLiteral("\\a.txt"), "added");
    service_.Faults().SetAlways("getFileCheck", Fault::Http500());

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(Joined(RequestsFor(XSYNCFileGet)), "\\n.txt\n\\a.txt");
    engine_->ResyncLocal(QStringLiteral("\\"), false, true);
    EXPECT_EQ(Joined(RequestsFor(XSYNCFileDel)), "");

    service_.Faults().Clear("getFileCheck");
    DriveWithRetries();
    EXPECT_EQ(LocalContent(QStringLiteral("\\n.txt")), "moved");
    EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), "added");
}

// A file renamed here, while another agent adds a file of its own under the
// new name and then moves that one on: neither entry is about the file
// here. It keeps its name and content, the other agent's file arrives where
// it went, and once the move lands both sides hold both.
class OtherFileUnderTheMovesNameTest : public JournalReplayTest {
protected:
    void SetUp() override
    {
        JournalReplayTest::SetUp();
        SyncedFile(QStringLiteral("\\b.txt"), "mine");
        Move(QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt"));
        ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt")));
        OtherAddsFile(QStringLiteral("\\a.txt"), "theirs");
        OtherMoves(QStringLiteral("\\a.txt"), QStringLiteral("\\notes.md"));
    }

    void ExpectBothKept()
    {
        ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
        EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), "mine");
        EXPECT_EQ(LocalContent(QStringLiteral("\\notes.md")), "theirs");

        DriveWithRetries();
        EXPECT_FALSE(ServiceItem(QStringLiteral("/b.txt")));
        EXPECT_EQ(ServiceContent(QStringLiteral("/a.txt")), "mine");
        EXPECT_EQ(ServiceContent(QStringLiteral("/notes.md")), "theirs");
        EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
        EXPECT_EQ(Joined(OpenRequests()), "");
    }
};

// The move has not reached the service when the journal is replayed.
TEST_F(OtherFileUnderTheMovesNameTest, EntriesOfAnotherFileUnderTheNameOfAMoveStillToGoLeaveTheMovedFile)
{
    ExpectBothKept();
}

// The move reached the service before the replay: the answer holds it after
// the other agent's entries, which are about another file all the same.
TEST_F(OtherFileUnderTheMovesNameTest, EntriesOfAnotherFileBeforeTheMoveLandedLeaveTheMovedFile)
{
    Drive();
    ASSERT_EQ(ServiceContent(QStringLiteral("/a.txt")), "mine");
    ExpectBothKept();
}

// A download of the file was waiting, with part of it fetched into the
// cache folder, when another agent moved or recycled the file: the row and
// its partial file both go, and the cache folder keeps nothing of it.
struct GoneOnTheServiceCase {
    const char* name;
    bool recycled;  // else moved to \\n.txt
};

void PrintTo(const GoneOnTheServiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadOfAFileGoneOnTheServiceTest : public JournalReplayTest,
                                            public ::testing::WithParamInterface<GoneOnTheServiceCase> {};

TEST_P(DownloadOfAFileGoneOnTheServiceTest, LeavesNoPartialFileInTheCacheFolder)
{
    const QString path = QStringLiteral("\\m.txt");
    SyncedFile(path, "old");
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = path;
    ASSERT_TRUE(engine_->Db().RecGet(record));
    ASSERT_TRUE(engine_->QueueFileGet(record));
    ASSERT_TRUE(engine_->EnsureCacheDir());
    const QString partial = engine_->CacheDir() + QStringLiteral("/.") + engine_->RecordKey(path);
    ASSERT_TRUE(WriteFileBytes(partial, "part of a newer version"));
    ASSERT_TRUE(WriteFileBytes(partial + QStringLiteral("_v"), "2\n300"));
    if (GetParam().recycled)
        OtherRecycles(path);
    else
        OtherMoves(path, QStringLiteral("\\n.txt"));

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(QDir(engine_->CacheDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name)), ".mounted");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

INSTANTIATE_TEST_SUITE_P(Entries, DownloadOfAFileGoneOnTheServiceTest,
                         ::testing::Values(GoneOnTheServiceCase{"Moved", false},
                                           GoneOnTheServiceCase{"Recycled", true}),
                         [](const ::testing::TestParamInfo<GoneOnTheServiceCase>& info) {
                             return std::string(info.param.name);
                         });

// Downloads still waiting for files the service recycled, one alone and one
// in a recycled folder, end with the replay: their rows are cancelled then
// (the replay asks for them with the records), not left open for files gone
// on both sides.
TEST_F(JournalReplayTest, WaitingDownloadsOfRecycledFilesEndWithTheReplay)
{
    SyncedFile(QStringLiteral("\\m.txt"), "alone");
    SyncedFolder(QStringLiteral("\\D"));
    SyncedFile(QStringLiteral("\\D\\a.txt"), "in a folder");
    SyncedFile(QStringLiteral("\\D\\b.txt"), "no download");
    for (const QString& path : {QStringLiteral("\\m.txt"), QStringLiteral("\\D\\a.txt")}) {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = path;
        ASSERT_TRUE(engine_->Db().RecGet(record));
        ASSERT_TRUE(engine_->QueueFileGet(record));
    }
    OtherRecycles(QStringLiteral("\\m.txt"));
    OtherRecycles(QStringLiteral("\\D"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(LocalTree()), "");
    EXPECT_EQ(Joined(StoredTree()), "");
}

class FolderMoveTest : public JournalReplayTest, public ::testing::WithParamInterface<const char*> {};

// Names compare exactly: a move that changes only letter case is a move.
TEST_P(FolderMoveTest, TheFolderIsRenamedHereAndItsRowsFollow)
{
    const QString from = QStringLiteral("\\docs");
    const QString to = QString::fromLatin1(GetParam());
    SyncedFolder(from);
    SyncedFile(from + QStringLiteral("\\x.txt"), "x");
    SyncedFolder(from + QStringLiteral("\\B"));
    SyncedFile(from + QStringLiteral("\\B\\y.txt"), "y");
    OtherMoves(from, to, true);
    TakeLog();

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    EXPECT_EQ(Joined(Rows(QStringLiteral("select path, parent from vfs_sync_file order by path"))),
              Joined({to + QStringLiteral("\\B\\y.txt|") + engine_->RecordKey(to + QStringLiteral("\\B")),
                      to + QStringLiteral("\\x.txt|") + engine_->RecordKey(to)}));
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("PeltaSync::ResyncRemote(1) Start ") + to));
    EXPECT_TRUE(TakeFinalQueue().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, FolderMoveTest, ::testing::Values("\\Archive", "\\Docs"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

// Changes recorded here below the folder, a modification and a new file,
// have not gone up when the service's move comes: they go up at the new
// paths, and nothing comes back at the old one.
TEST_F(JournalReplayTest, ChangesNotSentBelowAMovedFolderGoUpUnderItsNewName)
{
    SyncedFolder(QStringLiteral("\\docs"));
    SyncedFile(QStringLiteral("\\docs\\x.txt"), "base");
    ModifyLocal(QStringLiteral("\\docs\\x.txt"), "changed here", 1700);
    AddLocal(QStringLiteral("\\docs\\new.txt"), "new here", 1800);
    OtherMoves(QStringLiteral("\\docs"), QStringLiteral("\\Archive"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\Archive\\x.txt")), "changed here");
    DriveWithRetries();
    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(ServiceContent(QStringLiteral("/Archive/x.txt")), "changed here");
    EXPECT_EQ(ServiceContent(QStringLiteral("/Archive/new.txt")), "new here");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/docs")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A move or deletion made here in a folder, not sent yet, when another
// computer's move of that folder comes: it follows the folder and goes up
// under the folder's new name, also when the service refuses it under the
// old names after the replay took the row along. Under the old names the
// move into the folder was refused, and the file lost here while the service
// kept it at its first name; a move out of it or a deletion in it came back
// here from the service.
struct NotSentInMovedFolderCase {
    const char* name;
    const char* from;
    const char* to;         // nullptr: deleted here
    const char* expected;   // where the file ends on both sides; nullptr: nowhere
    bool refusedLate;       // sent under the old names, refused after the replay
};

std::ostream& operator<<(std::ostream& out, const NotSentInMovedFolderCase& item)
{
    return out << item.name;
}

class NotSentInMovedFolderTest : public JournalReplayTest,
                                 public ::testing::WithParamInterface<NotSentInMovedFolderCase> {};

TEST_P(NotSentInMovedFolderTest, FollowsTheFolder)
{
    const NotSentInMovedFolderCase& item = GetParam();
    const QString from = QString::fromLatin1(item.from);
    SyncedFolder(QStringLiteral("\\A"));
    SyncedFolder(QStringLiteral("\\A\\A"));
    if (item.to != nullptr) {
        RenamedHere(from, QString::fromLatin1(item.to), "mine");
    } else {
        SyncedFile(from, "mine");
        Remove(from);
        ASSERT_TRUE(engine_->FileRemove(from));
    }
    PeltaRecSyncRequest sent;
    ASSERT_TRUE(engine_->GetNextRequest(sent));
    OtherMoves(QStringLiteral("\\A\\A"), QStringLiteral("\\A\\Docs"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    if (item.refusedLate)
        engine_->HandleJournalError(sent, QStringLiteral("parent of dest not exist"));
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    const QStringList mine = ServiceTree().filter(QStringLiteral("|mine"));
    if (item.expected == nullptr)
        EXPECT_EQ(Joined(mine), "");
    else
        EXPECT_EQ(Joined(mine), std::string(item.expected) + "|mine");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/A/A")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotSentInMovedFolderTest,
    ::testing::Values(
        NotSentInMovedFolderCase{"MovedIntoIt", "\\f.dat", "\\A\\A\\b.txt", "\\A\\Docs\\b.txt", false},
        NotSentInMovedFolderCase{"MovedIntoItRefusedLate", "\\f.dat", "\\A\\A\\b.txt", "\\A\\Docs\\b.txt",
                                 true},
        NotSentInMovedFolderCase{"MovedOutOfIt", "\\A\\A\\c.txt", "\\c.txt", "\\c.txt", false},
        NotSentInMovedFolderCase{"DeletedInIt", "\\A\\A\\d.txt", nullptr, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file moved here into a folder, its move taken in while the replay of
// another computer's move of that folder runs: the replay holds the local
// change lock while it moves the folder here, and the rename reads the new
// name only once it holds the lock too. It finds the name gone with the
// folder: the old name goes as a deletion and the rescan after the folder's
// move adds the file under the folder's new name. Read before the lock, the
// name looked still there, and the record moved under the folder's old name
// with a move the service refused, leaving the file there under its first
// name for good.
TEST_F(JournalReplayTest, AFileMoveTakenInWhileItsFolderMovesThereEndsUnderTheNewName)
{
    SyncedFolder(QStringLiteral("\\Old"));
    SyncedFile(QStringLiteral("\\a.txt"), "mine");
    Move(QStringLiteral("\\a.txt"), QStringLiteral("\\Old\\b.txt"));
    OtherMoves(QStringLiteral("\\Old"), QStringLiteral("\\Docs"), true);
    std::thread rename;
    {
        const LocalChangeLock replaying(flight_.LocalChanges());
        std::atomic<bool> started{false};
        rename = std::thread([&] {
            started = true;
            engine_->FileRename(QStringLiteral("\\a.txt"), QStringLiteral("\\Old\\b.txt"));
        });
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
        // The rename looks at the disk and then waits for the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    }
    rename.join();
    DriveWithRetries();
    ASSERT_GE(Replay(Position()), 0);
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/a.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/b.txt")), "mine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    EXPECT_EQ(Joined(OpenRequests()), "") << Joined(RowStates());
}

// A folder moved here out of a folder whose own move here has not reached
// the service yet (its registration failed and waits for its retry): the
// service has the inner folder under its old name only once the outer move
// is done, so the inner move waits for it. Sent first, it was refused as a
// move of nothing and the folder was added anew, leaving the service's
// folder, with what another computer wrote into it, under the old name.
TEST_F(JournalReplayTest, AFolderMovedOutOfAFolderWhoseMoveIsUnsentGoesAfterThatMove)
{
    SyncedFolder(QStringLiteral("\\Docs"));
    SyncedFolder(QStringLiteral("\\Docs\\Docs"));
    SyncedFile(QStringLiteral("\\Docs\\Docs\\n.md"), "mine");
    Move(QStringLiteral("\\Docs"), QStringLiteral("\\B"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Docs"), QStringLiteral("\\B")));
    Move(QStringLiteral("\\B\\Docs"), QStringLiteral("\\B\\B"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B\\Docs"), QStringLiteral("\\B\\B")));
    Fault failed = Fault::Http500();
    failed.processed = false;
    service_.Faults().SetNext("setSyncJournal", failed);

    Drive();
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(ServiceContent(QStringLiteral("/B/B/n.md")), "mine");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/B/Docs")));
    int adds = 0;
    for (const FakeJournalEntry& entry : service_.State().Journal(UserId))
        adds += entry.action == QLatin1String("add") ? 1 : 0;
    EXPECT_EQ(adds, 0) << "a move sent as an add";
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}


// A file moved here into a folder that another computer deleted before the
// move went up: the service refuses the move ("parent of dest not exist")
// with the file still under its old name there. The user's move stands: the
// file goes up under its new name (its folder made again there) and the old
// name goes. Only added anew, the file stayed on the service under both.
TEST_F(JournalReplayTest, AMoveIntoAFolderDeletedThereLeavesNoOldName)
{
    SyncedFolder(QStringLiteral("\\B"));
    RenamedHere(QStringLiteral("\\f.dat"), QStringLiteral("\\B\\notes.md"), "mine");
    OtherRecycles(QStringLiteral("\\B"), true);
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);

    DriveWithRetries();
    ASSERT_GE(Replay(), 0);
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/f.dat")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/B/notes.md")), "mine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A folder deleted here waits for the journal before it goes, and the pull it
// waits for brings another computer's move of the folder above it: the row
// follows the move, and the deletion goes under the new name, taking the
// files it knew there along. Sent under the old name it found nothing there,
// and the folder and its files stayed on the service under the new name.
TEST_F(JournalReplayTest, AFolderDeletionFollowsAMoveAboveItReplayedWhileItWaits)
{
    SyncedFolder(QStringLiteral("\\Docs"));
    SyncedFolder(QStringLiteral("\\Docs\\B"));
    SyncedFile(QStringLiteral("\\Docs\\B\\b.txt"), "known");
    Remove(QStringLiteral("\\Docs\\B"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\Docs\\B")));
    OtherMoves(QStringLiteral("\\Docs"), QStringLiteral("\\Old"), true);
    {
        JournalStandIn journal(flight_.Barrier(), [&] { EXPECT_EQ(Replay(), PeltaSync::JournalReplayed); });
        Drive();
        EXPECT_TRUE(journal.Pulled()) << "the deletion went without the journal replayed";
    }
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Old/B")));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Old/B/b.txt")));
    EXPECT_TRUE(LocalFolder(QStringLiteral("\\Old")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A folder's add that the service answers with "folder already exist" while
// the journal's answer, holding another computer's move of a folder below
// it, is on its way (the add queued again, as after a restart): nothing of
// this side's landed there, and the moved folder moves here as well. Taken
// for a landing, the add made the folder here look made after the move: it
// stayed under its old name, its files under both names here.
TEST_F(JournalReplayTest, AFolderAddTheServiceHadAlreadyLandsNothing)
{
    SyncedFolder(QStringLiteral("\\Docs"));
    SyncedFolder(QStringLiteral("\\Docs\\Old"));
    SyncedFile(QStringLiteral("\\Docs\\Old\\e.txt"), "mine");
    OtherMoves(QStringLiteral("\\Docs\\Old"), QStringLiteral("\\Docs\\Docs"), true);
    PeltaRecVfsSyncFile docs;
    docs.kind = XFSFolder;
    docs.path = QStringLiteral("\\Docs");
    ASSERT_TRUE(engine_->Db().RecGet(docs));
    ASSERT_TRUE(engine_->Db().AddSyncRequest(docs, XSYNCFolderAdd, false));
    notices_->onBusy = [&] {
        notices_->onBusy = nullptr;
        Drive();
    };
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\Docs\\Old")));
    EXPECT_EQ(LocalContent(QStringLiteral("\\Docs\\Docs\\e.txt")), "mine");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// Another computer edits a file and then moves its folder: the edit's fetch
// here finds nothing under the old name and leaves a download row, which the
// worker takes under that name while the move's replay takes it along to
// the new one. The check of the old name is refused; the row goes again
// under the new name, and neither the file changed here meanwhile (skipped
// by the rescan while the row was open) nor the service's content is lost.
// Ended under the old name, the row left the change here unsent and the two
// sides apart.
TEST_F(JournalReplayTest, ADownloadRefusedUnderAFoldersOldNameGoesAgainUnderTheNew)
{
    SyncedFolder(QStringLiteral("\\Old"));
    SyncedFile(QStringLiteral("\\Old\\c.bin"), "first");
    Commit(FakeObjType::File, FakeAction::Edit, QStringLiteral("\\Old\\c.bin"), "theirs");
    OtherMoves(QStringLiteral("\\Old"), QStringLiteral("\\Docs"), true);
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    const QStringList gets = RequestsFor(XSYNCFileGet);
    ASSERT_EQ(gets.size(), 1) << Joined(OpenRequests());
    PeltaRecSyncRequest taken = LoadRow(int(Number(QStringLiteral("select rowid from sync_request where action=") +
                                                   QString::number(XSYNCFileGet))));
    ASSERT_EQ(taken.path, QStringLiteral("\\Docs\\c.bin"));
    taken.path = QStringLiteral("\\Old\\c.bin");  // as taken before the replay took the row along
    // Found changed by the rescan after the move, while the row is open.
    MakeFile(QStringLiteral("\\Docs\\c.bin"), "mine", 3000);
    engine_->FileAdd(QStringLiteral("\\Docs\\c.bin"), 0, false, false);

    engine_->HandleJournalError(taken, QStringLiteral("file not found in metadata"));
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(ServiceTree().filter(QStringLiteral("|theirs")).size(), 1) << Joined(ServiceTree());
    EXPECT_EQ(ServiceTree().filter(QStringLiteral("|mine")).size(), 1) << Joined(ServiceTree());
}

// A folder made here, its add sent, when another computer moves the folder
// it is in: the service refuses the add under the old name, after the replay
// took the folder and its row to the new one. The refusal says nothing of the
// new name, and the folder goes up there instead of being given up as gone.
TEST_F(JournalReplayTest, AFolderAddRefusedUnderTheOldNamesGoesUpUnderTheNew)
{
    SyncedFolder(QStringLiteral("\\A"));
    MakeFolder(QStringLiteral("\\A\\B"));
    engine_->FileAdd(QStringLiteral("\\A\\B"), 0, false, false);
    PeltaRecSyncRequest sent;
    ASSERT_TRUE(engine_->GetNextRequest(sent));
    ASSERT_EQ(sent.path, QStringLiteral("\\A\\B"));
    OtherMoves(QStringLiteral("\\A"), QStringLiteral("\\C"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    engine_->HandleJournalError(sent, QStringLiteral("parent not exist"));
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_TRUE(ServiceItem(QStringLiteral("/C/B")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A folder moved here into another folder, its move not sent yet, when
// another computer removes that folder: the replay removes it here with the
// unchanged content moved into it, and the service refuses the move for its
// missing destination. The move ends instead of going again for ever, and
// the folder comes back here under the name the service still has.
TEST_F(JournalReplayTest, AFolderMoveIntoAFolderRemovedThereEndsAndTheFolderComesBack)
{
    SyncedFolder(QStringLiteral("\\A"));
    SyncedFile(QStringLiteral("\\A\\notes.md"), "notes");
    SyncedFolder(QStringLiteral("\\B"));
    ASSERT_TRUE(QDir().rename(Local(QStringLiteral("\\A")), Local(QStringLiteral("\\B\\A"))));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\A"), QStringLiteral("\\B\\A")));
    PeltaRecSyncRequest sent;
    ASSERT_TRUE(engine_->GetNextRequest(sent));
    ASSERT_EQ(sent.path, QStringLiteral("\\B\\A"));
    OtherRecycles(QStringLiteral("\\B"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    engine_->HandleJournalError(sent, QStringLiteral("parent of dest not exist"));
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(LocalContent(QStringLiteral("\\A\\notes.md")), "notes");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
}

// A folder made here whose add landed on the service, its commit's answer
// lost, when another computer moves it: the add goes again under the
// folder's new name, where the service has the folder already, and nothing
// makes it anew under the old name - neither when the add's retry waits for
// the replay nor when it is taken up while the journal thread is about to
// replay the move. So also when that commit never landed and the folder
// went up another way (made at once for a file in it): the key the row
// holds was registered under the old name, where its commit would make the
// folder anew; once the row follows the folder it registers again.
struct LostFolderAddCase {
    const char* name;
    bool retriedDuringThePull;
    bool commitLanded;
};

std::ostream& operator<<(std::ostream& out, const LostFolderAddCase& item)
{
    return out << item.name;
}

class LostFolderAddTest : public JournalReplayTest, public ::testing::WithParamInterface<LostFolderAddCase> {
protected:
    // Adds of the service's folder at path, in the order of its journal.
    int AddsOf(const QString& path)
    {
        int adds = 0;
        for (const FakeJournalEntry& entry : service_.State().Journal(UserId))
            adds += entry.action == QLatin1String("add") && entry.path == path ? 1 : 0;
        return adds;
    }
};

TEST_P(LostFolderAddTest, FollowsTheFolderMovedThere)
{
    const bool retriedDuringThePull = GetParam().retriedDuringThePull;
    SyncedFolder(QStringLiteral("\\A"));
    MakeFolder(QStringLiteral("\\A\\A"));
    engine_->FileAdd(QStringLiteral("\\A\\A"), 0, false, false);
    Fault lost = Fault::DropBeforeReply();
    lost.processed = GetParam().commitLanded;
    service_.Faults().SetNext("commitSyncJournal", lost);
    Drive();
    if (!GetParam().commitLanded)
        ASSERT_TRUE(engine_->SyncObjectNow(QStringLiteral("\\A\\A"), XSYNCFolderAdd));
    ASSERT_TRUE(ServiceItem(QStringLiteral("/A/A")));
    PeltaRecSyncRequest taken = LoadRow(1);
    ASSERT_FALSE(taken.sync_journal_key.isEmpty());
    OtherMoves(QStringLiteral("\\A\\A"), QStringLiteral("\\A\\Docs"), true);

    if (retriedDuringThePull) {
        // This thread stands for the journal thread; the retry runs on a
        // thread of its own and is to wait for the pull that replays the move.
        const JournalBarrier::Puller journalThread(flight_.Barrier());
        const int asked = JournalRequestCount.load();
        std::thread retry([&] {
            RequestSteps steps(*engine_);
            RequestSteps::Tally tally;
            steps.Drive(taken, tally);
        });
        WaitUntil([&] { return JournalRequestCount.load() > asked; });
        {
            JournalBarrier::Pull pull(flight_.Barrier());
            ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
            pull.Answered();
        }
        retry.join();
    } else {
        ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    }
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/A/A")));
    EXPECT_EQ(AddsOf(QStringLiteral("/A/A")), 1) << "made anew under the old name";
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(OpenRequests()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostFolderAddTest,
    ::testing::Values(LostFolderAddCase{"RetriedAfterTheReplay", false, true},
                      LostFolderAddCase{"RetriedDuringThePull", true, true},
                      LostFolderAddCase{"NeverLandedRetriedAfterTheReplay", false, false},
                      LostFolderAddCase{"NeverLandedRetriedDuringThePull", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Changes made here below the folder whose events are still queued when the
// service's move comes - a new file and a modification - name the old paths,
// where nothing is left when they are taken in. The replay finds them at the
// new paths, and they go up from there.
TEST_F(JournalReplayTest, ChangesWhoseEventsAreStillQueuedGoUpUnderTheMovedFolder)
{
    SyncedFolder(QStringLiteral("\\docs"));
    SyncedFile(QStringLiteral("\\docs\\x.txt"), "base");
    MakeFile(QStringLiteral("\\docs\\x.txt"), "changed here", 1700);
    MakeFile(QStringLiteral("\\docs\\new.txt"), "new here", 1800);
    OtherMoves(QStringLiteral("\\docs"), QStringLiteral("\\Archive"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ASSERT_EQ(LocalContent(QStringLiteral("\\Archive\\new.txt")), "new here");
    // The queued events are taken in late, under the names they were seen by.
    engine_->FileModify(QStringLiteral("\\docs\\x.txt"));
    engine_->FileAdd(QStringLiteral("\\docs\\new.txt"), 1, false, false);
    DriveWithRetries();

    EXPECT_EQ(Joined(OpenRequests()), "");
    EXPECT_EQ(ServiceContent(QStringLiteral("/Archive/x.txt")), "changed here");
    EXPECT_EQ(ServiceContent(QStringLiteral("/Archive/new.txt")), "new here");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/docs")));
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\docs")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
}

TEST_F(JournalReplayTest, AFolderMoveOntoAFolderHereKeepsTheSource)
{
    SyncedFolder(QStringLiteral("\\A"));
    SyncedFile(QStringLiteral("\\A\\x.txt"), "x");
    MakeFolder(QStringLiteral("\\C"));
    MakeFile(QStringLiteral("\\C\\mine.txt"), "mine", 1800);
    OtherMoves(QStringLiteral("\\A"), QStringLiteral("\\C"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(LocalContent(QStringLiteral("\\A\\x.txt")), "x");
    EXPECT_EQ(LocalContent(QStringLiteral("\\C\\mine.txt")), "mine");
    EXPECT_NE(FileRecord(QStringLiteral("\\A\\x.txt")), "");
}

// Another computer's folder moved away from a name where this side then made
// a folder of its own, which went up while the journal's answer (from before)
// was being replayed: the move was about the earlier folder. The folder made
// here stays with its file, and the moved one arrives under its new name.
// Moved along, this side's file replaced the service's file there.
TEST_F(JournalReplayTest, AFolderMadeHereUnderANameAFolderMovedAwayFromStays)
{
    OtherAddsFile(QStringLiteral("\\first.txt"), "first");
    OtherAddsFolder(QStringLiteral("\\A"));
    OtherAddsFile(QStringLiteral("\\A\\c.bin"), "theirs");
    OtherMoves(QStringLiteral("\\A"), QStringLiteral("\\B"), true);
    OtherMoves(QStringLiteral("\\B"), QStringLiteral("\\Old"), true);
    MakeFolder(QStringLiteral("\\B"));
    MakeFile(QStringLiteral("\\B\\c.bin"), "mine", 1800);
    engine_->FileAdd(QStringLiteral("\\B"), 0, false, false);
    engine_->FileAdd(QStringLiteral("\\B\\c.bin"), 1, false, false);

    int replayed = 0;
    ASSERT_TRUE(ReplayHoldingADownload([&] { Drive(); }, replayed));
    ASSERT_EQ(replayed, PeltaSync::JournalReplayed);
    ASSERT_TRUE(ServiceItem(QStringLiteral("/B/c.bin")));
    EXPECT_EQ(LocalContent(QStringLiteral("\\B\\c.bin")), "mine");

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_EQ(LocalContent(QStringLiteral("\\B\\c.bin")), "mine");
    EXPECT_EQ(LocalContent(QStringLiteral("\\Old\\c.bin")), "theirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    EXPECT_EQ(Joined(OpenRequests()), "");
}

// A folder added there and then moved: whether the move is read with the
// add (the agent was away) or after it (and the entries are read again, as
// a stopped replay does from its last position), the folder is not made
// again here under its old name.
class FolderAddedThenMovedTest : public JournalReplayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderAddedThenMovedTest, LeavesNoFolderUnderTheOldName)
{
    const bool addReadBeforeTheMove = GetParam();
    OtherAddsFolder(QStringLiteral("\\Old"));
    OtherAddsFile(QStringLiteral("\\Old\\x.txt"), "x");
    if (addReadBeforeTheMove) {
        ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
        ASSERT_EQ(LocalContent(QStringLiteral("\\Old\\x.txt")), "x");
    }
    OtherMoves(QStringLiteral("\\Old"), QStringLiteral("\\B"), true);
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    ASSERT_EQ(LocalContent(QStringLiteral("\\B\\x.txt")), "x");

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_FALSE(LocalFolder(QStringLiteral("\\Old")));
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    EXPECT_EQ(Joined(OpenRequests()), "");
}

INSTANTIATE_TEST_SUITE_P(Reads, FolderAddedThenMovedTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AddReadBeforeTheMove" : "AllReadAfterTheMove");
                         });

// The rows move before the content arrives: the rescan queued for the
// folder restores what is missing instead of deleting it.
TEST_F(JournalReplayTest, AFolderMovedWhileMissingHereQueuesARescanThatRestores)
{
    SyncedFolder(QStringLiteral("\\A"));
    SyncedFile(QStringLiteral("\\A\\x.txt"), "x");
    Remove(QStringLiteral("\\A"));
    OtherMoves(QStringLiteral("\\A"), QStringLiteral("\\C"), true);
    evtFSFinalQueue.Reset();

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    EXPECT_EQ(Joined(Rows(QStringLiteral("select path from vfs_sync_folder union all "
                                         "select path from vfs_sync_file order by path"))),
              "\\C\n\\C\\x.txt");
    EXPECT_TRUE(LocalFolder(QStringLiteral("\\C")));
    const std::vector<PeltaFSQueue> items = TakeFinalQueue();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, XMOResyncLocalNoRemoval);
    EXPECT_EQ(items[0].path, QStringLiteral("\\C"));
    EXPECT_EQ(evtFSFinalQueue.Wait(0), Event::WaitResult::Signalled);

    // The rescan the item asks for removes nothing; the walk of the moved
    // folder has brought its file back.
    engine_->ResyncLocal(items[0].path, true, false);
    EXPECT_EQ(Joined(RequestsFor(XSYNCFileDel)) + Joined(RequestsFor(XSYNCFolderDel)), "");
    EXPECT_EQ(LocalContent(QStringLiteral("\\C\\x.txt")), "x");
}

// Another computer moved an item into a folder and then moved or recycled
// that folder, all read in one pull: the folder is passed when its own
// entry is replayed (gone there already), and the item's move makes it here
// so that the later entry takes it along. The end matches the service -
// nothing stays here under the old name, no folder is left here that the
// service no longer has - also when the entries are read again from an
// older position.
struct MovedIntoFolderGoneLaterCase {
    const char* name;
    bool folder;     // a folder with a file moved, else a file
    bool deeper;     // into a new folder inside a folder both sides had, else into a new folder
    bool recycled;   // the outer folder recycled later, else moved
};

std::ostream& operator<<(std::ostream& out, const MovedIntoFolderGoneLaterCase& item)
{
    return out << item.name;
}

class MovedIntoFolderGoneLaterTest : public JournalReplayTest,
                                     public ::testing::WithParamInterface<MovedIntoFolderGoneLaterCase> {};

TEST_P(MovedIntoFolderGoneLaterTest, EndsAsTheServiceHasIt)
{
    const MovedIntoFolderGoneLaterCase& item = GetParam();
    const QString outer = QStringLiteral("\\A");
    if (item.deeper)
        SyncedFolder(outer);
    const QString into = item.deeper ? outer + QStringLiteral("\\x") : outer;
    QString moved = QStringLiteral("\\c.txt");
    if (item.folder) {
        moved = QStringLiteral("\\C");
        SyncedFolder(moved);
        SyncedFile(moved + QStringLiteral("\\c.txt"), "c");
    } else {
        SyncedFile(moved, "c");
    }
    OtherAddsFolder(into);
    OtherMoves(moved, into + moved, item.folder);
    if (item.recycled)
        OtherRecycles(outer, true);
    else
        OtherMoves(outer, QStringLiteral("\\B"), true);

    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));

    // Read again from the start, as after a position kept from before.
    ASSERT_EQ(Replay(), PeltaSync::JournalReplayed);
    DriveWithRetries();
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(StoredTree()), Joined(ServiceVersions()));
    EXPECT_EQ(Joined(OpenRequests()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovedIntoFolderGoneLaterTest,
    ::testing::Values(MovedIntoFolderGoneLaterCase{"FileIntoAFolderMovedLater", false, false, false},
                      MovedIntoFolderGoneLaterCase{"FileIntoAFolderRecycledLater", false, false, true},
                      MovedIntoFolderGoneLaterCase{"FolderIntoAFolderMovedLater", true, false, false},
                      MovedIntoFolderGoneLaterCase{"FolderIntoAFolderRecycledLater", true, false, true},
                      MovedIntoFolderGoneLaterCase{"FolderDeeperIntoAFolderMovedLater", true, true, false},
                      MovedIntoFolderGoneLaterCase{"FolderDeeperIntoAFolderRecycledLater", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder made here with a file in it gets two add rows (its own, and one
// more queued for the file's parent). The first lands; then another
// computer moves the folder, or the folder it is in, before the replay of
// that move comes here. The second add is not sent under the old name,
// where it would make an empty folder the service keeps for good (the
// folder itself, or the one above when that was made here too): it waits
// for the replay, which takes it to the folder's new name.
struct SecondFolderAddCase {
    const char* name;
    bool aboveMadeHere;  // the folder above was made here too (\A with \A\x), else both sides had it
    const char* from;    // what the other computer moves
    const char* to;
};

std::ostream& operator<<(std::ostream& out, const SecondFolderAddCase& item)
{
    return out << item.name;
}

class SecondFolderAddTest : public JournalReplayTest, public ::testing::WithParamInterface<SecondFolderAddCase> {};

TEST_P(SecondFolderAddTest, FollowsTheFolderMovedThere)
{
    const SecondFolderAddCase& item = GetParam();
    const QString from = QString::fromLatin1(item.from);
    const QString to = QString::fromLatin1(item.to);
    if (item.aboveMadeHere)
        MakeFolder(QStringLiteral("\\A"));
    else
        SyncedFolder(QStringLiteral("\\A"));
    MakeFolder(QStringLiteral("\\A\\x"));
    AddLocal(QStringLiteral("\\A\\x\\f.txt"), "f", 1000);
    // The first add of the folder moved there lands.
    for (;;) {
        ASSERT_GT(OpenRequests().size(), 0);
        Drive(1);
        if (ServiceItem(TreeListing::ServicePathOf(from)))
            break;
    }
    ASSERT_GE(Replay(), 0);
    OtherMoves(from, to, true);
    const QString file = QStringLiteral("\\A\\x\\f.txt");
    const QString moved = to + file.mid(from.size());

    {
        JournalStandIn journal(flight_.Barrier(), [&] { EXPECT_GE(Replay(Position()), 0); });
        Drive();
    }
    DriveWithRetries();
    ASSERT_GE(Replay(Position()), 0);
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(TreeListing::ServicePathOf(from)));
    EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(moved)), "f");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(Joined(OpenRequests()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SecondFolderAddTest,
    ::testing::Values(SecondFolderAddCase{"TheFolder", false, "\\A\\x", "\\A\\y"},
                      SecondFolderAddCase{"TheFolderAbove", false, "\\A", "\\B"},
                      SecondFolderAddCase{"TheFolderAboveMadeHereToo", true, "\\A", "\\B"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Replies the fake never gives ------------------------------------------------------------

QString Entry(const char* commitTime, const char* objType, const char* action, const QString& commitDesc,
              const QString& reqDesc = QStringLiteral("{\"local_mtime\":\"2000\",\"size\":\"4\"}"))
{
    return QStringLiteral("{\"agent_key\":\"another-agent\",\"commit_time\":\"%1\",\"obj_type\":\"%2\","
                          "\"action\":\"%3\",\"commit_desc\":%4,\"req_desc\":%5}")
        .arg(QString::fromLatin1(commitTime), QString::fromLatin1(objType), QString::fromLatin1(action),
             commitDesc, reqDesc);
}

QString Desc(const QString& servicePath)
{
    return QStringLiteral("{\"status\":\"1\",\"version\":\"3\",\"my_base64_full_path_name\":\"%1\"}")
        .arg(Base64UrlEncodeText(servicePath));
}

// A path sent as bytes, which need not be UTF-8.
QString DescBytes(const QByteArray& servicePath)
{
    return QStringLiteral("{\"status\":\"1\",\"version\":\"3\",\"my_base64_full_path_name\":\"%1\"}")
        .arg(QString::fromLatin1(Base64UrlEncode(servicePath)));
}

QString Reply(const QStringList& entries, const char* count = nullptr)
{
    const QString counted = count ? QString::fromLatin1(count) : QString::number(entries.size());
    return QStringLiteral("{\"status\":\"1\",\"commit_journal_count\":\"%1\",\"commit_journal\":[%2]}")
        .arg(counted, entries.join(QLatin1Char(',')));
}

struct BadReplyCase {
    const char* name;
    QString body;
    int result;
    const char* position;  // "(unset)": none stored
    const char* logged;
    QStringList made;      // folders the replay made
};

void PrintTo(const BadReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadReplyTest : public JournalReplayTest, public ::testing::WithParamInterface<BadReplyCase> {};

// Each gets a log line and nothing here is lost. A reply that fails as a
// whole keeps the position; an entry that cannot be read or applied here,
// read again, would be no better: it is skipped and the position passes it.
TEST_P(BadReplyTest, NothingIsLostAndOnlyAFailedReplyKeepsThePosition)
{
    SyncedFile(QStringLiteral("\\keep.txt"), "keep");
    const std::string record = FileRecord(QStringLiteral("\\keep.txt"));
    ScriptedService scripted;
    scripted.Push(GetParam().body.toUtf8());
    ServiceUrl = scripted.BaseUrl();
    TakeLog();

    EXPECT_EQ(Replay(), GetParam().result);
    EXPECT_EQ(Position(), QString::fromLatin1(GetParam().position));
    EXPECT_TRUE(TakeLog().contains(QString::fromUtf8(GetParam().logged))) << GetParam().logged;
    EXPECT_EQ(LocalContent(QStringLiteral("\\keep.txt")), "keep");
    EXPECT_EQ(FileRecord(QStringLiteral("\\keep.txt")), record);
    QStringList made;
    for (const QString& line : LocalTree()) {
        if (line.endsWith(QLatin1Char('\\')))
            made << line.chopped(1);
    }
    EXPECT_EQ(Joined(made), Joined(GetParam().made));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(SyncRoot()).path() + QStringLiteral("/outside")));
    EXPECT_FALSE(QFileInfo::exists(engine_->CacheDir() + QStringLiteral("/x")));
}

const QString kFolderA = Entry("1000.001", "folder", "add", Desc(QStringLiteral("/A")));
const QString kFolderB = Entry("1000.003", "folder", "add", Desc(QStringLiteral("/B")));

INSTANTIATE_TEST_SUITE_P(
    Replies, BadReplyTest,
    ::testing::Values(
        BadReplyCase{"NotJson", QStringLiteral("<html>busy</html>"), PeltaSync::JournalExchangeFailed, "(unset)",
                     "getSyncJournal failed", {}},
        BadReplyCase{"Truncated", Reply({kFolderA, kFolderB}).left(120), PeltaSync::JournalExchangeFailed,
                     "(unset)", "getSyncJournal failed", {}},
        BadReplyCase{"JournalNotAnArray",
                     QStringLiteral("{\"status\":\"1\",\"commit_journal_count\":\"1\",\"commit_journal\":{}}"),
                     PeltaSync::JournalExchangeFailed, "(unset)", "reply without its commit_journal array", {}},
        BadReplyCase{"JournalMissing", QStringLiteral("{\"status\":\"1\",\"commit_journal_count\":\"2\"}"),
                     PeltaSync::JournalExchangeFailed, "(unset)", "reply without its commit_journal array", {}},
        BadReplyCase{"NegativeCount", Reply({kFolderA}, "-1"), PeltaSync::JournalExchangeFailed, "(unset)",
                     "negative commit_journal_count", {}},
        BadReplyCase{"CountNotANumber", Reply({kFolderA}, "many"), PeltaSync::JournalReplayed, "1000.002",
                     "commit_journal_count is not an integer", {QStringLiteral("\\A")}},
        BadReplyCase{"DescriptionOfTheWrongType",
                     Reply({kFolderA, Entry("1000.002", "folder", "add", QStringLiteral("7")), kFolderB}),
                     PeltaSync::JournalReplayed, "1000.004", "entry not readable (no commit_desc object), skipped:1000.002",
                     {QStringLiteral("\\A"), QStringLiteral("\\B")}},
        BadReplyCase{"EntryNotAnObject", Reply({QStringLiteral("\"text\""), kFolderB}), PeltaSync::JournalReplayed,
                     "1000.004", "entry not readable (not an object)", {QStringLiteral("\\B")}},
        BadReplyCase{"FileWithoutRequestDescription",
                     Reply({kFolderA, Entry("1000.002", "file", "add", Desc(QStringLiteral("/f.txt")),
                                            QStringLiteral("{}"))}),
                     PeltaSync::JournalReplayed, "1000.003", "entry not readable (no req_desc",
                     {QStringLiteral("\\A")}},
        BadReplyCase{"PathNotBase64",
                     Reply({Entry("1000.001", "folder", "add",
                                  QStringLiteral("{\"status\":\"1\",\"my_base64_full_path_name\":\"%%%\"}")),
                            kFolderB}),
                     PeltaSync::JournalReplayed, "1000.004", "missing or not Base64url", {QStringLiteral("\\B")}},
        // Nothing of these could ever exist here: they are passed.
        BadReplyCase{"PathsOutsideTheFolder",
                     Reply({Entry("1000.001", "folder", "add", Desc(QStringLiteral("/../outside"))),
                            Entry("1000.002", "file", "recycle", Desc(QStringLiteral("/a/../../keep.txt"))),
                            Entry("1000.003", "folder", "add", Desc(QStringLiteral("/.tessaron.cache/x")))}),
                     PeltaSync::JournalReplayed, "1000.004", "refused", {}},
        // A path with a zero byte is not the path before it, nor is one
        // whose bytes are not UTF-8 the path with those bytes replaced.
        BadReplyCase{"RecycleOfAPathWithAZeroByte",
                     Reply({Entry("1000.001", "file", "recycle",
                                  DescBytes(QByteArray("/keep.txt\0.not-this-one", 23)))}),
                     PeltaSync::JournalReplayed, "1000.002", "refused:/keep.txt?.not-this-one:NUL in name", {}},
        BadReplyCase{"PathNotUtf8",
                     Reply({Entry("1000.001", "folder", "add", DescBytes("/bad\xED\xB3\xBFutf")), kFolderB}),
                     PeltaSync::JournalReplayed, "1000.004",
                     "refused:/bad\\xED\\xB3\\xBFutf:name is not valid UTF-8", {QStringLiteral("\\B")}},
        // Nor could a move with a side outside: it is passed as well, its
        // source kept here.
        BadReplyCase{"MoveToAPathOutside",
                     Reply({kFolderA,
                            Entry("1000.002", "file", "move",
                                  QStringLiteral("{\"status\":\"1\",\"version\":\"2\","
                                                 "\"my_base64_orig_full_path_name\":\"%1\","
                                                 "\"my_base64_dest_full_path_name\":\"%2\"}")
                                      .arg(Base64UrlEncodeText(QStringLiteral("/keep.txt")),
                                           Base64UrlEncodeText(QStringLiteral("/../outside"))))}),
                     PeltaSync::JournalReplayed, "1000.003", "refused", {QStringLiteral("\\A")}},
        BadReplyCase{"UnknownKind",
                     Reply({kFolderA, Entry("1000.002", "file", "restore", Desc(QStringLiteral("/keep.txt"))),
                            kFolderB}),
                     PeltaSync::JournalReplayed, "1000.004", "entry not readable (unknown kind)",
                     {QStringLiteral("\\A"), QStringLiteral("\\B")}},
        BadReplyCase{"FailedCommitIsPassed",
                     Reply({kFolderA, Entry("1000.002", "file", "recycle",
                                            QStringLiteral("{\"status\":\"0\",\"my_base64_full_path_name\":\"%1\"}")
                                                .arg(Base64UrlEncodeText(QStringLiteral("/keep.txt"))))}),
                     PeltaSync::JournalReplayed, "1000.003", "last_sync_time=1000.003", {QStringLiteral("\\A")}}),
    [](const ::testing::TestParamInfo<BadReplyCase>& info) { return info.param.name; });

}  // namespace
