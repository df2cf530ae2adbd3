/*
 * Removes here an item the service no longer has, as the store and the disk show it right now. Run
 * checks the path and the mount, marks the item as the engine's own change, and has ReadStore load
 * the item's rows and the paths with open work. File or Folder then decides; a folder is walked by
 * EmptyFolder, which hands each file to TakeFile and each folder to RemoveIfEmpty. DropGoneRows
 * queues the rows of items missing here. storedFiles_, storedFolders_, open_, present_,
 * unreadable_ and settling_ carry state between these steps, and batch_ is flushed before any mark
 * is cleared.
 */
#include "sync/engine/RemoteDelete.h"

#include "foundation/Constants.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "sync/engine/OpenWork.h"
#include "sync/engine/PeltaSync.h"
#include "sync/rules/FailedReads.h"
#include "sync/rules/LocalListing.h"
#include "sync/rules/MountedFolder.h"
#include "sync/rules/PathGuard.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("\\");
const QString kWhere = QStringLiteral("PeltaSync::ResyncRemoteDelete");

void Log(const QString& text, int category = LogGeneral)
{
    PeltaSync::Log(text, category);
}

QString Join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('\\') + name;
}

}  // namespace

RemoteDelete::RemoteDelete(PeltaSync& engine) : engine_(engine), root_(engine.SyncFolder()), batch_(engine.Db()) {}

bool RemoteDelete::Run(const QString& path, int kind)
{
    // Rejects an empty path, the root itself, any path that ToRelativePath would alter (so only
    // paths already in relative form pass), and an empty sync folder.
    if (path.isEmpty() || path == kRoot || engine_.ToRelativePath(path) != path || root_.isEmpty())
        return false;
    MountedFolder mounted(root_);
    const MountedFolder::State state = mounted.Check();
    if (state != MountedFolder::State::Mounted) {
        Log(kWhere + QStringLiteral(":sync folder ") + MountedFolder::StateName(state) +
            QStringLiteral(", nothing removed:") + path);
        return false;
    }
    PeltaRequestObject& status = engine_.Status();
    // Marks the whole item as the engine's own change for the entire run, so events from removals
    // below it are not taken as local changes; the mark is cleared only after the flush.
    status.FileMon(path, PeltaRequestObject::SelfChangeMark, false);
    Log(kWhere + QStringLiteral("::") + path);
    bool done = false;
    try {
        // ReadStore must succeed first, since every later decision compares against what it
        // loaded; a kind equal to XFSFolder takes the folder path, and any other value is treated
        // as a file.
        done = ReadStore(path) && (kind == XFSFolder ? Folder(path) : File(path));
    } catch (const Lithos::SQLiteException& failure) {
        Log(kWhere + QStringLiteral("::Exception::") + PeltaDb::FormatSQLiteException(failure));
    }
    batch_.Flush();
    // The rows are gone now: what comes late from the removed items is the
    // engine's own while nothing is there again.
    for (const QString& removed : std::as_const(settling_))
        status.FileMon(removed, 1, true);
    status.FileMon(path, 1, true);
    return done;
}

// The rows of the item and below it, and the paths with open work there,
// read together right before anything is removed.
bool RemoteDelete::ReadStore(const QString& path)
{
    PeltaDb& db = engine_.Db();
    // Fills open_ with the paths that have open work at or below the item; a failure here stops
    // the run before anything is touched.
    if (!OpenWork::Below(db, path, open_))
        return false;
    const QString where = QStringLiteral(" where ") + OpenWork::AtOrBelow(QStringLiteral("path"), path);
    const auto statement = db.NewStatement();
    // QueryWith gives a negative count on failure; with zero rows FetchRow is not called. The same
    // statement is reused for the folder rows.
    int found =
        db.QueryWith(QStringLiteral("select path, mtime, size, version, change_time, inode from vfs_sync_file") + where,
                     *statement);
    if (found < 0)
        return false;
    while (found > 0 && statement->FetchRow()) {
        StoredFile file;
        file.mtime = db.GetColumnInt(QStringLiteral("mtime"), *statement);
        file.size = statement->GetColumnInt64ByName("size");
        file.change = statement->GetColumnInt64ByName("change_time");
        file.inode = statement->GetColumnInt64ByName("inode");
        file.version = db.ColumnText(QStringLiteral("version"), *statement);
        // Keyed by the exact stored path, so TakeFile finds a record only when the path built from
        // the listing has the same spelling.
        storedFiles_.insert(db.ColumnText(QStringLiteral("path"), *statement), file);
    }
    found = db.QueryWith(QStringLiteral("select path from vfs_sync_folder") + where, *statement);
    if (found < 0)
        return false;
    while (found > 0 && statement->FetchRow())
        storedFolders_.insert(db.ColumnText(QStringLiteral("path"), *statement));
    return true;
}

