#pragma once

// What is in flight in one engine: the facts about changes that have begun
// and not yet settled, which the engine's threads hand to each other. The
// engine's owner (SyncEngine) holds the one InFlight and hands it by
// reference to every engine object (PeltaSync and, through it, the replay,
// the walk, the rescan, the threads' own engines) and to the merging thread,
// which has none; the monitor is given the moves alone. Nothing of it is
// process-wide: two engines in one process (tests) know nothing of each
// other's changes.
//
// One lock guards the moves, the landings and the fetches together, so a
// decision that reads several facts reads them in one hold (Look). The
// barrier and the local change lock are waited on, and keep locks of their
// own. The folder moves made here and not yet sent are not held here: the
// open rows in the store are their record (UnsentFolderMoves reads them);
// only the last pull's read of them is kept, for as long as no such row is
// written (PullFolderMoves).
// The words are explained in sync/GLOSSARY.md.

#include "sync/engine/IncomingFetches.h"
#include "sync/engine/JournalBarrier.h"
#include "sync/engine/LandedUploads.h"
#include "sync/engine/PullFolderMoves.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/PendingLocalMoves.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

class InFlight {
public:
    InFlight() = default;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // The moves the monitor has seen here that are not taken in yet.
    PendingLocalMoves& Moves() { return moves_; }
    // The uploads that landed on the service while a pull of the journal
    // or a listing was under way.
    LandedUploads& Landed() { return landed_; }
    // The fetches of the service's content under way without a download row.
    IncomingFetches& Fetches() { return fetches_; }
    // Where a thread that met a refusal waits for the journal's replay
    // (its own lock: a wait, not a fact read with the others).
    JournalBarrier& Barrier() { return barrier_; }
    // The lock that serialises recording a change made here with a remote
    // change's test of a file and its act (LocalChangeLock).
    LocalChangeLock::Mutex& LocalChanges() { return localChanges_; }
    // The folder moves made here as the last pull of the journal read them,
    // kept while no folder-move row is written (its own lock).
    PullFolderMoves& PulledFolderMoves() { return pulledFolderMoves_; }

    // The facts in flight at one moment, read in one hold of the lock; each
    // read answers as the registry's own read of the same name does. Keep
    // it only for the reads: never across a look at the disk, the store or
    // the service.
    class View {
    public:
        bool MovedAway(const QString& path) const;
        bool MovedHere(const QString& path, const QString& scope) const;
        std::optional<QString> LandedSince(const QString& path, LandedUploads::Pull pull) const;
        bool LandedAfter(const QString& path, LandedUploads::Mark mark) const;
        bool Fetching(const QString& path) const;
        bool FetchingBelow(const QString& folder) const;

    private:
        friend class InFlight;
        explicit View(InFlight& flight);

        InFlight& flight_;
        std::unique_lock<std::mutex> lock_;
    };
    View Look() { return View(*this); }

private:
    std::mutex mutex_;  // guards the moves, the landings and the fetches
    PendingLocalMoves moves_{mutex_};
    LandedUploads landed_{mutex_};
    IncomingFetches fetches_{mutex_};
    JournalBarrier barrier_;
    LocalChangeLock::Mutex localChanges_;
    PullFolderMoves pulledFolderMoves_;
};
