// The test of the engine's own changes: while its operation runs every
// change on the marked path is its own; under the settle mark only while the
// disk still agrees with the store's record, or when a report that an item is
// there finds nothing there any more; without a mark never.

#include "sync/rules/SelfChange.h"

#include "bench/support/PreparedStatementCount.h"
#include "foundation/PeltaRequestObject.h"
#include "sync/monitor/InotifyWatcher.h"
#include "sync/rules/PendingLocalMoves.h"
#include "sync/threads/EventMerger.h"
#include "tests/sync/FolderEvents.h"
#include "tests/sync/SyncFixture.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

class SelfChangeTest : public SyncFixture {
protected:
    // The item at path as the engine records it.
    void Record(const QString& path) { engine_->FileAdd(path, 0, false, false); }

    bool IsOwn(const QString& path, SelfChange::Seen seen)
    {
        return SelfChange::IsOwn(*status_, engine_->Db(), engine_->SyncFolder(), path, seen);
    }
    // The items of kCases, recorded and then changed as each says.
    void MakeCases();
};

struct Case {
    const char* path;
    // Under the settle mark: a report that an item is there (created, moved
    // in, written) is the engine's own; a report that it went is.
    bool thereOwn;
    bool goneOwn;
};

// What each path holds after the setup below, and whether a report there
// under the settle mark is the engine's own.
const Case kCases[] = {
    {"\\same.txt", true, true},      // as recorded
    {"\\gone.txt", true, true},      // neither there nor recorded: the engine's removal
    {"\\Folder", true, true},        // a recorded folder
    {"\\edited.txt", false, false},  // another content and time
    {"\\touched.txt", false, false}, // the same size, another time
    // Recorded, no longer there: a report that it went is the user's removal
    // (or rename); one that it is there (the engine's placing, judged late)
    // is no addition of the user's and must not cancel that removal.
    {"\\removed.txt", true, false},
    {"\\new.txt", false, false},     // there, not recorded
    {"\\kind", false, false},        // recorded as a folder, now a file
};

