#pragma once

// What the replay of another computer's folder move does here, decided from
// the facts read before anything is acted on (ReplayEntry::ReadFolderMove)
// and nothing else: no store, disk or service is asked here. An entry that
// moves a folder onto its own name is done before anything is read.
//
// The facts: the folder records of both names, then what is here under the
// old name and, only when the folder is here, under the new one.

#include "sync/rules/LocalItem.h"

class FolderMoveClassification {
public:
    struct Facts {
        bool recordUnreadable = false;  // a record of either name could not be read
        bool sourceRecorded = false;    // a folder record under the old name
        bool targetRecorded = false;    // a folder record under the new name
        LocalKind sourceHere = LocalKind::Missing;
        // Read only when the folder is here under the old name.
        LocalKind destinationHere = LocalKind::Missing;
        // ... and this side made or moved the folder there after the entry:
        // it is not the folder the entry moved.
        bool cameLater = false;
    };

    enum class Outcome {
        ReadAgain,           // the store could not be read: the entry is tried again
        DestinationTaken,    // something is here under the new name: the source stays, the destination is walked
        NotTheMovedFolder,   // the folder here came after the move: it stays, the destination is walked
        MoveHere,            // the folder is renamed here and its rows follow it
        SourceUnreadable,    // the old name cannot be looked at here: the entry is tried again
        RowsFollow,          // missing here but recorded: its rows move, it is made and filled from the service
        WalkAndRecord,       // never here under either name: the walk makes it, and it is recorded
        Walk,                // anything else: the destination is walked, nothing moves here
    };

    static Outcome Classify(const Facts& facts);
};
