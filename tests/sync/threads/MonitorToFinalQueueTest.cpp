// Real file operations in a temporary sync folder, watched by the directory
// monitor and merged by the sync-pre thread: what reaches the final queue.

#include "foundation/ProcessState.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/monitor/PeltaDirectoryMonitorThread.h"
#include "sync/threads/PeltaSyncPreThread.h"
#include "tests/support/WaitUntil.h"
#include "tests/sync/FolderEvents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using namespace std::chrono_literals;

// Passed to the sync-pre thread as its hold time, the span within which successive events may
// still be merged.
constexpr auto Hold = 200ms;
// The description that the last file written by PassedOn takes in the final queue; seeing it marks
// the end of what a case produced.
const char* const Sentinel = "added \\zz-sentinel";

struct RoadCase {
    const char* name;
    std::function<void(const TestFolder&)> before;
    std::function<void(const TestFolder&, const QString& outside)> change;
    std::vector<std::string> passedOn;  // empty: checked by the test itself
};

void PrintTo(const RoadCase& value, std::ostream* out) { *out << value.name; }

class MonitorToFinalQueueTest : public testing::TestWithParam<RoadCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        ASSERT_TRUE(QDir().mkpath(Root()));
        ASSERT_TRUE(QDir().mkpath(Outside()));
        // The queues are process-wide and outlive the fixture, so they are cleared both before and
        // after each test.
        ResetFolderEventQueues();
    }
    void TearDown() override
    {
        // The monitor, which produces the events, stops before the sync-pre thread that merges
        // them.
        if (monitor_)
            monitor_->StopAndJoin();
        if (syncPre_)
            syncPre_->StopAndJoin();
        ResetFolderEventQueues();
    }

    QString Root() const { return temp_.path() + QStringLiteral("/sync"); }
    // A sibling of the sync folder in the same temporary directory, so a rename from it moves a
    // finished tree into the watched folder.
    QString Outside() const { return temp_.path() + QStringLiteral("/outside"); }

    void Start()
    {
        const QString root = Root();
        syncPre_ = std::make_unique<PeltaSyncPreThread>(
            flight_, [root](const QString& path) { return root + QString(path).replace('\\', '/'); }, Hold);
        PeltaDirectoryMonitorThread::Options options;
        // The monitor lists the moves it sees in the same InFlight object that the sync-pre thread
        // merges with, so the merging can end the moves it turns into something else.
        options.movesSeen = &flight_.Moves();
        monitor_ = std::make_unique<PeltaDirectoryMonitorThread>(root, options);
        // The merging thread starts first, so it is already running when the monitor queues
        // anything.
        ASSERT_TRUE(syncPre_->Start());
        ASSERT_TRUE(monitor_->Start());
        // Changes made before the monitor watches the root could be missed, so Start returns only
        // once it reports the root as watched.
        ASSERT_TRUE(WaitUntil([&] { return monitor_->WatchedFolder() == root; }));
    }

    // Everything that reached the final queue before a last, unrelated file.
    std::vector<std::string> PassedOn()
    {
        // The sentinel is written after the case's change; once its addition arrives, everything
        // queued before it has passed the merging.
        folder_.Write("zz-sentinel");
        std::vector<std::string> passedOn;
        EXPECT_TRUE(WaitUntil([&] {
            // Each poll drains the final queue and appends to what came before, since a case's
            // events may arrive over several polls.
            for (const PeltaFSQueue& event : TakeAll(FSFinalQueue, csFSFinalQueue))
                passedOn.push_back(Describe(event));
            return !passedOn.empty() && passedOn.back() == Sentinel;
        }));
        // On a timeout the sentinel may be missing; the list is then returned as it stands, so the
        // comparison shows what did arrive.
        if (!passedOn.empty() && passedOn.back() == Sentinel)
            passedOn.pop_back();
        return passedOn;
    }

    QTemporaryDir temp_;
    // Declared after temp_, so temp_.path() is already valid here; it names the same folder as
    // Root().
    TestFolder folder_{temp_.path() + QStringLiteral("/sync")};
    InFlight flight_;
    std::unique_ptr<PeltaSyncPreThread> syncPre_;
    std::unique_ptr<PeltaDirectoryMonitorThread> monitor_;
};

TEST_P(MonitorToFinalQueueTest, ReachesTheFinalQueueMerged)
{
    const RoadCase& road = GetParam();
    // Runs before Start, so only the change made afterwards is expected in the final queue.
    if (road.before)
        road.before(folder_);
    Start();
    road.change(folder_, Outside());
    EXPECT_EQ(PassedOn(), road.passedOn);
}

