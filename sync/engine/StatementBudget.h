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
// | request worker, a row taken                    |     2 |    1 |
// | request worker, a look that finds no row       |     2 |    1 |
// | request worker, a new file taken to its commit |    10 |    6 |
// | request worker, an edit taken to its commit    |    10 |    6 |
// | request worker, a download taken and placed    |     6 |    5 |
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

// The request worker (RequestSteps over PeltaSync). A row taken: steps, its
// select and the stamp of its update time; a look that finds none: the
// fresh rows' select and the failed rows'. Ours: one update chooses (a
// fresh row first, else a failed one whose delay is over), stamps and
// returns the row. A new file's row (and an edit's, which costs the same),
// taken at registration and driven to its commit, counts the taking;
// steps: the registration's record lookup and its two status writes (the
// journal key at 1, then 5), the upload's status write, record lookup and
// stored time, the commit's status write and the version into the file's
// record. Ours (1 + 2 + 1 + 2): the registration's checks (the record, a
// folder's record at the name, folder and file moves onto or away from it,
// a download of it) come in one read, and the journal key, status 5 and
// the options describing the snapshot in one update made only while the
// row is still open, which also reads the record's version for the upload
// that follows at once (its status then stands); after the transfer, what
// was sent goes into the record in one update made only while the record
// holds that version (and, for an edit, the row is open), which falls back
// on asking each when it finds nothing; the version's write at the commit
// counts the deletions and moves queued after the row that take it, which
// are read only when there are any; a copy of a file in use is looked for
// on disk before its rows are asked. A download (a row at 5, taken):
// steps, the taking, the record lookup, status 7, the record's write after
// the move and status 8. Ours: status 7 is written in the statement that
// reads the record again and the open uploads and moves onto the name for
// the safe replace, under the local-change lock; the record's write tells
// whether the record was there; the settle mark compares with what was
// written.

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
    static constexpr StatementBudget WorkerTake{"request worker, a row taken", 2, 1};
    static constexpr StatementBudget WorkerNoRow{"request worker, a look that finds no row", 2, 1};
    static constexpr StatementBudget WorkerNewFile{"request worker, a new file taken to its commit", 10, 6};
    static constexpr StatementBudget WorkerModifiedFile{"request worker, an edit taken to its commit", 10, 6};
    static constexpr StatementBudget WorkerDownload{"request worker, a download taken and placed", 6, 5};
};
