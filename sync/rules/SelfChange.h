#pragma once

// Whether a change reported on a path is the engine's own, the one test the
// directory monitor and the handling of a modification both use.
//
// The engine marks a path in the status object (PeltaRequestObject::FileMon)
// before it writes, moves or deletes there itself: with SelfChangeMark while
// its operation runs, then, once the store holds the outcome, with the short
// settle mark. A change on a path without a live mark is the user's. While
// the operation runs, every change there is the engine's own. Under the
// settle mark a change is the engine's own only while the disk still agrees
// with what the engine left there, that is with the store's record of the
// path: an item is there exactly when a record is, of the same kind, and a
// file has the recorded stamp (FileStamp). Anything else is the
// user's - an edit, a removal or a rename right after the engine's change -
// and goes through the normal handling, which compares with the store again.
//
// Under the settle mark, a report that an item is there (created, moved in,
// written) judged when nothing is there any more is the engine's own: the
// item went after the report, and whatever took it away - the user's removal
// or move - is reported on its own and judged then. Taken for the user's
// addition, the report would cancel the removal that follows it, and the
// user's deletion of a file the engine had just put in place would never
// reach the service. A report that an item went (deleted, moved away) is
// compared with the record as any other: a recorded item gone is the user's.
//
// An unreadable store or an item that cannot be looked at counts as the
// user's: the normal handling decides then. No state of its own; any thread
// may call it with a store connection of its own.

#include "sync/rules/FileStamp.h"
#include "sync/rules/LocalItem.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

class PeltaDb;
class PeltaRequestObject;

class SelfChange {
public:
    // What a report on a path says happened there.
    enum class Seen {
        There,  // an item was created, moved in, written or found there
        Gone,   // the item there was deleted or moved away
    };

    // root is the sync folder (absolute, "/"-separated, no trailing "/");
    // path is relative ("\a\b"; a missing leading "\" is added).
    static bool IsOwn(PeltaRequestObject& status, PeltaDb& store, const QString& root, const QString& path, Seen seen);

    // What the store holds at a path.
    struct Recorded {
        bool file = false;
        bool folder = false;
        FileStamp stamp;  // a file's
    };
    // The paths (as given) where the disk does not agree with the records.
    // known holds the records of paths the caller has just written itself
    // (by relative path with its leading "\"); the records of the others are
    // read in one statement per 200 paths.
    static QSet<QString> DiskDiffers(PeltaDb& store, const QString& root, const QStringList& paths,
                                     const QHash<QString, Recorded>& known = {});

private:
    // Under the settle mark: the report is the engine's own, as above.
    static bool SettledOwn(PeltaDb& store, const QString& root, const QString& relative, Seen seen);
    static bool ReadRecords(PeltaDb& store, const QStringList& paths, QHash<QString, Recorded>& records);
    static bool Agrees(const LocalFacts& facts, const Recorded& record);
};
