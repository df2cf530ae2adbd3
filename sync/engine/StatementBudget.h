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
// | local add of a file in a stored folder         |     7 |    6 |
// | local modification of a stored file            |     7 |    6 |
// | local modification, engine's settle mark on    |     - |    1 |
// | local rename of a file within its folder       |     7 |    7 |
// | local move of a file into another folder       |     7 |    7 |
// | local add of a 100-file folder, with rescan    |   712 |   16 |
// | local add of a 100-file folder, by its events  |   704 |   12 |
// | local rename of a 100-file folder, with rescan |   116 |   14 |
// | local move of a 100-file folder, with rescan   |   118 |   16 |
// | local removal of a 100-file folder             |   208 |   10 |
// | request worker, a row taken                    |     2 |    1 |
// | request worker, a look that finds no row       |     2 |    1 |
// | request worker, a new file taken to its commit |    10 |    6 |
// | request worker, an edit taken to its commit    |    10 |    6 |
// | request worker, a download taken and placed    |     6 |    5 |
// | a saved file, from its event to its commit     |    15 |   11 |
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
// The local changes the event application takes in (PeltaSync::FileAdd,
// FileModify, FileRename, FileRemove), counted on items of a walked tree.
// The steps of the record layer: a lookup, a folder's key and a row's
// deletion are one statement each, the add of a record two (its existence,
// then its insert or update), a request row one, a modification's two (the
// cancel of an unstarted one, then its insert).
// - Add of a file: steps, its parent's key, its lookup, its parent's lookup,
//   the open-request test, its record's add and its add row. Ours takes the
//   parent's key, read under the local change lock, as the parent's lookup.
// - Modification: steps, the lookup, the parent's key and lookup, the
//   record's update, the open-upload test and the modification row (2); ours
//   as for an add. A path the engine wrote within the last seconds (its
//   settle mark) costs one read more: whether the disk still agrees with the
//   records, which tells the engine's own change from the user's.
// - Rename or move of a file: steps, the old name's lookup, the new name's
//   parent key and parent lookup, the new record's add (2), the move row and
//   the old row's deletion. Ours reads the old name's open uploads and
//   downloads in one statement (they tell a file the service is still to
//   bring, or one sent under the old name) and takes the parent's key as its
//   lookup.
// - Add of a folder of 100 files directly in the sync folder, which the
//   rescan of the new folder takes in: steps, the folder's lookup, its
//   record's add (2) and its add row, the rescan's start and its start
//   folder examined (3 + 5), and each file's add (7 each: 700). Ours takes a
//   folder's new or changed files in together (PeltaSync::AddFiles): per
//   RecordBatch::MaxRows files, the folder's record, the files' records, their
//   open rows, then in one savepoint the request rows (and the cancels of
//   replaced modifications), the records' insert and their update (8, or 9
//   with modifications). A folder copied in is reported by the monitor
//   item by item, the folder first, then each file its listing holds: steps,
//   the folder's add (4) and each file's (7 each); the event application
//   takes the adds that follow one another in one folder in together as
//   well (4 + 8).
// - Rename of such a folder (directly in the sync folder): steps, its
//   lookup, the new record's add (2), its stored path, the files' and the
//   subfolders' queries, one re-keying per file (100), the move row, the old
//   row's deletion and the rescan of the new name (3 + 5). Ours re-keys the
//   files one statement per RecordBatch::MaxRows, reads the open downloads
//   and uploads below the old name (which follow the move), and writes in
//   one savepoint (2). A move into a stored folder adds the new parent's key
//   and lookup (2) to both.
// - Removal of such a folder: steps, the lookups as a file and as a folder,
//   the folder's lookup and key, the files' query, per file its lookup and
//   deletion (200), the subfolders' query, the folder's deletion and its
//   deletion row. Ours reads the files with whether a download is still to
//   come for each in one statement and deletes them in one per
//   RecordBatch::MaxRows, plus the list of known files its deletion row
//   carries, in one savepoint (2).
// Every savepoint makes its operation's writes whole: a write that fails,
// or an engine stopping part way, leaves every row as it was.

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

