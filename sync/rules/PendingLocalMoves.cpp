/*
 * Keeps two lists behind the owner's mutex. The first holds moves the monitor reported and the
 * engine has not taken in yet. Its entries lapse after Lifetime, and they are dropped whenever
 * Seen, MovedAway or MovedHere runs. The second holds moves being taken in, each stamped with a
 * rising mark, which a fetch compares through Now and MovedOntoAfter.
 */
#include "sync/rules/PendingLocalMoves.h"

#include "sync/rules/FailedReads.h"

#include <algorithm>

void PendingLocalMoves::Seen(const QString& from, const QString& to)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    DropExpired(now);
    moves_.push_back(Move{from, to, now});
}

void PendingLocalMoves::TakenIn(const QString& from, const QString& to)
{
    std::lock_guard lock(mutex_);
    // Only the first matching entry goes, so a move seen twice still counts as pending once.
    const auto found =
        std::find_if(moves_.begin(), moves_.end(), [&](const Move& move) { return move.from == from && move.to == to; });
    if (found != moves_.end())
        moves_.erase(found);
}

bool PendingLocalMoves::MovedAway(const QString& path)
{
    std::lock_guard lock(mutex_);
    DropExpired(Clock::now());
    return MovedAwayHeld(path);
}

bool PendingLocalMoves::MovedAwayHeld(const QString& path) const
{
    return std::any_of(moves_.begin(), moves_.end(), [&](const Move& move) {
        // The "\" boundary keeps a move of "\A" from matching "\AB".
        return path == move.from || path.startsWith(move.from + QLatin1Char('\\'));
    });
}

bool PendingLocalMoves::MovedHere(const QString& path, const QString& scope)
{
    std::lock_guard lock(mutex_);
    DropExpired(Clock::now());
    return MovedHereHeld(path, scope);
}

bool PendingLocalMoves::MovedHereHeld(const QString& path, const QString& scope) const
{
    return std::any_of(moves_.begin(), moves_.end(), [&](const Move& move) {
        // A move onto scope itself is excluded, so the pass over the new name is not told of its
        // own move.
        return move.to != scope && FailedReads::IsAtOrBelow(move.to, scope) &&
               FailedReads::IsAtOrBelow(path, move.to);
    });
}

void PendingLocalMoves::MovedOnto(const QString& to)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    // Entries are appended in time order, so expired ones sit at the front.
    while (!onto_.empty() && now - onto_.front().when > TakenInLifetime)
        onto_.pop_front();
    // Marks start at 1; a fetch whose Now returned 4 is told of the move marked 5.
    onto_.push_back(Onto{to, ++ontoCount_, now});
}

PendingLocalMoves::Mark PendingLocalMoves::Now()
{
    std::lock_guard lock(mutex_);
    return ontoCount_;
}

bool PendingLocalMoves::MovedOntoAfter(const QString& path, Mark mark)
{
    std::lock_guard lock(mutex_);
    return std::any_of(onto_.begin(), onto_.end(), [&](const Onto& onto) {
        return onto.mark > mark && FailedReads::IsAtOrBelow(path, onto.to);
    });
}

void PendingLocalMoves::DropExpired(Clock::time_point now)
{
    // Example: with Lifetime at 60 s, a move seen 61 s ago is dropped.
    moves_.erase(std::remove_if(moves_.begin(), moves_.end(),
                                [&](const Move& move) { return now - move.seen > Lifetime; }),
                 moves_.end());
}
