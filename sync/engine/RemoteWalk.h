#pragma once

// One remote walk (PeltaSync::ResyncRemote): the service's listing of a
// folder, and recursively of every folder below it, compared with the disk
// and the store. Folders the service lists are made locally, files that are
// new or changed there are fetched (small ones at once, larger ones as
// download rows), and stored items that the service no longer lists are
// removed locally (deleteMissing) or registered with the service again.
// A walk of one object (depth 0, or not recursive) lists only that object.
//
// Order: each folder is finished (its folders, then its files, then its
// stored items) before the folders found in it are walked, in the order
// listed, each completely before the next.
//
// Nothing is taken from a failed read (FailedReads): a listing that failed
// or that lacks its lists, a folder the service no longer has when its
// listing comes back empty, a folder that cannot be made locally - that
// folder and its subtree are skipped and the pass reports Failed. A listing
// with entries that had to be skipped (RemoteListing) is acted on, but
// nothing at that level is removed or registered again, and the pass is
// Failed too. A pass that is not Complete gives no journal position.
//
// Data safety. No walk starts unless the sync folder is mounted
// (MountedFolder); every removal checks it again. Items with an open
// deletion or move row (the user removed or moved them) are left alone: not
// made again, not fetched, not walked. A stored item the service lacks is
// touched only when no request row has work to do for it (OpenWork); when it
// is gone locally too, only its rows go. Downloads are put into place
// through the safe replace; a file record takes the service's version, size
// and time only once the file is in place, and a fetch that does not end in
// place leaves a download row behind. Names compare exactly.
//
// Statements. Every prepared statement costs the agent a pause, so the
// stored rows and open requests of the walked tree are read once at the
// start and new records are written in batches (RecordBatch), at the latest
// every FlushRows records or FlushInterval. The folders that got new items
// are flushed to the disk once before each batch, not once per item. The
// marks of the items made are settled once their records are written: the
// records the batch wrote are compared with the disk as written, the others
// are read in one statement per flush. StatementBudget holds the counts.
//
// Files fetched at once are asked for (the file check) on the walk's thread
// and downloaded into the cache folder on threads of their own
// (WalkDownloads) while the walk goes on. They are put into place in
// batches of PlaceRows: each download is handed to the disk as it ends, and the batch's files are
// flushed together before any of them is put into place, so a file never
// stands at its name before all of it is on the disk, while the disk's waits
// overlap. A full batch is flushed on a thread of its own while the next one
// downloads; it is put into place (on the walk's thread, each file through
// the same checks) before the next goes to the disk. A folder's closing step
// waits for the batches that hold its files.
//
// One object per walk, on the engine's thread.

#include "sync/engine/LandedUploads.h"
#include "sync/engine/RecordBatch.h"
#include "sync/engine/RemoteListing.h"
#include "sync/engine/WalkDownloads.h"
#include "sync/rules/FailedReads.h"
#include "sync/rules/FileDescriptor.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/PendingLocalMoves.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class PeltaSync;

class RemoteWalk {
public:
    static constexpr int FlushRows = 100;
    static constexpr std::chrono::seconds FlushInterval{1};
    static constexpr int PlaceRows = 100;
    // How often a wait for a download looks whether the engine stopped.
    static constexpr std::chrono::milliseconds DownloadLook{100};

    RemoteWalk(PeltaSync& engine, bool recursive, bool deleteMissing, bool logExchange);

    // Walks path (a relative path; "", "0" and "\" are the sync folder) at
    // depth. timestamp, when empty, takes the first usable listing's time
    // stamp; the caller keeps it only for a Complete pass.
    PassResult Run(const QString& path, int depth, QString& timestamp);

private:
    struct Level {
        QString path;
        int depth = 1;
        bool finish = false;  // the level's closing step, after its subtree
        QString key;          // the parent value of its children's rows
        bool complete = false;
    };
    struct StoredFile {
        QString key;
        std::int32_t mtime = 0;
        std::int64_t size = 0;
        QString version;
    };

    bool Prepare();
    bool ReadStoredFolders();
    bool ReadStoredFiles();
    bool ReadUserChanges();
    QString Subtree(const QString& column) const;

    // One level; the folders to walk below it.
    QStringList WalkLevel(Level& level);
    bool FolderKey(const QString& folder, QString& key);
    bool List(const Level& level, RemoteListing& listing);
    bool FolderStillThere(const Level& level, const RemoteListing& listing);
    void FolderEntry(const RemoteEntry& entry, const QString& parentKey, QStringList& subfolders);
    void FileEntry(const RemoteEntry& entry, const QString& parentKey);
    void StoredFolders(const Level& level, QStringList& subfolders);
    void StoredFiles(const Level& level);
    bool LandedSinceListing(const QString& path) const;
    void FinishLevel(const Level& level);

