#pragma once

// What a rename or move made here does to the store, decided from the facts
// read about it (PeltaSync::ReadRenameFacts) and nothing else: no store,
// disk or service is asked here.
//
// The facts are read in a fixed order that the decisions depend on: what is
// under the new name (and, only when that read found nothing or failed,
// whether anything is there at all); only when an item was read there, the
// old name's stored record; only when that record is the moved item's and
// what moved is a file, whether a fetch of the old name is under way, then
// the old name's open rows, then whether a file is under the old name again
// just as its record has it. A fetch under way queues its row before it
// ends, so it is asked before the rows.

class RenameClassification {
public:
    enum class NewNameRead {
        Found,    // an item was read under the new name
        Missing,  // nothing there, or no item (a link, FIFO, socket or device)
        Failed,   // there, but it cannot be read or is in use
    };
    enum class Kind { None, File, Folder };

    struct Facts {
        NewNameRead read = NewNameRead::Found;
        bool newNameGone = false;  // read only when read is not Found
        Kind kind = Kind::None;    // what was read under the new name
        // The old name's stored record (either kind), read only when
        // NeedsStored.
        bool storedUnreadable = false;
        bool stored = false;
        bool storedIsMoved = false;      // of the kind that moved, with a valid key
        bool storedVersioned = false;    // holds the service's version
        bool movedIsRecorded = false;    // what moved is the file the record describes
        // Read only when NeedsOpenRows.
        bool fetching = false;           // a fetch of the old name is under way
        bool uploadOpen = false;         // an upload row of the old name is open
        bool downloadOpen = false;       // a download row of the old name is open (or the store is unreadable)
        bool oldNameHereAsRecorded = false;  // a file under the old name again, just as its record has it
    };

    enum class Outcome {
        NotAnItem,               // nothing read and the new name is not gone (a link or FIFO): nothing happens
        GoneAgain,               // the new name went again: the old name goes the way of a removal
        CannotRead,              // the new name cannot be read: nothing is stored
        StoredUnreadable,        // the old name's record cannot be read: skipped
        FolderNotStored,         // nothing stored to move: the folder and its subtree are added
        FileNotStored,           // nothing stored to move: the file is new (or back under its record)
        NotTheStoredItem,        // the record is another kind or keyless: the old name removed, the new added
        OldNameHereAgain,        // the old name holds its recorded file again: the record stays, what moved is new
        OldNameAwaitsDownload,   // the old name's record waits for the service's file: it stays, what moved is new
        NeverSent,               // the file never reached the service: removed at the old name, new at the new one
        MoveRecord,              // the record moves with the item
    };

    // Whether what is under the new name decides alone: nothing read there
    // (NotAnItem or GoneAgain).
    static bool NewNameDecides(const Facts& facts);
    // Whether the decision needs the old name's stored record.
    static bool NeedsStored(const Facts& facts);
    // Whether the decision needs the in-flight facts, the open rows and the
    // old name's file: a file whose stored record is the moved item's.
    static bool NeedsOpenRows(const Facts& facts);
    static Outcome Classify(const Facts& facts);
};