bool RemoteDelete::File(const QString& path)
{
    const LocalFacts facts = LocalItem::Stat(root_, Full(path));
    switch (facts.kind) {
    case LocalKind::File:
        present_.insert(path);
        TakeFile(path, FileStamp::Of(facts));
        return true;
    // present_ is still empty here, so every stored row at or below the path that no open request
    // or unreadable folder covers is queued for deletion.
    case LocalKind::Missing:
        DropGoneRows();
        return true;
    case LocalKind::Folder:
    case LocalKind::Other:
        Log(kWhere + QStringLiteral(":not a file here, left alone:") + path);
        return true;
    case LocalKind::Unknown:
        Log(kWhere + QStringLiteral(":cannot look at the item:") + path + QLatin1Char(':') +
            LocalItem::ErrorText(facts.error));
        // False tells the caller nothing was decided, unlike the kept cases above, which return
        // true.
        return false;
    }
    return false;
}

bool RemoteDelete::Folder(const QString& path)
{
    const LocalFacts facts = LocalItem::Stat(root_, Full(path));
    switch (facts.kind) {
    case LocalKind::Folder:
        break;
    case LocalKind::Missing:
        DropGoneRows();
        return true;
    case LocalKind::File:
    case LocalKind::Other:
        Log(kWhere + QStringLiteral(":not a folder here, left alone:") + path);
        return true;
    case LocalKind::Unknown:
        Log(kWhere + QStringLiteral(":cannot look at the item:") + path + QLatin1Char(':') +
            LocalItem::ErrorText(facts.error));
        return false;
    }
    // Open work on the folder itself leaves the whole folder and everything in it, not just that
    // item.
    if (open_.contains(path)) {
        Log(kWhere + QStringLiteral(":an open request waits, left alone:") + path);
        return true;
    }
    // EmptyFolder has filled present_ with what is still here, so DropGoneRows then drops only the
    // rows of items that are gone.
    EmptyFolder(path);
    DropGoneRows();
    return true;
}

// Depth first; a folder is looked at again once everything below it is done.
void RemoteDelete::EmptyFolder(const QString& path)
{
    struct Step {
        QString folder;
        bool after = false;
    };
    // The after-step is pushed before the children, so it pops only once all of them are done: for
    // A holding folder B, the order is A, B, B after, A after.
    std::vector<Step> steps{{path, false}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        if (step.after) {
            RemoveIfEmpty(step.folder);
            continue;
        }
        present_.insert(step.folder);
        const LocalListing listing = LocalListing::Read(root_, Full(step.folder), kWhere);
        if (!listing.IsComplete()) {
            Log(kWhere + QStringLiteral(":cannot list the folder, its content stays:") + step.folder +
                QLatin1Char(':') + LocalItem::ErrorText(listing.Error()));
            // No after-step is pushed, so the folder is never removed, and Covered keeps every row
            // below it.
            unreadable_ << step.folder;
            continue;
        }
        // Names are marked seen before any removal; TakeFile and RemoveIfEmpty take a name out
        // again only once it is really gone.
        for (const QString& name : listing.Present())
            present_.insert(Join(step.folder, name));
        steps.push_back({step.folder, true});
        for (const LocalEntry& entry : listing.Items()) {
            const QString child = Join(step.folder, entry.name);
            if (entry.kind == LocalKind::Folder)
                steps.push_back({child, false});
            else
                TakeFile(child, FileStamp::Of(entry));
        }
    }
}