TEST_F(SelfChangeTest, AChangeIsTheEnginesOnlyWhileItsOperationRunsOrTheDiskAgreesWithTheStore)
{
    MakeCases();
    for (const Case& item : kCases) {
        const QString path = QString::fromLatin1(item.path);
        for (const SelfChange::Seen seen : {SelfChange::Seen::There, SelfChange::Seen::Gone}) {
            SCOPED_TRACE(std::string(item.path) + (seen == SelfChange::Seen::There ? " there" : " gone"));
            status_->FileMon(path, 0, false);
            EXPECT_FALSE(IsOwn(path, seen)) << "no mark";
            status_->FileMon(path, PeltaRequestObject::SelfChangeMark, false);
            EXPECT_TRUE(IsOwn(path, seen)) << "the operation runs";
            status_->FileMon(path, 1, true);
            EXPECT_EQ(IsOwn(path, seen), seen == SelfChange::Seen::There ? item.thereOwn : item.goneOwn)
                << "settling";
            // The test leaves the mark as it is.
            EXPECT_TRUE(status_->IsFileMonitored(path));
        }
    }
    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("FileMon:changed since the engine's own change, the user's:\\edited.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("FileMon:gone before its report was judged, not the user's addition:\\removed.txt")));
}

// Many paths at once: the records of all read in one statement, and a record
// the caller has just written itself taken as it says, without a read.
TEST_F(SelfChangeTest, ManyPathsAreComparedWithOneReadAndKnownRecordsNeedNone)
{
    MakeCases();
    QStringList paths;
    QSet<QString> differing;
    for (const Case& item : kCases) {
        paths << QString::fromLatin1(item.path);
        if (!item.goneOwn)
            differing.insert(paths.back());
    }
    long before = PreparedStatementCount::Now();
    EXPECT_EQ(SelfChange::DiskDiffers(engine_->Db(), engine_->SyncFolder(), paths), differing);
    EXPECT_EQ(PreparedStatementCount::Now() - before, 1);

    // Known: the touched file as it is now, the same file with another size.
    SelfChange::Recorded touched;
    touched.file = true;
    touched.stamp.size = 8;
    touched.stamp.mtime = 2000;
    SelfChange::Recorded same = touched;
    same.stamp.mtime = 1000;
    same.stamp.size = 9;
    differing.remove(QStringLiteral("\\touched.txt"));
    differing.insert(QStringLiteral("\\same.txt"));
    before = PreparedStatementCount::Now();
    EXPECT_EQ(SelfChange::DiskDiffers(engine_->Db(), engine_->SyncFolder(), {"\\touched.txt", "\\same.txt"},
                                      {{QStringLiteral("\\touched.txt"), touched}, {QStringLiteral("\\same.txt"), same}}),
              (QSet<QString>{QStringLiteral("\\same.txt")}));
    EXPECT_EQ(PreparedStatementCount::Now() - before, 0);
}

// ---- A report judged after its item went ------------------------------------

// How the file came: there before the monitor watched, moved in from
// elsewhere (as a download places a file), or written here.
enum class Came { Before, MovedIn, Written };
// The engine's mark on the path when the monitor reads the kernel's reports.
enum class Mark { None, Running, Settling };

struct SequenceCase {
    const char* name;
    Came came;
    bool recorded;  // the store holds the file as it was put there
    Mark mark;
    bool edited;    // written again after it was put there
    bool removed;   // deleted right after
    std::vector<std::string> passedOn;  // what leaves the merging of the monitor's events
};

void PrintTo(const SequenceCase& value, std::ostream* out) { *out << value.name; }

class SelfChangeSequenceTest : public SelfChangeTest, public testing::WithParamInterface<SequenceCase> {
protected:
    // What the monitor reports of everything done since Watch, judged now
    // and merged as the merging thread merges a burst.
    std::vector<std::string> Reported();
    void Watch();

    std::unique_ptr<InotifyWatcher> watcher_;
};

void SelfChangeSequenceTest::Watch()
{
    InotifyWatcher::Options options;
    options.isOwnChange = [this](const QString& path, SelfChange::Seen seen) { return IsOwn(path, seen); };
    watcher_ = std::make_unique<InotifyWatcher>(SyncRoot(), std::move(options));
    ASSERT_TRUE(watcher_->Open());
}

std::vector<std::string> SelfChangeSequenceTest::Reported()
{
    while (watcher_->ReadOnce(SteadyClock::now())) {
    }
    watcher_->ReleaseExpired(SteadyClock::now() + std::chrono::hours(1));
    std::vector<PeltaFSQueue> out;
    std::mutex mutex;
    PendingLocalMoves moves(mutex);
    EventMerger merger(moves, [&](const PeltaFSQueue& event) { out.push_back(event); },
                       [](const QString&) { return false; });
    for (const PeltaFSQueue& event : watcher_->TakeReady())
        merger.Take(event);
    merger.FlushHeld();
    return Describe(out);
}

// The monitor reads late (under load): every report below is judged when
// the last change is already done. A report of the engine's placing judged
// after the user deleted the file must not turn into the user's addition,
// which the merging would cancel against the removal: the deletion of a
// file the store holds always leaves, and a file the user made and deleted
// again leaves nothing.
TEST_P(SelfChangeSequenceTest, WhatLeavesTheMonitorForAChangeJudgedLate)
{
    const SequenceCase& item = GetParam();
    const QString path = QStringLiteral("\\f.txt");
    const QString elsewhere = dir_.filePath(QStringLiteral("part"));
    if (item.came == Came::Before)
        MakeFile(path, "synced");
    Watch();
    if (item.came == Came::MovedIn) {
        ASSERT_TRUE(WriteFileBytes(elsewhere, "from the service"));
        ASSERT_EQ(std::rename(elsewhere.toUtf8().constData(), Local(path).toUtf8().constData()), 0);
    }
    if (item.came == Came::Written)
        MakeFile(path, "made here");
    if (item.recorded)
        Record(path);
    if (item.mark != Mark::None)
        status_->FileMon(path, PeltaRequestObject::SelfChangeMark, false);
    if (item.mark == Mark::Settling)
        status_->FileMon(path, 1, true);
    if (item.edited)
        MakeFile(path, "edited by the user");
    if (item.removed)
        Remove(path);
    EXPECT_EQ(Reported(), item.passedOn);
}

const SequenceCase kSequences[] = {
    // The engine's placing, settled: the user's deletion right after leaves.
    {"PlacedThenDeleted", Came::MovedIn, true, Mark::Settling, false, true, {"removed \\f.txt"}},
    {"PlacedEditedThenDeleted", Came::MovedIn, true, Mark::Settling, true, true, {"removed \\f.txt"}},
    {"PlacedAndKept", Came::MovedIn, true, Mark::Settling, false, false, {}},
    {"PlacedThenEdited", Came::MovedIn, true, Mark::Settling, true, false, {"added \\f.txt"}},
    // Deleted while the engine still writes: its own to the monitor, taken
    // in when the engine settles the path (DiskDiffers).
    {"PlacedThenDeletedWhileRunning", Came::MovedIn, true, Mark::Running, false, true, {}},
    // A file the store holds, deleted by the user.
    {"SyncedFileDeleted", Came::Before, true, Mark::None, false, true, {"removed \\f.txt"}},
    {"SyncedFileDeletedUnderTheSettleMark", Came::Before, true, Mark::Settling, false, true, {"removed \\f.txt"}},
    // The user's own new file, made and deleted again: nothing.
    {"NewFileMadeAndDeleted", Came::Written, false, Mark::None, false, true, {}},
    {"NewFileMadeAndDeletedUnderTheSettleMark", Came::Written, false, Mark::Settling, false, true, {}},
    {"NewFileMovedInAndDeleted", Came::MovedIn, false, Mark::None, false, true, {}},
    {"NewFileKept", Came::Written, false, Mark::None, false, false, {"added \\f.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, SelfChangeSequenceTest, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

void SelfChangeTest::MakeCases()
{
    for (const char* name : {"\\same.txt", "\\edited.txt", "\\touched.txt", "\\removed.txt"}) {
        MakeFile(QString::fromLatin1(name), "recorded", 1000);
        Record(QString::fromLatin1(name));
    }
    MakeFolder(QStringLiteral("\\Folder"));
    Record(QStringLiteral("\\Folder"));
    MakeFolder(QStringLiteral("\\kind"));
    Record(QStringLiteral("\\kind"));

    MakeFile(QStringLiteral("\\edited.txt"), "changed by the user", 2000);
    SetMtime(QStringLiteral("\\touched.txt"), 2000);
    Remove(QStringLiteral("\\removed.txt"));
    MakeFile(QStringLiteral("\\new.txt"), "new", 1000);
    Remove(QStringLiteral("\\kind"));
    MakeFile(QStringLiteral("\\kind"), "a file now", 1000);
}

}  // namespace
