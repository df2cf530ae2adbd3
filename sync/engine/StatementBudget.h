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
};