// | operation                                      | steps | ours |
// |------------------------------------------------|-------|------|
// | journal replay, per pull                       |     1 |    1 |
// | journal replay, per file added                 |     6 |    6 |
// | journal replay, per file changed               |     4 |    4 |
// | journal replay, per file moved                 |     4 |    4 |
// | journal replay, per file recycled              |     2 |    2 |
// | journal replay, per folder added               |     3 |    3 |
// | journal replay, per folder moved               |     9 |    8 |
// | journal replay, per file of a folder moved     |     1 |    0 |
// | journal replay, per folder recycled            |     2 |    3 |
// | journal replay, per file of a folder recycled  |     0 |    0 |
//
// The journal replay of another agent's entries. A pull stores its position
// (steps: that setting) in one write that changes the stored value only
// where it differs, and takes the folder moves made here before the service
// is asked (open ones, where the oldest open one begins, and the old names
// of those the answer may not hold) from the last pull's read of them, which
// holds while no folder-move row was written since (below); each entry is then
// checked against those in memory and asks the store only when it lies
// below a folder moved away, the old names read again only after a folder's
// move row was written meanwhile. A folder moved there
// also walks its new name and rescans it (the walk's and the rescan's rows).
// Steps per entry: a file added, its lookup, its folder's key, its insert,
// the fetch's lookup, its record's update and its time; a file changed, its
// lookup and the fetch's three; a file moved, its lookup, the move of its
// record (lookup and update) and its time; a recycled file or folder, its
// lookup and its deletion; a folder added, its lookup, its folder's key and
// its insert; a folder moved, its lookup (twice), the destination's lookup,
// its folder's key, its record's add (lookup and insert) and the subtree's
// move (the folder's key, its files and its subfolders), and one update per
// file moved along, which the engine makes in one statement. A record is
// added in one statement that inserts only where its path has no row, and a
// recycled file's record is read with its open upload rows; the fetch of a
// file whose record was just added takes that record instead of reading
// it again (the placing still reads it under the lock). A file moved reads
// its old name's record, whether the new name has one and the old name's
// open rows (upload, move onto it, download) in one statement, and its
// record takes the new name (with its folder's key read where the folder is
// made here), the change time the rename left and the service's version in
// one update, made only while no other record holds the new name (one
// written there meanwhile is deleted first, two statements more); a folder
// stored is not looked up again, and only one missing here is made and
// recorded. The new name is then looked at as a local modification is (its
// lookup). A recycled file's record is read with its open upload rows and
// whether a download of it waits; the download's rows are cancelled only
// when there are any. A folder moved reads the records of both names in one
// statement, what changed below it and has not gone up, its new record's
// insert, its files (read and re-keyed), its subfolders, the old row's
// deletion, and the open rows below it that follow it (moves and deletions
// not registered yet, folder adds, downloads that fetched nothing) in one
// read. A recycled folder is looked at whole under one hold of the local
// change lock: one statement reads the file records at and below it with
// their open upload rows and waiting downloads, the folder rows, and
// whether a folder move made here onto its name, or onto a folder above it,
// is still open (what lies there then came with the move and is kept);
// what is gone then loses its rows in one statement per table, and its
// waiting downloads their rows in one more only when there are any. The
// second table is what keeps ours one above steps, whose deletion is one
// statement: a statement deletes from one table, and the check for a move
// here onto the name rides on the read. Nor can the read ride on the first
// deletion (returning what the decisions need): which rows go is known only
// once each file was compared with its record and removed here, so a
// deletion made first would take the rows of what stays (changed here, an
// upload open, a removal refused, a pass stopped part way) and have to put
// them back. The tests hold ours.

// A file directly in the sync folder saved again, from its event to its
// commit, with the journal thread running: steps, the local save (its
// lookup, the record's update, the open-upload test and the row's cancel
// and insert) and the request worker's edit taken to its commit (10). Ours:
// the local save (5) and the worker's edit (6). The edit's commit waits for
// a pull of the journal only when the journal past the stored position
// holds more than this side's own commits answered here (LandedUploads),
// which one read of the journal from the service tells without a statement;
// such a pull would prepare its reads, the read of its own entries'
// records and the position's store on the way to the commit.

// | operation                                      | steps | ours |
// |------------------------------------------------|-------|------|
// | journal replay, 20 own entries known here      |    40 |    1 |
// | settings saved, one value changed              |    36 |    1 |
// | settings imported when the computer is bound   |    71 |    4 |
//
// A pull that holds entries of this agent's own asks the store whether what
// each added or changed is known here: steps, per entry its file's lookup
// and whether a row naming the path is open. Ours reads the records and the
// open rows of every such path in one statement (per RecordBatch::MaxRows
// paths) and decides in memory; it reads them again only for the entries
// that come after one the replay applied, since an applied entry may have
// changed them.
//
// The settings in "config.db" (PeltaReg), with a password cached. Saving
// them (SaveSettings): steps, each of the 32 values read and, where it
// differs, written (the value changed, and the password, which the settings
// store holds as typed), then the password enciphered read and written.
// Ours writes the 32 values, the password enciphered in place of the
// store's, in one statement that inserts a missing name and updates only a
// value that differs, so a save is whole or not at all. Binding the
// computer (ImportRegistrySettings) on a first start: steps, the agent
// name read twice (its default stored), the sync folder read, the save's
// reads and writes (nearly every name is new), the password's read and
// write again, and the sync folder read and its read again before its
// write. Ours: the agent name's read and its default stored, the sync
// folder's read and the save.

