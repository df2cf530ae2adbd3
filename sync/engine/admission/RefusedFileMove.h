#pragma once

// What the engine does with a file's move that the service refuses - outright
// ("object path error"), because another file holds the new name there
// ("dest file exists"), or because the new name's folder is gone there, the
// journal replayed past the refusal ("parent of dest not exist") - decided
// from the facts read under the local change lock
// (PeltaSync::ReadRefusedMoveFacts) and nothing else: no store, disk or
// service is asked here.
//
// The service still has the file under the old name; this side has the user's
// rename. The rename stands: the moved file ends under the new name on both
// sides, the old name goes from the service in the version the move knew, and
// the service's other file of the new name is kept (beside the moved file as
// a conflict copy, where both cannot have the name). What lies under the new
// name here by the time the refusal comes decides how: the moved file may have
// gone on here (moved again, deleted) and the service's other file may have
// come to the free name. The name here is the refused name after the folder
// moves made here since the move; the later rows are those of that name
// queued after the move.

#include "sync/rules/LocalItem.h"

class RefusedFileMove {
public:
    struct Facts {
        bool storeUnreadable = false;   // a record or a row could not be read
        bool renamedMeanwhile = false;  // the open row names other items than the refused request
        bool movedOn = false;           // a move from the name here, queued later, is still to register
        bool deletedAfter = false;      // a deletion of the name here was queued later
        LocalKind here = LocalKind::Missing;  // what lies under the name here (Unknown: the look failed)
        bool recordedHere = false;      // a file record of the name here
    };

    enum class Outcome {
        GoAgain,      // the row stays and goes again (under its new names, or once the store and the disk read)
        MovedOn,      // the file's next move starts at the old name; the row ends
        DeletedHere,  // the old name goes in the version the move knew; later deletions of the new name know
                      // no version of the service's file there; the row ends
        AddHere,      // the file here is the moved one: the old name goes in the version the move knew, the
                      // file goes up anew under its name here (the add puts the service's file beside it)
        GoneHere,     // nothing of the move's is here and no later row says why (the change is not taken in
                      // yet): the old name goes, the record of the name here is dropped; the row ends
    };

    static Outcome Classify(const Facts& facts);
    // Whether the service's file under the refused name is fetched to the
    // name here afterwards: nothing recorded here stands for it, and no row
    // still to go will bring it (a deletion of the name that knows no version
    // of it does).
    static bool FetchesServiceFile(const Facts& facts, Outcome outcome);
};
