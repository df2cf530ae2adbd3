/*
 * Holds the one lock over the moves, the landings and the fetches for as long as a View lives, so
 * a decision reads them all as they were at one moment. Each read forwards to the registry's Held
 * read of the same fact, and these are called only while this View holds the lock.
 */
#include "sync/engine/flight/InFlight.h"

// lock_ is declared after flight_, so the mutex is already held when the body runs; expired moves
// are dropped under that same hold, so every later read through this View sees the same pruned
// set.
InFlight::View::View(InFlight& flight) : flight_(flight), lock_(flight.mutex_)
{
    flight_.moves_.DropExpired(PendingLocalMoves::Clock::now());
}

bool InFlight::View::MovedAway(const QString& path) const
{
    return flight_.moves_.MovedAwayHeld(path);
}

bool InFlight::View::MovedHere(const QString& path, const QString& scope) const
{
    return flight_.moves_.MovedHereHeld(path, scope);
}

std::optional<QString> InFlight::View::LandedSince(const QString& path, LandedUploads::Pull pull) const
{
    return flight_.landed_.SinceHeld(path, pull);
}

bool InFlight::View::LandedAfter(const QString& path, LandedUploads::Mark mark) const
{
    return flight_.landed_.LandedAfterHeld(path, mark);
}

bool InFlight::View::Fetching(const QString& path) const
{
    return flight_.fetches_.HasHeld(path);
}

bool InFlight::View::FetchingBelow(const QString& folder) const
{
    return flight_.fetches_.AnyBelowHeld(folder);
}
