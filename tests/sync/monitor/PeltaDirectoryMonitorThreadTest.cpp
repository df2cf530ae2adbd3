/*
 * Tests the directory monitor thread against a real temporary folder. Each test starts the monitor
 * on the "sync" subfolder and changes files through TestFolder. It then drains the shared FS queue
 * and turns each event into text with Describe. SetUp empties the global folder-event queues, sets
 * LogMask to -1 and clears the log buffer, so a test sees only its own events and can search the
 * log for one message. Options let a test swap in its own watch-adding function and rescan period
 * to act out running out of watches.
 */
#include "sync/monitor/PeltaDirectoryMonitorThread.h"

#include "foundation/Constants.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "tests/support/WaitUntil.h"
#include "tests/sync/FolderEvents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>

namespace {

using namespace std::chrono_literals;

// Counts watch-limit reports and keeps the last in-use count. The fields are atomic because the
// test thread reads them while the monitor may be writing them.
class CountingNotice : public MonitorNotice {
public:
    void WatchLimitReached(int, int inUse) override
    {
        ++calls;
        lastInUse = inUse;
    }
    std::atomic<int> calls{0};
    std::atomic<int> lastInUse{0};
};

class PeltaDirectoryMonitorThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        ASSERT_TRUE(QDir().mkpath(Root()));
        ResetFolderEventQueues();
        LogMask = -1;
        // Drops messages logged before the test, so the later searches of the log can only match
        // this test's output.
        AppLog.TakeBuffer();
    }
    void TearDown() override
    {
        // The thread is stopped before the queues are reset, so it cannot push an event into the
        // next test's queues.
        if (monitor_)
            monitor_->StopAndJoin();
        ResetFolderEventQueues();
        LogMask = 0x3007;
    }

    QString Root() const { return temp_.path() + QStringLiteral("/sync"); }

    void Start(PeltaDirectoryMonitorThread::Options options = {})
    {
        monitor_ = std::make_unique<PeltaDirectoryMonitorThread>(Root(), std::move(options));
        ASSERT_TRUE(monitor_->Start());
        // Waiting until the watched folder is the root means the watch exists before the test
        // writes, so the first creation is not missed.
        ASSERT_TRUE(WaitUntil([&] { return monitor_->WatchedFolder() == Root(); }));
    }

    // Collects the FS queue until it holds the wanted event.
    bool WaitForQueued(const std::string& wanted)
    {
        // queued_ keeps what earlier calls drained, so after a match it holds every event seen so
        // far, in queue order.
        return WaitUntil([&] {
            for (const PeltaFSQueue& event : TakeAll(FSQueue, csFSQueue))
                queued_.push_back(Describe(event));
            return std::find(queued_.begin(), queued_.end(), wanted) != queued_.end();
        });
    }

    QTemporaryDir temp_;
    TestFolder folder_{temp_.path() + QStringLiteral("/sync")};
    std::unique_ptr<PeltaDirectoryMonitorThread> monitor_;
    std::vector<std::string> queued_;
};

TEST_F(PeltaDirectoryMonitorThreadTest, QueuesEachEventAndSignals)
{
    Start();
    // Two writes to the same new file give one creation and at least one modification.
    folder_.Write("f", {"a", "b"});
    ASSERT_TRUE(WaitForQueued("modified \\f"));
    // The two writes' reports may come in one read or in two: the creation
    // first, then one modification or more, nothing else.
    ASSERT_GE(queued_.size(), 2u);
    EXPECT_EQ(queued_.front(), "added \\f");
    const auto modified = [](const std::string& event) { return event == "modified \\f"; };
    EXPECT_TRUE(std::all_of(queued_.begin() + 1, queued_.end(), modified)) << testing::PrintToString(queued_);
    // Besides queuing, the monitor signals the queue's event so a consumer can wake up.
    EXPECT_TRUE(evtFSQueue.IsSignalled());
}

TEST_F(PeltaDirectoryMonitorThreadTest, LeavesOutWhatTheEngineMarked)
{
    Start();
    // Marking "\mine" with SelfChangeMark asks the monitor to drop its reports. The mark is
    // cleared with 0 afterwards so it cannot leak into later tests.
    RequestObject.FileMon(QStringLiteral("\\mine"), PeltaRequestObject::SelfChangeMark, false);
    folder_.Write("mine");
    folder_.Write("theirs");
    ASSERT_TRUE(WaitForQueued("modified \\theirs"));
    RequestObject.FileMon(QStringLiteral("\\mine"), 0, false);
    // The write's and the close's reports come in one read or, when the
    // monitor reads between them, in two: one modification or more.
    ASSERT_GE(queued_.size(), 2u);
    // With "\mine" marked, the queue holds only "\theirs" events: its creation first, then
    // modifications.
    EXPECT_EQ(queued_.front(), "added \\theirs") << testing::PrintToString(queued_);
    const auto modified = [](const std::string& event) { return event == "modified \\theirs"; };
    EXPECT_TRUE(std::all_of(queued_.begin() + 1, queued_.end(), modified)) << testing::PrintToString(queued_);
}