void RemoteDelete::TakeFile(const QString& path, const FileStamp& here)
{
    if (PeltaSync::IsIgnoredFile(path)) {
        Log(kWhere + QStringLiteral(":never synchronised, kept:") + path);
        return;
    }
    if (open_.contains(path)) {
        Log(kWhere + QStringLiteral(":an open request waits, kept:") + path);
        return;
    }
    const auto stored = storedFiles_.constFind(path);
    if (stored == storedFiles_.constEnd()) {
        KeepAndSend(path, QStringLiteral("not in the store"));
        return;
    }
    if (stored->version.isEmpty()) {
        KeepAndSend(path, QStringLiteral("never reached the service"));
        return;
    }
    // Any difference in size, mtime, change time or inode from the record counts as changed here.
    if (!FileStamp::Describes(FileStamp{stored->size, stored->mtime, stored->change, stored->inode}, here)) {
        KeepAndSend(path, QStringLiteral("changed here"));
        return;
    }
    PeltaRequestObject& status = engine_.Status();
    // If the removal fails the mark is released at once; on success the path goes to settling_ and
    // stays marked until Run clears it after the flush.
    status.FileMon(path, PeltaRequestObject::SelfChangeMark, false);
    int error = 0;
    const bool removed = LocalItem::RemoveFile(root_, Full(path), error);
    if (!removed) {
        status.FileMon(path, 1, true);
        Log(kWhere + QStringLiteral(":cannot remove:") + path + QLatin1Char(':') + LocalItem::ErrorText(error));
        return;
    }
    settling_.append(path);
    present_.remove(path);
    batch_.Delete(path, XFSFile);
    // Taken out of storedFiles_ so DropGoneRows does not queue the same deletion a second time.
    storedFiles_.remove(path);
    engine_.SetIcon(path, XICODel);
}

void RemoteDelete::RemoveIfEmpty(const QString& folder)
{
    if (open_.contains(folder))
        return;
    PeltaRequestObject& status = engine_.Status();
    status.FileMon(folder, PeltaRequestObject::SelfChangeMark, false);
    QByteArray name;
    int error = 0;
    const FileDescriptor parent = LocalItem::OpenParent(root_, Full(folder), name, error);
    // With AT_REMOVEDIR, unlinkat relative to the opened parent removes only an empty folder.
    const bool removed = parent.IsOpen() && ::unlinkat(parent.Get(), name.constData(), AT_REMOVEDIR) == 0;
    // When OpenParent failed, error already holds its code; errno is read only after a failed
    // unlinkat.
    if (parent.IsOpen() && !removed)
        error = errno;
    if (!removed) {
        status.FileMon(folder, 1, true);
        // ENOTEMPTY or EEXIST means something was kept inside, which is expected and not logged.
        if (error != ENOTEMPTY && error != EEXIST)
            Log(kWhere + QStringLiteral(":cannot remove the folder:") + folder + QLatin1Char(':') +
                LocalItem::ErrorText(error));
        return;
    }
    settling_.append(folder);
    present_.remove(folder);
    batch_.Delete(folder, XFSFolder);
    storedFolders_.remove(folder);
    engine_.SetIcon(folder, XICODel);
}

// The file stays; its content goes to the service again as an upload.
void RemoteDelete::KeepAndSend(const QString& path, const QString& why)
{
    Log(kWhere + QStringLiteral(":") + why + QStringLiteral(", kept and sent again:") + path);
    engine_.FileAdd(path, 0, false, true);
}

// Rows whose items are gone here as well, and that no open request needs.
void RemoteDelete::DropGoneRows()
{
    for (auto file = storedFiles_.constBegin(); file != storedFiles_.constEnd(); ++file) {
        if (!present_.contains(file.key()) && !Covered(file.key()))
            batch_.Delete(file.key(), XFSFile);
    }
    for (const QString& folder : std::as_const(storedFolders_)) {
        if (!present_.contains(folder) && !Covered(folder))
            batch_.Delete(folder, XFSFolder);
    }
}

// An open request at or below the path, or a folder above it that could not
// be listed, keeps its row.
bool RemoteDelete::Covered(const QString& path) const
{
    for (const QString& open : open_) {
        // An open request below a row keeps it: open work at \A\B\f keeps the rows of \A\B and \A.
        if (FailedReads::IsAtOrBelow(open, path))
            return true;
    }
    for (const QString& folder : unreadable_) {
        if (FailedReads::IsAtOrBelow(path, folder))
            return true;
    }
    return false;
}

QString RemoteDelete::Full(const QString& relative) const
{
    // Copied because replace changes the string in place: with root /s and \a\b the result is
    // /s/a/b.
    QString names = relative;
    return root_ + names.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