    // Fetching. A file fetched waits in the cache folder, flushed to the
    // disk and put into place with its batch.
    struct Fetched {
        PeltaRecVfsSyncFile record;
        std::optional<StoredFile> stored;
        QString target;
        std::future<bool> downloaded;
        FileDescriptor file;  // the target, open until it is flushed
        QString version;
        std::int64_t size = 0;
        std::int64_t mtime = 0;      // the service's
        std::int64_t heldMtime = 0;  // as the file system holds it
    };
    // A batch the disk flushes while the next one downloads.
    struct Flushing {
        std::vector<Fetched> files;
        std::future<std::vector<int>> errors;  // per file: 0 once it is on the disk, else errno
        std::vector<Level> finishing;          // closing steps waiting for this batch
    };
    void Fetch(const RemoteEntry& entry, const QString& parentKey, const StoredFile* stored);
    WalkDownloads& Downloads();
    // Waits for the file's download; false when it is left to a download row.
    bool Downloaded(Fetched& fetched);
    // A level's closing step, at once or after the batches holding its files.
    void FinishAfterFetches(const Level& level);
    // The downloads waiting go to the disk as one batch, after the batch
    // before them is in place.
    void StartFlushing();
    // Waits for the batch at the disk and puts its files into place.
    void PlaceFlushed();
    // Every download waiting is put into place.
    void PlaceFetched();
    void Place(Fetched& fetched);
    enum class Placement { InPlace, Beside, NotPlaced };
    Placement PutInPlace(const QString& target, const QString& path, const StoredFile* stored,
                         const QString& version, int& error, LocalFacts& placed);
    void Record(const PeltaRecVfsSyncFile& record, const StoredFile* stored, std::int64_t heldMtime,
                const LocalFacts& placed);
    // The file's record, stored when the walk began, is gone: the removal of
    // the file here was taken in since.
    bool RecordGone(const QString& path);
    bool QueueDownload(PeltaRecVfsSyncFile record, const StoredFile* stored);

    // Stored items the service does not list.
    bool MayChange(const QString& path);
    void DropStale(const QString& path, int kind);

    bool IsUserChanged(const QString& path) const;
    bool Running();
    void FlushIfDue();
    // The folders changed since the last flush are flushed to the disk, then
    // the records are written.
    void Flush(bool all);
    // An item made in its folder; the folder is flushed before the records.
    void Touched(const QString& path);
    // An item the walk made or replaced, still marked as the engine's
    // operation: the mark is lowered to the settle mark once its record is
    // written (at the next flush).
    void Settle(const QString& path);

    QString Full(const QString& relative) const;
    static QString Join(const QString& folder, const QString& name);
    static QString ParentOf(const QString& relative);

    PeltaSync& engine_;
    const bool recursive_;
    const bool deleteMissing_;
    const bool logExchange_;
    bool objectWalk_ = false;
    QString root_;
    QString start_;
    QString* timestamp_ = nullptr;
    FailedReads failed_;
    bool badListing_ = false;  // entries were skipped somewhere
    LandedUploads::Mark listedFrom_ = 0;  // the landings before the current level's listing
    PendingLocalMoves::Mark fetchesFrom_ = 0;  // the moves taken in before the records were read
    RecordBatch batch_;
    std::chrono::steady_clock::time_point lastFlush_;

    QHash<QString, QString> storedFolders_;  // path -> key
    QHash<QString, StoredFile> storedFiles_;
    QHash<QString, QStringList> folderChildren_;  // stored folders by their folder
    QHash<QString, QStringList> fileChildren_;    // stored files by their folder
    QSet<QString> userChanged_;  // paths of open deletion and move rows
    QSet<QString> listed_;       // the current level's listed paths
    QHash<QString, QString> unsynced_;  // folder -> the full path of an item made in it
    QStringList settling_;              // marked paths whose records wait for the flush
    std::vector<Fetched> fetched_;      // downloads waiting to go to the disk
    std::vector<Level> finishing_;      // closing steps waiting for those
    std::optional<Flushing> flushing_;  // the batch at the disk
    std::unique_ptr<WalkDownloads> downloads_;  // made at the first download; ends before the batches
};