TEST_F(PeltaDirectoryMonitorThreadTest, StopsWithinASecond)
{
    Start();
    const auto before = std::chrono::steady_clock::now();
    monitor_->Terminate();
    monitor_->Join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(monitor_->Running());
    // After Join the monitor no longer runs and reports no watched folder.
    EXPECT_TRUE(monitor_->WatchedFolder().isEmpty());
}

// The new folder is taken up at once: nothing has to change in the old one.
TEST_F(PeltaDirectoryMonitorThreadTest, ResetConfigWatchesTheNewFolder)
{
    const QString other = temp_.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    Start();
    errno = 0;
    // The switch happens on the running thread, without restarting it.
    monitor_->ResetConfig(other, true);
    ASSERT_TRUE(WaitUntil([&] { return monitor_->WatchedFolder() == other; }));
    // Both folders are written after the switch: only the new one may show up in the queue.
    folder_.Write("old-folder");
    TestFolder(other).Write("new-folder");
    ASSERT_TRUE(WaitForQueued("modified \\new-folder"));
    // A write may be reported modified more than once; nothing of the old
    // folder is reported at all.
    ASSERT_FALSE(queued_.empty());
    EXPECT_EQ(queued_.front(), "added \\new-folder");
    for (const std::string& event : queued_)
        EXPECT_TRUE(event == "added \\new-folder" || event == "modified \\new-folder") << event;
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("ResetConfig:0")));
}

TEST_F(PeltaDirectoryMonitorThreadTest, EndsWhenTheSyncFolderGoes)
{
    Start();
    // Removing the sync folder itself makes the thread end on its own, with no Terminate call.
    folder_.RemoveFolder("");
    ASSERT_TRUE(WaitUntil([&] { return !monitor_->Running(); }));
    EXPECT_TRUE(
        AppLog.TakeBuffer().contains(QStringLiteral("Monitor: the sync folder was removed, moved or unmounted")));
}

TEST_F(PeltaDirectoryMonitorThreadTest, EndsWhenTheFolderCannotBeWatched)
{
    // The folder is never made, so watching it fails. Start() is not used because it would wait
    // for a watched folder that never appears.
    monitor_ = std::make_unique<PeltaDirectoryMonitorThread>(Root() + QStringLiteral("/missing"));
    ASSERT_TRUE(monitor_->Start());
    ASSERT_TRUE(WaitUntil([&] { return !monitor_->Running(); }));
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("the monitor ends")));
}

// Out of watches: the user is told once, and full rescans repeat while some
// folder has no watch; the monitor goes on reporting the rest.
TEST_F(PeltaDirectoryMonitorThreadTest, ShortWatchesRescanPeriodicallyAndTellTheUserOnce)
{
    folder_.MakeFolder("a");
    folder_.MakeFolder("b");
    auto notice = std::make_shared<CountingNotice>();
    PeltaDirectoryMonitorThread::Options options;
    options.notice = notice;
    // A 20 ms rescan period lets three rescans arrive quickly.
    options.shortWatchRescan = 20ms;
    // The real inotify_add_watch runs, but any descriptor above 2 is removed again and reported as
    // ENOSPC, as if the kernel limit were hit. With the root and folders a and b, two watches
    // succeed and the third fails, so two are in use.
    options.watcher.addWatch = [](int fd, const char* path, std::uint32_t mask) {
        const int wd = inotify_add_watch(fd, path, mask);
        if (wd > 2) {
            inotify_rm_watch(fd, wd);
            errno = ENOSPC;
            return -1;
        }
        return wd;
    };
    Start(std::move(options));
    int rescans = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const PeltaFSQueue& event : TakeAll(FSQueue, csFSQueue))
            rescans += event.status == XMOResyncLocal && event.path == QStringLiteral("\\") ? 1 : 0;
        return rescans >= 3;
    }));
    // At least three rescans, but the user is told exactly once.
    EXPECT_EQ(notice->calls.load(), 1);
    EXPECT_EQ(notice->lastInUse.load(), 2);
    EXPECT_TRUE(monitor_->Running());
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("Monitor: watch limit reached (limit ")));
}

}  // namespace
