// What is in flight in one engine, and the read of it in one hold.

#include "sync/engine/flight/InFlight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The view reads what each registry holds: a move away and its new name, a
// landing after a pull began and after a listing's mark, a fetch and the
// folder above it.
TEST(InFlightTest, AViewReadsEveryRegistryAsItIs)
{
    InFlight flight;
    flight.Moves().Seen(QStringLiteral("\\A"), QStringLiteral("\\B"));
    const LandedUploads::Pull pull = flight.Landed().BeginPull();
    const LandedUploads::Mark mark = flight.Landed().Now();
    flight.Landed().Landed(QStringLiteral("\\up.txt"), QStringLiteral("v2"));
    const IncomingFetches::Scope fetching(flight.Fetches(), QStringLiteral("\\F\\in.txt"));

    const InFlight::View now = flight.Look();
    EXPECT_TRUE(now.MovedAway(QStringLiteral("\\A\\f.txt")));
    EXPECT_FALSE(now.MovedAway(QStringLiteral("\\B\\f.txt")));
    EXPECT_TRUE(now.MovedHere(QStringLiteral("\\B\\f.txt"), QStringLiteral("\\")));
    EXPECT_FALSE(now.MovedHere(QStringLiteral("\\A\\f.txt"), QStringLiteral("\\")));
    EXPECT_EQ(now.LandedSince(QStringLiteral("\\up.txt"), pull), std::optional<QString>(QStringLiteral("v2")));
    EXPECT_EQ(now.LandedSince(QStringLiteral("\\other.txt"), pull), std::nullopt);
    EXPECT_TRUE(now.LandedAfter(QStringLiteral("\\up.txt"), mark));
    EXPECT_FALSE(now.LandedAfter(QStringLiteral("\\up.txt"), mark + 1));
    EXPECT_TRUE(now.Fetching(QStringLiteral("\\F\\in.txt")));
    EXPECT_FALSE(now.Fetching(QStringLiteral("\\F")));
    EXPECT_TRUE(now.FetchingBelow(QStringLiteral("\\F")));
    EXPECT_FALSE(now.FetchingBelow(QStringLiteral("\\F\\in.txt")));
}

// A folder move that landed after a pull began covers its new name and
// what lies below it, not a sibling whose name extends it; one that landed
// before the pull is in the pull's answer.
TEST(InFlightTest, AFolderMoveLandedCoversItsNewNameFromItsPullOn)
{
    InFlight flight;
    LandedUploads& landed = flight.Landed();
    const LandedUploads::Pull before = landed.BeginPull();
    landed.FolderLanded(QStringLiteral("\\Old"));
    const LandedUploads::Pull pull = landed.BeginPull();
    landed.FolderLanded(QStringLiteral("\\Docs"));

    EXPECT_TRUE(landed.FolderLandedOnto(QStringLiteral("\\Docs"), pull));
    EXPECT_TRUE(landed.FolderLandedOnto(QStringLiteral("\\Docs\\A"), pull));
    EXPECT_FALSE(landed.FolderLandedOnto(QStringLiteral("\\Docs2"), pull));
    EXPECT_FALSE(landed.FolderLandedOnto(QStringLiteral("\\"), pull));
    EXPECT_TRUE(landed.FolderLandedOnto(QStringLiteral("\\Old"), before));
    EXPECT_FALSE(landed.FolderLandedOnto(QStringLiteral("\\Old"), pull));
    EXPECT_FALSE(landed.FolderLandedOnto(QStringLiteral("\\Docs"), landed.BeginPull() + 1));
}

// A file kept over the service's file, its record given that file's
// version, counts for the pull under way and later ones until a pull begins
// after it; only its own path.
TEST(InFlightTest, AFileKeptOverTheServicesFileCountsFromItsPullOn)
{
    InFlight flight;
    LandedUploads& landed = flight.Landed();
    const LandedUploads::Pull before = landed.BeginPull();
    landed.KeptOverService(QStringLiteral("\\e.txt"));

    EXPECT_TRUE(landed.KeptOverServiceSince(QStringLiteral("\\e.txt"), before));
    EXPECT_FALSE(landed.KeptOverServiceSince(QStringLiteral("\\e.txt2"), before));
    EXPECT_FALSE(landed.Since(QStringLiteral("\\e.txt"), before)) << "no landing of this side's";
    const LandedUploads::Pull after = landed.BeginPull();
    EXPECT_FALSE(landed.KeptOverServiceSince(QStringLiteral("\\e.txt"), after));
}

// Nothing in flight changes while a view is held: a move seen, a landing
// and a fetch begun on another thread wait for the view to end.
TEST(InFlightTest, WritersWaitWhileAViewIsHeld)
{
    InFlight flight;
    std::atomic<int> written{0};
    std::optional<InFlight::View> now(flight.Look());
    std::thread writer([&] {
        flight.Moves().Seen(QStringLiteral("\\A"), QStringLiteral("\\B"));
        ++written;
        flight.Landed().Landed(QStringLiteral("\\up.txt"), QStringLiteral("v2"));
        ++written;
        const IncomingFetches::Scope fetching(flight.Fetches(), QStringLiteral("\\in.txt"));
        ++written;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(written.load(), 0);
    EXPECT_FALSE(now->MovedAway(QStringLiteral("\\A")));
    now.reset();
    writer.join();
    EXPECT_EQ(written.load(), 3);
    EXPECT_TRUE(flight.Moves().MovedAway(QStringLiteral("\\A")));
}

// Two engines in one process know nothing of each other's facts.
TEST(InFlightTest, EachEngineHasItsOwn)
{
    InFlight one;
    InFlight other;
    one.Moves().Seen(QStringLiteral("\\A"), QStringLiteral("\\B"));
    const IncomingFetches::Scope fetching(one.Fetches(), QStringLiteral("\\in.txt"));
    const LocalChangeLock held(one.LocalChanges());

    EXPECT_FALSE(other.Moves().MovedAway(QStringLiteral("\\A")));
    EXPECT_FALSE(other.Fetches().Has(QStringLiteral("\\in.txt")));
    std::atomic<bool> locked{false};
    std::thread elsewhere([&] {
        const LocalChangeLock lock(other.LocalChanges());
        locked = true;
    });
    elsewhere.join();
    EXPECT_TRUE(locked.load());
}

}  // namespace