// | operation                                      | steps | ours |
// |------------------------------------------------|-------|------|
// | request worker, a file's deletion to its commit|     9 |    4 |
// | request worker, a file's move to its commit    |     9 |    5 |
// | request worker, a folder's add to its commit   |     6 |    5 |
// | request worker, a folder's deletion to commit  |     7 |    5 |
//
// The request worker's deletions, moves and folders' adds, each taken and
// driven to its commit (a row whose version the service still holds, or
// that kept none). Steps: the taking, each check of its admission asked of
// the store on its own, and the commit's writes. A file's deletion's checks
// ask whether an add of it queued before it is open, whether folders' moves
// bring it to its name or take the name away (two), whether a move onto it
// is open (two: a folder's, a file's) and whether an upload of it is open
// (and, with a file here, its record); a file's move asks the folders'
// moves around both its names (four) and the file's moves onto its old
// name; a folder's add, what its upload-like checks read (one) and whether
// an add of it landed before; a folder's deletion, the add before it, the
// folders' moves (two) and, once the journal is replayed past it, the
// downloads into it (and, for a folder here again, its open add and the
// service's files below it). Ours (RowAdmission): one read of the store
// gathers every fact of the admission, the record included (a folder's
// add's earlier add that landed too), and a folder's deletion reads once
// more after its wait for the journal. Commits: a
// deletion's status write; a move's, and its new version into the record;
// a folder's add, its status write and its version into the record.

// | operation                                      | steps | ours |
// |------------------------------------------------|-------|------|
// | journal replay, a pull reading the folder moves|     - |    1 |
//
// A pull reads the folder moves made here in one statement when it has no
// read of them that still holds: the first pull after the engine starts,
// and one after a folder-move row was written (added, its status or names
// changed, closed or deleted, through any connection of the process: SQLite
// reports each such row to FolderMoveRowWatch before it changes, so no
// writer is left out). Other pulls take the last read (PullFolderMoves).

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
    static constexpr StatementBudget LocalFileAdd{"local add of a file in a stored folder", 7, 6};
    static constexpr StatementBudget LocalFileModify{"local modification of a stored file", 7, 6};
    static constexpr StatementBudget LocalSettleMark{"local modification, engine's settle mark on", -1, 1};
    static constexpr StatementBudget LocalFileRename{"local rename of a file within its folder", 7, 7};
    static constexpr StatementBudget LocalFileMove{"local move of a file into another folder", 7, 7};
    static constexpr StatementBudget LocalFolderAdd{"local add of a 100-file folder, with rescan", 712, 16};
    static constexpr StatementBudget LocalFolderAddedByEvents{"local add of a 100-file folder, by its events", 704,
                                                              12};
    static constexpr StatementBudget LocalFolderRename{"local rename of a 100-file folder, with rescan", 116, 14};
    static constexpr StatementBudget LocalFolderMove{"local move of a 100-file folder, with rescan", 118, 16};
    static constexpr StatementBudget LocalFolderRemove{"local removal of a 100-file folder", 208, 10};
    static constexpr StatementBudget WorkerTake{"request worker, a row taken", 2, 1};
    static constexpr StatementBudget WorkerNoRow{"request worker, a look that finds no row", 2, 1};
    static constexpr StatementBudget WorkerNewFile{"request worker, a new file taken to its commit", 10, 6};
    static constexpr StatementBudget WorkerModifiedFile{"request worker, an edit taken to its commit", 10, 6};
    static constexpr StatementBudget WorkerDownload{"request worker, a download taken and placed", 6, 5};

    static constexpr StatementBudget JournalPull{"journal replay, per pull", 1, 1};
    static constexpr StatementBudget JournalFileAdded{"journal replay, per file added", 6, 6};
    static constexpr StatementBudget JournalFileChanged{"journal replay, per file changed", 4, 4};
    static constexpr StatementBudget JournalFileMoved{"journal replay, per file moved", 4, 4};
    static constexpr StatementBudget JournalFileRecycled{"journal replay, per file recycled", 2, 2};
    static constexpr StatementBudget JournalFolderAdded{"journal replay, per folder added", 3, 3};
    static constexpr StatementBudget JournalFolderMoved{"journal replay, per folder moved", 9, 8};
    static constexpr StatementBudget JournalFolderMovedFile{"journal replay, per file of a folder moved", 1, 0};
    static constexpr StatementBudget JournalFolderRecycled{"journal replay, per folder recycled", 2, 3};
    static constexpr StatementBudget JournalFolderRecycledFile{"journal replay, per file of a folder recycled", 0, 0};
    static constexpr StatementBudget SavedFileToCommit{"a saved file, from its event to its commit", 15, 11};

    static constexpr StatementBudget JournalOwnEntries{"journal replay, 20 own entries known here", 40, 1};
    static constexpr StatementBudget SettingsSaved{"settings saved, one value changed", 36, 1};
    static constexpr StatementBudget SettingsImported{"settings imported when the computer is bound", 71, 4};

    static constexpr StatementBudget WorkerFileDeletion{"request worker, a file's deletion taken to its commit", 9, 4};
    static constexpr StatementBudget WorkerFileMove{"request worker, a file's move taken to its commit", 9, 5};
    static constexpr StatementBudget WorkerFolderAdd{"request worker, a folder's add taken to its commit", 6, 5};
    static constexpr StatementBudget WorkerFolderDeletion{"request worker, a folder's deletion taken to its commit", 7,
                                                          5};

    static constexpr StatementBudget JournalPullReadingMoves{"journal replay, a pull reading the folder moves", -1, 1};
};
