#pragma once

// The moves the folder monitor has seen here that the engine has not taken
// in yet (the event is still queued, held for merging or being applied). A
// download whose folder is missing asks here whether the folder moved away -
// then it must not make the folder again under its old name - or was
// deleted here, when making it again is what keeps a file changed there. A
// download whose own file moved away waits for the move as well: put under
// the old name, it would be left there without a record. A rescan asks
// both ways: an item that moved away is not missing, and one that a move
// brought here is not new - its records and rows come with the move.
//
// Paths are relative to the sync folder ("\A\b") and compared exactly. A
// move whose event the merging turns into something else, or that is still
// held when the merging thread stops, is ended there; should one be missed
// all the same, it counts only for a bounded time after it was seen.

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

class PendingLocalMoves {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Lifetime{60};

    // The monitor saw from moved to to.
    static void Seen(const QString& from, const QString& to);
    // The engine took the move in (its records and rows follow it now).
    static void TakenIn(const QString& from, const QString& to);
    // Whether path, or a folder above it, moved away here and that move is
    // not taken in yet.
    static bool MovedAway(const QString& path);
    // Whether path itself is where a move not taken in yet brought an item.
    // Not what lies below it: a walk reaches that only through the name,
    // and the rescan that taking a folder's move in starts looks below the
    // new name before the move counts as taken in.
    static bool MovedHere(const QString& path);
    static void Clear();

private:
    struct Move {
        QString from;
        QString to;
        Clock::time_point seen;
    };
    static void DropExpired(Clock::time_point now);
    static bool AnyLive(const std::function<bool(const Move&)>& matches);

    static std::mutex mutex_;
    static std::vector<Move> moves_;  // guarded by mutex_
};
