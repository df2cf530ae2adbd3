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

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class LocalListing;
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
    void SetMovedHereLater(OwnNewer movedHereLater) { movedHereLater_ = std::move(movedHereLater); }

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
    // The files of one folder looked at together: their records and their
    // open upload rows read in two statements up front, and the rows of the
    // files removed dropped in one statement each afterwards, all under the
    // caller's one hold of the local change lock.
    struct Batch {
        QHash<QString, PeltaRecVfsSyncFile> records;
        QSet<QString> contentOpen;
        bool readFailed = false;
        QStringList removed;  // record rows to drop
        QStringList dropped;  // waiting downloads to drop
    };

    bool MayDelete(const QString& path);
    // A file that matches its record is deleted; anything else is kept, and
    // with queueKept queued for upload (a folder's pass queues what it kept
    // afterwards, folders first). With a batch, what it read up front is
    // taken and the rows to drop are added to it.
    Result RemoveFile(const QString& path, bool queueKept, Batch* batch = nullptr);
    void ReadBatch(const QString& folder, const LocalListing& listing, Batch& batch);
    void FlushBatch(Batch& batch);
    void ForgetFile(const QString& path, bool found, Batch* batch);
    QString AsideOf(const QString& path) const;
    void KeepWrittenMeanwhile(const QString& path);
    // Removes what is unchanged below folder, then folder once it is empty.
    // True when folder is gone.
    bool RemoveUnchanged(const QString& folder);
    // Queues folder and everything that is left below it for upload.
    void QueueKept(const QString& folder);
    void KeepForUpload(const QString& path);
    // Drops the rows of folder and below it whose item is gone locally.
    void ForgetGoneRows(const QString& folder);
    void DropDownloads(const QString& path);
    bool RemoveEmptyFolder(const QString& path, int& error);
    QString Full(const QString& path) const;

    PeltaSync& engine_;
    MountedFolder& mounted_;
    QString root_;
    OwnNewer ownNewer_;
    OwnNewer movedHereLater_;
    bool stopped_ = false;
};
