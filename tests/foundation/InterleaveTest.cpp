// The named interleaving points: an observer sees each point with the thread
// that reached it, only while it is installed; a recorded order replays with
// the threads held back until it is their turn, and a wait that never ends in
// the recorded order is bounded and logged.

#include "foundation/Interleave.h"
#include "tests/support/PointRecorder.h"
#include "tests/support/PointReplay.h"
#include "tests/support/PointTrace.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <pthread.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs body on a thread of its own named name.
std::thread Named(const char* name, std::function<void()> body)
{
    return std::thread([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name);
        body();
    });
}

std::string Lines(const PointTrace& trace)
{
    std::string lines;
    for (const PointTrace::Entry& entry : trace.Entries())
        lines += PointTrace::Describe(entry) + "\n";
    return lines;
}

PointTrace Order(const std::vector<PointTrace::Entry>& entries)
{
    PointTrace trace;
    for (const PointTrace::Entry& entry : entries)
        trace.Add(entry);
    return trace;
}

TEST(InterleaveTest, AnObserverSeesThePointsAndThreadsOnlyWhileInstalled)
{
    Interleave::Point("before");
    int step = 7;
    PointTrace seen;
    {
        PointRecorder recorder([&] { return step; });
        Named("worker", [] { Interleave::Point("commit.sending"); }).join();
        step = 8;
        Interleave::Point("test.point");
        seen = recorder.Trace();
    }
    Interleave::Point("after");
    EXPECT_EQ(Lines(seen), "step 7 worker commit.sending\nstep 8 " + Interleave::ThreadName() + " test.point\n");
}

// Left to themselves the first thread reaches its point long before the
// second; the recorded order puts the second's first. Each notes what it did
// on the side of the point that shows the order: the second before its point,
// the first after.
TEST(InterleaveTest, ARecordedOrderHoldsAThreadBackUntilItsTurn)
{
    std::mutex mutex;
    std::vector<std::string> done;
    const auto note = [&](const char* what) {
        std::lock_guard lock(mutex);
        done.push_back(what);
    };
    PointReplay replay(Order({{"b", "second", -1}, {"a", "first", -1}, {"c", "second", -1}}));
    std::thread first = Named("first", [&] {
        Interleave::Point("a");
        note("a");
    });
    std::thread second = Named("second", [&] {
        std::this_thread::sleep_for(200ms);
        note("b");
        Interleave::Point("b");
        Interleave::Point("unrecorded");
        Interleave::Point("c");
    });
    first.join();
    second.join();
    EXPECT_EQ(done, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(replay.Summary(), "3 of 3 recorded points followed in order, 0 divergences");
}

TEST(InterleaveTest, AWaitForATurnThatNeverComesIsBoundedAndLogged)
{
    PointReplay::Options options;
    options.wait = 100ms;
    PointReplay replay(Order({{"never", "nobody", -1}, {"a", "first", -1}, {"b", "first", -1}}), options);
    const auto began = std::chrono::steady_clock::now();
    Named("first", [] {
        Interleave::Point("a");
        Interleave::Point("b");
    }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(replay.Summary(), "1 of 3 recorded points followed in order, 1 divergence");
    ASSERT_EQ(replay.Divergences().size(), 1u);
    EXPECT_EQ(replay.Divergences().front(),
              "#1 step -1 first a: waited 100 ms for #0 step -1 nobody never, went on");
}

// A thread never waits for a point of its own that it went past.
TEST(InterleaveTest, AThreadThatWentAnotherWayLeavesItsEarlierPointsOut)
{
    PointReplay::Options options;
    options.wait = 5s;
    PointReplay replay(Order({{"a", "first", -1}, {"b", "first", -1}}), options);
    const auto began = std::chrono::steady_clock::now();
    Named("first", [] { Interleave::Point("b"); }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(replay.Summary(), "1 of 2 recorded points followed in order, 1 divergence");
    EXPECT_EQ(replay.Divergences(),
              std::vector<std::string>{"#0 step -1 first a: left out, the thread reached #1 step -1 first b first"});
}

// A point of another step is not the recorded one.
TEST(InterleaveTest, StepsAreComparedWhereBothKnowOne)
{
    int step = 1;
    PointReplay::Options options;
    options.wait = 100ms;
    options.step = [&] { return step; };
    PointReplay replay(Order({{"a", "first", 2}}), options);
    Named("first", [] { Interleave::Point("a"); }).join();
    EXPECT_EQ(replay.Followed(), 0u);
    step = 2;
    Named("first", [] { Interleave::Point("a"); }).join();
    EXPECT_EQ(replay.Summary(), "1 of 1 recorded points followed in order, 0 divergences");
}

TEST(InterleaveTest, ATraceReadsBackAsSavedAndABadLineIsNamed)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("seed.points")).toStdString();
    const PointTrace saved = Order({{"journal.answered", "ResyncJournal", 3}, {"commit.sending", "QueueSub", -1}});
    ASSERT_TRUE(saved.Save(path));
    std::string error;
    const std::optional<PointTrace> read = PointTrace::Load(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(Lines(*read), Lines(saved));

    for (const char* bad : {"3 QueueSub commit.sending\n", "x\tQueueSub\tcommit.sending\n", "3\tQueueSub\t\n"}) {
        std::ofstream(path, std::ios::trunc) << "# comment\n" << bad;
        EXPECT_FALSE(PointTrace::Load(path, error)) << bad;
        EXPECT_NE(error.find(path + ":2: "), std::string::npos) << error;
    }
    EXPECT_FALSE(PointTrace::Load(dir.filePath(QStringLiteral("none")).toStdString(), error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
