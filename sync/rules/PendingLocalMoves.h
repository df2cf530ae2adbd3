#pragma once

// The moves the folder monitor has seen here that the engine has not taken
// in yet (the event is still queued, held for merging or being applied). A
// download whose folder is missing asks here whether the folder moved away -
// then it must not make the folder again under its old name - or was
// deleted here, when making it again is what keeps a file changed there. A
// download whose own file moved away waits for the move as well: put under
// the old name, it would be left there without a record. A rescan asks
// whether an item arrived by such a move: taken for a new item, it would be
// added beside the rows the move carries to the same name.
//
// Paths are relative to the sync folder ("\A\b") and compared exactly. A
// move whose event the merging turns into something else, or that is still
// held when the merging thread stops, is ended there; should one be missed
// all the same, it counts only for a bounded time after it was seen.
//
// The names moves here were taken in onto are kept a while as well: a fetch
// that read the record of its name before such a move finds there, when it
// comes to put its file in place, a record that is the moved file's - true
// of the file there, and no word on the service's file it fetched.
//
// One set per engine, held by its InFlight, whose lock guards it together
// with the other facts in flight (InFlight::Look reads them in one hold).
// Any thread.

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class PendingLocalMoves {
public:
    using Clock = std::chrono::steady_clock;
    using Mark = std::uint64_t;
    static constexpr std::chrono::seconds Lifetime{60};
    // How long a move taken in is remembered for the fetches begun before it.
    static constexpr std::chrono::seconds TakenInLifetime{600};

    // mutex guards the set (its owner's lock) and outlives it.
    explicit PendingLocalMoves(std::mutex& mutex) : mutex_(mutex) {}
    PendingLocalMoves(const PendingLocalMoves&) = delete;
    PendingLocalMoves& operator=(const PendingLocalMoves&) = delete;

    // The monitor saw from moved to to.
    void Seen(const QString& from, const QString& to);
    // The engine took the move in (its records and rows follow it now).
    void TakenIn(const QString& from, const QString& to);
    // Whether path, or a folder above it, moved away here and that move is
    // not taken in yet.
    bool MovedAway(const QString& path);
    // Whether path, or a folder above it, arrived here by a move that is not
    // taken in yet, at a new name below scope ("\" holds every name). The
    // pass over the new name itself, run while the move is taken in, has it
    // as its scope and is not told.
    bool MovedHere(const QString& path, const QString& scope);

    // A move here onto to is being taken in: its records go to the new name.
    void MovedOnto(const QString& to);
    // Where the moves taken in stand: a fetch takes this before it reads
    // the record of its name.
    Mark Now();
    // Whether a move onto path, or onto a folder above it, was taken in
    // after mark.
    bool MovedOntoAfter(const QString& path, Mark mark);

private:
    friend class InFlight;  // reads under its lock, held already

    struct Move {
        QString from;
        QString to;
        Clock::time_point seen;
    };
    void DropExpired(Clock::time_point now);
    bool MovedAwayHeld(const QString& path) const;
    bool MovedHereHeld(const QString& path, const QString& scope) const;

    struct Onto {
        QString to;
        Mark mark = 0;
        Clock::time_point when;
    };

    std::mutex& mutex_;
    std::vector<Move> moves_;  // guarded by mutex_
    std::deque<Onto> onto_;    // oldest first; guarded by mutex_
    Mark ontoCount_ = 0;       // guarded by mutex_
};
