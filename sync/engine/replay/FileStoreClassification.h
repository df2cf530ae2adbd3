#pragma once

// What the replay of a file added or changed there does here, decided from
// the facts read before anything is fetched: the record of the name (one
// statement), the file here, and whether a move here onto or away from the
// name is still open. Nothing is asked of the store, the disk or the service
// here.

class FileStoreClassification {
public:
    struct Facts {
        bool recorded = false;        // a file record under the name
        bool sameVersion = false;     // ... in the entry's version
        bool recordVersioned = false; // ... holding a version of the service's
        bool entryNewer = false;      // ... older than the entry's (both versions numbers)
        bool add = false;             // the entry is an add: its agent sent no version it knew
        bool byThisSide = false;      // ... committed by this computer
        bool fileHere = false;        // a regular file under the name here
        bool moveOntoOpen = false;    // a move here onto the name, not sent yet
        // Without a record: a move here away from the name, not sent yet, of
        // the file in the entry's version.
        bool movedAwayInVersion = false;
    };

    enum class Outcome {
        AlreadyHere,  // the record is of the entry's version and vouches for the file here
        Fetch,        // the service's content is fetched; the safe replace decides over the file here
        // Another computer added a file under the name of the file here,
        // which it never saw: a service that overwrites on add has the added
        // file only, and the file here is the one copy of its content. The
        // record stops vouching for it, so the fetched file goes beside it
        // and it goes up again as an edit of the added version.
        FetchBeside,
        // The entry's file came here by another way before its entry (a
        // walk, a download kept beside, this computer's own upload) and the
        // user moved it since: it is here under the new name, where the
        // move takes it on the service too. Fetched again, it would stay
        // under the old name here alone.
        MovedAway,
    };

    static Outcome Classify(const Facts& facts);
};
