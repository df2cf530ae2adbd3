#pragma once

// What the replay of another computer's file move does here, decided from
// the facts read under the local change lock (ReplayEntry::ReadFileMove) and
// nothing else: no store, disk or service is asked here. An entry that moves
// a file onto its own name is done before anything is read.
//
// The facts are read in a fixed order that the decisions depend on: the
// records of both names with the old name's open rows (one statement), then
// the file here under the old name; only when that file is here do the open
// rows count: whether content of it is still to go up and whether a move here
// onto the old name is still open; then whether this side's file went up
// after the move, then what is here under the new name. The open rows are
// read before the landings: a commit or a move landing in between is seen by
// one of the two answers.

#include "sync/rules/LocalItem.h"

#include <cstdint>
#include <optional>

class FileMoveClassification {
public:
    struct Facts {
        bool recordUnreadable = false;    // a record of either name could not be read
        bool sourceRecorded = false;      // a file record under the old name
        bool sourceVersioned = false;     // ... that holds the service's version
        bool targetRecorded = false;      // a file record under the new name
        LocalKind sourceHere = LocalKind::Missing;
        // Read only when the file is here under the old name.
        bool unsent = false;              // an upload row of the old name is open
        bool unsentAdd = false;           // ... and it is an add: the content was made here as a new file
        bool moveOntoOpen = false;        // a move here onto the old name is not sent yet
        bool ownNewer = false;            // this side's file went up there after the move
        LocalKind destinationHere = LocalKind::Missing;
        // The move's facts against the old name's record.
        std::int64_t entryMtime = 0;
        std::optional<std::int64_t> entrySize;
        std::int32_t recordMtime = 0;
        std::int64_t recordSize = 0;
    };

    enum class Outcome {
        ReadAgain,           // the store could not be read: the entry is tried again
        SourceGone,          // no file here under the old name: the record follows, the file is fetched
        NotTheMovedFile,     // a move here onto the old name is still open: the destination is fetched
        WentUpAfterTheMove,  // this side's file went up after the move: kept, the destination fetched
        NeverTheServices,    // the file here was never the service's: kept, goes up as new, destination fetched
                             // (so is one whose content waits to go up as an add, whatever version its
                             // record took since: a service's file kept beside it as a conflict copy
                             // gave it the version of the file then under the name, which may be a
                             // later one than the move took away)
        DestinationTaken,    // something is here under the new name: the destination fetched beside it
        MoveHere,            // the file here is the one moved: it is renamed here
    };

    static Outcome Classify(const Facts& facts);

    // After the file moved here: whether the move carries other facts than
    // the record holds while nothing of the file waits to go up, that is a
    // change the service made before the move that never came here. The
    // service's content is then fetched at the new name.
    static bool ServiceChangedBeforeMove(const Facts& facts);
};
