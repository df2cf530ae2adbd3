#pragma once

// The data folder's files belong to the agent alone. Each is made with mode
// 0600 as it is created, so no other user can open it even for a moment
// (a descriptor opened then would read what is written later), and its
// folders are 0700. The process's umask is left as the user set it: files
// the agent writes into the sync folder keep the user's modes.
//
// Links are never followed. No state: any thread may call these.

#include <QString>
#include <QStringList>

#include <sys/types.h>

class QSaveFile;

class PrivateFile {
public:
    static constexpr mode_t FileMode = 0600;
    static constexpr mode_t FolderMode = 0700;

    // Creates an empty file with mode 0600 unless something is at path
    // already; true when it made one. error holds errno otherwise (EEXIST:
    // something was there).
    static bool MakeEmpty(const QString& path, int& error);

    // The folder, made with mode 0700 when it is not there (missing parents
    // with the usual mode); true when a folder is there in the end.
    static bool MakeFolder(const QString& path);

    // Opens a QSaveFile for writing with its temporary file 0600 from the
    // start. QSaveFile makes the temporary file 0600 and gives it the
    // target's mode only when a target exists, so a missing target is first
    // made empty; made says whether it was, for Discard.
    static bool OpenSave(QSaveFile& file, bool& made);
    // Gives up the writing; the empty target that OpenSave made goes again.
    static void Discard(QSaveFile& file, bool made);

    // Takes back what an earlier version left open: the folder becomes
    // 0700, each regular file in it 0600, and each of the named subfolders
    // the same, one level down. Every change is logged.
    static void Tighten(const QString& folder, const QStringList& subfolders);
};
