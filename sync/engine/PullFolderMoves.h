#pragma once

// The folder moves made here as a pull of the journal needs them
// (UnsentFolderMoves::AtPull), kept from one pull to the next. Each pull
// costs a statement that it would otherwise spend on a read that finds what
// the last one found: the copy is taken for as long as no folder-move row
// was written since it was read (FolderMoveRowWatch, which SQLite tells of
// every such write, whoever makes it), and read again otherwise. A read that
// failed is not kept.
//
// Shared by the pulls of an engine's threads; each call is whole under its
// own lock.

#include "sync/engine/UnsentFolderMoves.h"

#include <cstdint>
#include <mutex>
#include <optional>

class PeltaDb;

class PullFolderMoves {
public:
    struct Read {
        UnsentFolderMoves::AtPull moves;
        // FolderMoveRowWatch::Written taken before the read: the rows are as
        // read for as long as it gives the same.
        std::uint64_t written = 0;
    };

    // The moves as the store holds them now: the copy kept, or a read of the
    // store (kept). Nothing when the read failed (reported); a failure while
    // reading its rows throws like the store.
    std::optional<Read> Get(PeltaDb& db);

private:
    std::mutex mutex_;
    std::optional<Read> kept_;
};
