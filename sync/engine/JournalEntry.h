#pragma once

// One entry of the service's change journal (an element of the
// getSyncJournal reply's "commit_journal"), read and checked before the
// replay touches anything with it.
//
// An entry's "obj_type" and "action" give its kind (an XSYNCAction):
//   file   add XSYNCFileAdd, edit XSYNCFileMod, recycle XSYNCFileDel, move XSYNCFileMove
//   folder add XSYNCFolderAdd, edit XSYNCFolderMod, recycle XSYNCFolderDel, move XSYNCFolderMove
// Its "commit_desc" holds the commit's "status" ("1": it succeeded), the
// item's "version" and its path or, for a move, the source and destination
// paths (Base64url of the UTF-8 path with "/" separators); its "req_desc"
// holds the committing agent's options as it sent them, which differ by
// kind: a file add or change carries "local_mtime" and "size", a file move
// "local_mtime" only. Both descriptions may come as objects or as texts
// holding an object.
//
// Paths are decoded and pass PathGuard; each kind is read from the fields
// its request carries, and what a kind does not need is not required.
// Reading never throws.

#include "foundation/text/JsonValue.h"

#include <QString>

#include <cstdint>
#include <optional>

class JournalEntry {
public:
    enum class State {
        Usable,      // every field the kind needs is there and its paths are usable here
        Failed,      // the commit did not succeed on the service: nothing to replay
        Unreadable,  // not an object, an unknown kind, or a needed field missing or malformed
        Refused,     // a path that cannot exist in the sync folder (PathGuard)
    };

    static JournalEntry Read(const JsonValue& value);

    State state = State::Unreadable;
    QString problem;  // why, for Unreadable and Refused

    // Read first, whatever the state.
    QString agentKey;
    QString commitTime;
    QString objType;
    QString action;

    int kind = 0;            // an XSYNCAction; XSYNCNOP when unknown
    bool isFolder = false;
    QString version;         // commit_desc "version"
    QString path;            // relative path; the source of a move
    QString renamedFrom;     // path as the journal named it, once a move here renamed path
    QString destPath;        // relative path of a move's destination
    std::int64_t mtime = 0;  // req_desc "local_mtime"; 0 for a move that sent none
    // req_desc "size": a file add or change carries it, a move does not.
    std::optional<std::int64_t> size;
    // req_desc "my_base64_full_path_name" of a file add or change: where the
    // committing agent sent it (path is where the service put it). Empty
    // when the request named none that is usable here.
    QString requestedPath;

    bool IsMove() const;
    // The path as the journal named it.
    const QString& JournalPath() const;
    // "obj_type,action:path" (and "->destination" for a move), for log lines.
    QString Describe() const;
};

// What replaying one entry came to.
enum class EntryOutcome {
    Applied,     // done as far as it safely goes; the position may pass it
    NotApplied,  // not done: the position must stay before it
    Stop,        // the replay must end now (engine stopping, sync folder not mounted)
};
