#pragma once

// A file or folder that the service recycled, taken away locally only as far
// as that is safe. A local file is deleted only when it still matches its
// record (SafeReplace::Matches: the same FileStamp, a stored
// version, no open upload row), right before the deletion. Anything else - a
// changed file, a file the store does not know, a folder that still holds
// such a file - stays where it is and is queued for upload again as a new
// item (folders before what they hold), since the service no longer has it.
// A folder is removed only once it is empty; items that are not regular
// files or folders are never touched, and a folder that cannot be listed is
// kept whole. Rows of items that are gone locally are dropped without any
// request: the service already has the change.
//
// Nothing is deleted unless the engine is running and the sync folder is
// mounted (MountedFolder): an unmounted folder looks empty, and its items
// must not be taken for deleted.
//
// One object per replay, on the engine's thread.

#include "foundation/db/PeltaRecVfsSyncFile.h"
#include "sync/engine/RecycledSubtree.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class MountedFolder;
class PeltaSync;

class RemoteRecycle {
public:
    enum class Result {
        Removed,  // the item is gone locally (or was never there)
        Kept,     // the item, or part of a folder, stays and is queued for upload
        Failed,   // it could not be looked at or removed; nothing more was done
        Stopped,  // the engine is stopping or the sync folder is not mounted
    };

    // Whether this side put content at a path on the service after the
    // recycling being applied: that file is not the one recycled.
    using OwnNewer = std::function<bool(const QString& path)>;

    RemoteRecycle(PeltaSync& engine, MountedFolder& mounted);

    // A file for which ownNewer holds stays untouched: the service has it.
    void SetOwnNewer(OwnNewer ownNewer) { ownNewer_ = std::move(ownNewer); }
    // Whether a folder move made here onto a folder's name (or onto a folder
    // above it) reaches the service after the recycling being applied: what
    // lies there then came with the move, not with the folder recycled.
    // openInStore: such a move's row is open, as the store said in the read
    // the recycling takes its decisions from.
    using MovedHereLater = std::function<bool(const QString& path, bool openInStore)>;
    void SetMovedHereLater(MovedHereLater movedHereLater) { movedHereLater_ = std::move(movedHereLater); }

    Result File(const QString& path);
    Result Folder(const QString& path);
    // A recycling of this side's own that reached a file still here just as
    // its record has it (with a version, no upload open): the deletion was
    // dropped here once the service's file had changed, while its first
    // commit, unanswered, was still on its way and landed after that change.
    // The service no longer holds the file this side holds as synced: it
    // stays and is queued for upload again as a new item (Kept). A file gone
    // here, changed here or put there again by this side afterwards is left
    // alone (Removed: nothing to do).
    Result OwnFile(const QString& path);

private:
    // A folder's subtree looked at together, under one hold of the local
    // change lock: what the store holds there read in one statement up
    // front (RecycledSubtree), and the rows of the items gone dropped in
    // one statement per table afterwards.
    struct Batch {
        explicit Batch(const QString& folder) : subtree(folder) {}
        RecycledSubtree subtree;
        QSet<QString> files;        // file rows to drop
        QSet<QString> folders;      // folder rows to drop
        QStringList dropped;        // downloads to drop
        QStringList droppedRows;    // ... of those, the ones whose rows are open
    };

    bool MayDelete(const QString& path);
    // A file that matches its record is deleted; anything else is kept, and
    // with queueKept queued for upload (a folder's pass queues what it kept
    // afterwards, folders first). With a batch, what it read up front is
    // taken and the rows to drop are added to it.
    Result RemoveFile(const QString& path, bool queueKept, Batch* batch = nullptr);
    // The folder here: its subtree read, then removed as far as unchanged.
    Result RecycleFolder(const QString& path);
    void FlushBatch(Batch& batch);
    void ForgetFile(const QString& path, bool found, bool downloadRows, Batch* batch);
    QString AsideOf(const QString& path) const;
    void KeepWrittenMeanwhile(const QString& path);
    // Removes what is unchanged below folder, then folder once it is empty.
    // True when folder is gone.
    bool RemoveUnchanged(const QString& folder, Batch& batch);
    // Queues folder and everything that is left below it for upload.
    void QueueKept(const QString& folder);
    void KeepForUpload(const QString& path);
    // Drops the rows of folder and below it whose item is gone locally.
    void ForgetGoneRows(const QString& folder);
    // The same with the subtree read already; the rows go with the batch's.
    void ForgetGoneRows(Batch& batch);
    void DropDownloads(const QString& path, bool rowsOpen);
    bool RemoveEmptyFolder(const QString& path, int& error);
    QString Full(const QString& path) const;

    PeltaSync& engine_;
    MountedFolder& mounted_;
    QString root_;
    OwnNewer ownNewer_;
    MovedHereLater movedHereLater_;
    bool stopped_ = false;
};