const RoadCase roadCases[] = {
    {"CreateAndWriteSeveralTimes",
     nullptr,
     [](const TestFolder& f, const QString&) {
         f.Write("f", {"1"});
         f.Write("f", {"2", "3"});
         f.Write("f", {"4"});
     },
     {"added \\f"}},
    {"Rename",
     [](const TestFolder& f) { f.Write("a"); },
     [](const TestFolder& f, const QString&) { f.Rename("a", "b"); },
     {"move \\a -> \\b"}},
    {"RenameThenWrite",
     [](const TestFolder& f) { f.Write("a"); },
     [](const TestFolder& f, const QString&) {
         f.Rename("a", "b");
         f.Write("b", {"more"});
     },
     {"move \\a -> \\b"}},
    {"MoveAcrossFolders",
     [](const TestFolder& f) {
         f.MakeFolder("x");
         f.MakeFolder("y");
         f.Write("x/f");
     },
     [](const TestFolder& f, const QString&) { f.Rename("x/f", "y/f"); },
     {"move \\x\\f -> \\y\\f"}},
    {"Delete",
     [](const TestFolder& f) { f.Write("f"); },
     [](const TestFolder& f, const QString&) { f.Remove("f"); },
     {"removed \\f"}},
    {"CreateThenDelete",
     nullptr,
     [](const TestFolder& f, const QString&) {
         // A file made and removed within the hold merges to nothing.
         f.Write("f");
         f.Remove("f");
     },
     {}},
    {"DeleteThenCreateOtherName",
     [](const TestFolder& f) { f.Write("a"); },
     [](const TestFolder& f, const QString&) {
         // Two unrelated names stay a removal and an addition; a move comes only from a rename
         // that the kernel pairs.
         f.Remove("a");
         f.Write("b");
     },
     {"removed \\a", "added \\b"}},
    {"EditorSaveThroughBackupName",
     [](const TestFolder& f) { f.Write("report.txt"); },
     [](const TestFolder& f, const QString&) {
         // The temporary file is passed on as added and later removed, and the save itself as a
         // modification of report.txt; the backup name never appears.
         f.Write("report.tmp", {"new content"});
         f.Rename("report.txt", "report.bak");
         f.Rename("report.tmp", "report.txt");
         f.Remove("report.bak");
     },
     {"added \\report.tmp", "modified \\report.txt", "removed \\report.tmp"}},
    {"EditorSaveKeepingBackup",
     [](const TestFolder& f) { f.Write("notes"); },
     [](const TestFolder& f, const QString&) {
         f.Write("notes.tmp", {"new content"});
         // With the backup kept, notes~ is passed on last as an addition of its own.
         f.Rename("notes", "notes~");
         f.Rename("notes.tmp", "notes");
     },
     {"added \\notes.tmp", "modified \\notes", "removed \\notes.tmp", "added \\notes~"}},
    {"FolderReplacedByFile",
     [](const TestFolder& f) { f.MakeFolder("d"); },
     [](const TestFolder& f, const QString&) {
         // A folder removed and a file made under the same name come out as one modification of
         // \d.
         f.RemoveFolder("d");
         f.Write("d");
     },
     {"modified \\d"}},
    {"TreeMovedIn",
     nullptr,
     [](const TestFolder& f, const QString& outside) {
         const TestFolder out(outside);
         out.MakeFolder("tree");
         out.MakeFolder("tree/sub");
         out.Write("tree/sub/file");
         // The whole tree arrives in one rename, yet each item is passed on as an addition,
         // parents first.
         TestFolder::RenameAbsolute(out.Full("tree"), f.Full("tree"));
     },
     {"added \\tree", "added \\tree\\sub", "added \\tree\\sub\\file"}},
};

// Each case runs under the name given in its table entry.
INSTANTIATE_TEST_SUITE_P(Cases, MonitorToFinalQueueTest, testing::ValuesIn(roadCases),
                         [](const testing::TestParamInfo<RoadCase>& info) { return info.param.name; });

// Created and filled while the monitor takes up the new folder: each item
// reaches the final queue as one addition, parents first; a file closed
// after it was listed may follow as a modification.
TEST_F(MonitorToFinalQueueTest, FolderCreatedAndFilledAtOnce)
{
    Start();
    folder_.MakeFolder("d");
    folder_.Write("d/x", {"1", "2"});
    folder_.MakeFolder("d/e");
    folder_.Write("d/e/y");
    const std::vector<std::string> passedOn = PassedOn();
    std::multiset<std::string> added;
    for (const std::string& event : passedOn) {
        // rfind at position 0 tests for a prefix: each event must be either an addition or a
        // modification.
        if (event.rfind("added ", 0) == 0)
            added.insert(event);
        else
            EXPECT_EQ(event.rfind("modified ", 0), 0u) << event;
    }
    // A multiset, so an item added twice fails the comparison.
    EXPECT_EQ(added, (std::multiset<std::string>{"added \\d", "added \\d\\x", "added \\d\\e", "added \\d\\e\\y"}));
    const auto position = [&](const std::string& event) {
        // The index of the event in passedOn, or the list's size when the event is absent.
        return std::find(passedOn.begin(), passedOn.end(), event) - passedOn.begin();
    };
    // The folder's own addition comes before anything inside it.
    EXPECT_EQ(position("added \\d"), 0);
    EXPECT_LT(position("added \\d\\e"), position("added \\d\\e\\y"));
}

}  // namespace
