#pragma once

// What the engine's operations may spend in prepared statements. Every
// statement the store prepares is followed by a pause of 100 ms, taken while
// the file's lock is held, so the number an operation prepares is what the
// user waits for.
//
// Each row names an operation and gives two counts: steps, the statements
// the operation's own steps prepare when each reads and writes its rows one
// by one (the lookups, inserts and updates of the record and request layer
// it is built from), and ours, what the engine's operation may prepare - never
// more than steps. Checks beyond those steps ride on statements that run
// anyway or on one read shared by a batch. StatementBudgetTest counts each
// operation through the wrapped prepare the benchmarks use and holds it to
// ours, so that a change adding a statement per item fails there.
//
// | operation                                      | steps | ours |
// |------------------------------------------------|-------|------|
// | remote walk, start of a pass                   |     3 |    3 |
// | remote walk, per folder made here              |     7 |    0 |
// | remote walk, per file fetched                  |     4 |    0 |
// | remote walk, per unchanged folder              |     6 |    0 |
// | remote walk, per unchanged file                |     1 |    0 |
// | remote walk, per flush of its batch            |     - |    4 |
// | local rescan, start of a pass, its start folder|     3 |    2 |
// | local rescan, per folder as stored             |     5 |    0 |
// | local rescan, per folder whose time alone moved|     5 |    1 |
// | local rescan, per folder that differs          |     5 |    3 |
// | local rescan, per unchanged file               |     0 |    0 |
// | local rescan, per stored item missing here     |     1 |    1 |
// | local removal of a file gone here              |     4 |    4 |
//
// The walk's start reads the stored folders, the stored files and the open
// deletions and moves of the walked tree (steps: the top level's key and its
// stored folders and files). What it writes goes out in flushes: at most
// every RemoteWalk::FlushRows records, at the latest every
// RemoteWalk::FlushInterval, and once at the end; a flush prepares at most
// the folder rows, the file rows, the folders' times and one read of the
// records of the items it made that it did not write itself (their
// own-change marks settled). Steps per folder made: its lookup and insert,
// its level's key, stored folders and stored files, its stored time (lookup
// and update); per file fetched: its lookup and insert, the fetch's lookup
// and its record's update.
//
// The rescan's start reads the stored folders and the stored files of the
// subtree (steps: the stored folders' times, then the start folder's
// subfolders and files). Each examined folder, the start folder included,
// that agrees with those rows costs nothing, or its stored time when that
// moved; one that differs reads its subfolders and files again and stores
// its time; a stored item missing here has its open requests looked up, and
// each action the folder then takes (an add, a removal, a download queued)
// costs what that operation costs. Steps per examined folder: its key, its
// subfolders, its files and its stored time (lookup and update).
//
// The removal of a file gone here (PeltaSync::FileRemove): steps, the file's
// lookup, the lookup of the records to delete, their deletion and the
// deletion row.
//
// | operation                                      | steps | ours |
// |------------------------------------------------|-------|------|
// | journal replay, per pull                       |     1 |    5 |
// | journal replay, per file added                 |     6 |   11 |
// | journal replay, per file changed               |     4 |    7 |
// | journal replay, per file moved                 |     4 |   14 |
// | journal replay, per file recycled              |     2 |    4 |
// | journal replay, per folder added               |     3 |    4 |
// | journal replay, per folder moved               |     9 |   16 |
// | journal replay, per file of a folder moved     |     1 |    0 |
// | journal replay, per folder recycled            |     2 |    3 |
// | journal replay, per file of a folder recycled  |     0 |    4 |
//
// The journal replay of another agent's entries. A pull stores its position
// (steps: that setting) and reads the folder moves made here once (open
// ones, where the last open one begins, and the old names of those the
// answer may not hold); each entry is then checked against those in memory
// and asks the store only when it lies below a folder moved away, and again
// only after a folder's move row was written meanwhile. A folder moved there
// also walks its new name and rescans it (the walk's and the rescan's rows).
// Steps per entry: a file added, its lookup, its folder's key, its insert,
// the fetch's lookup, its record's update and its time; a file changed, its
// lookup and the fetch's three; a file moved, its lookup, the move of its
// record (lookup and update) and its time; a recycled file or folder, its
// lookup and its deletion; a folder added, its lookup, its folder's key and
// its insert; a folder moved, its lookup (twice), the destination's lookup,
// its folder's key, its record's add (lookup and insert) and the subtree's
// move (the folder's key, its files and its subfolders), and one update per
// file moved along, which the engine makes in one statement. Here ours is
// above steps: each entry keeps safety reads of its own (the open rows of its path before content is replaced or
// removed, the unsent folder moves before a record is written, the record
// read again where a download is put into place), a download that waits for
// a removed file is ended, and a file in a recycled folder is looked at as a
// recycled file is. The tests hold ours; the gap is what remains to shrink.

struct StatementBudget {
    const char* operation;
    int steps;  // -1: no such step
    int ours;
};

struct StatementBudgets {
    static constexpr StatementBudget WalkStart{"remote walk, start of a pass", 3, 3};
    static constexpr StatementBudget WalkFolderMade{"remote walk, per folder made here", 7, 0};
    static constexpr StatementBudget WalkFileFetched{"remote walk, per file fetched", 4, 0};
    static constexpr StatementBudget WalkFolderUnchanged{"remote walk, per unchanged folder", 6, 0};
    static constexpr StatementBudget WalkFileUnchanged{"remote walk, per unchanged file", 1, 0};
    static constexpr StatementBudget WalkFlush{"remote walk, per flush of its batch", -1, 4};
    static constexpr StatementBudget RescanStart{"local rescan, start of a pass, its start folder", 3, 2};
    static constexpr StatementBudget RescanFolderAsStored{"local rescan, per folder as stored", 5, 0};
    static constexpr StatementBudget RescanFolderTimeMoved{"local rescan, per folder whose time alone moved", 5, 1};
    static constexpr StatementBudget RescanFolderDiffers{"local rescan, per folder that differs", 5, 3};
    static constexpr StatementBudget RescanFileUnchanged{"local rescan, per unchanged file", 0, 0};
    static constexpr StatementBudget RescanItemMissing{"local rescan, per stored item missing here", 1, 1};
    static constexpr StatementBudget LocalFileRemove{"local removal of a file gone here", 4, 4};

    static constexpr StatementBudget JournalPull{"journal replay, per pull", 1, 5};
    static constexpr StatementBudget JournalFileAdded{"journal replay, per file added", 6, 11};
    static constexpr StatementBudget JournalFileChanged{"journal replay, per file changed", 4, 7};
    static constexpr StatementBudget JournalFileMoved{"journal replay, per file moved", 4, 14};
    static constexpr StatementBudget JournalFileRecycled{"journal replay, per file recycled", 2, 4};
    static constexpr StatementBudget JournalFolderAdded{"journal replay, per folder added", 3, 4};
    static constexpr StatementBudget JournalFolderMoved{"journal replay, per folder moved", 9, 16};
    static constexpr StatementBudget JournalFolderMovedFile{"journal replay, per file of a folder moved", 1, 0};
    static constexpr StatementBudget JournalFolderRecycled{"journal replay, per folder recycled", 2, 3};
    static constexpr StatementBudget JournalFolderRecycledFile{"journal replay, per file of a folder recycled", 0, 4};
};
