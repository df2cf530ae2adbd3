/*
 * Decides whether a reported change on a path is the engine's own by reading the path's mark count
 * from the status object and, under the lower settle count, comparing the store's file and folder
 * records with one fresh look at the disk. IsOwn and DiskDiffers both go through ReadRecords,
 * which fills a hash keyed by backslash-relative path, and Agrees, which matches one
 * LocalItem::Stat result against one record. Paths are turned into full "/" paths under root only
 * for the disk look.
 */
#include "sync/rules/SelfChange.h"

#include "foundation/Constants.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"
#include "sync/rules/FileStamp.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/PathGuard.h"

#include <cstdint>

namespace {

const QChar kSeparator = QLatin1Char('\\');
// Paths whose records one statement reads.
constexpr qsizetype kPathsPerRead = 200;

QString WithLeadingSeparator(const QString& path)
{
    // The separator is added only when missing, so "a\b" and "\a\b" both become "\a\b" and reach
    // the same record key.
    return path.startsWith(kSeparator) ? path : kSeparator + path;
}

QString FullPath(const QString& root, const QString& relative)
{
    // After WithLeadingSeparator a one-character path is the lone separator, the root itself, so
    // "\" gives root rather than root + "/"; "\a\b" under "/s" gives "/s/a/b".
    if (relative.size() == 1)
        return root;
    QString names = relative;
    return root + names.replace(kSeparator, QLatin1Char('/'));
}

void Log(const QString& text)
{
    AppLog.Write(text, LogMonitor);
}

}  // namespace

bool SelfChange::IsOwn(PeltaRequestObject& status, PeltaDb& store, const QString& root, const QString& path, Seen seen)
{
    const int count = status.FileMonCount(path);
    // Zero or below means no live mark: the change is the user's.
    if (count <= 0)
        return false;
    // At or above SelfChangeMark the engine's operation still runs, so the disk is not compared.
    if (count >= PeltaRequestObject::SelfChangeMark)
        return true;
    const QString relative = WithLeadingSeparator(path);
    // A count between one and the mark is the settle mark: the disk must still agree with the
    // record.
    if (SettledOwn(store, root, relative, seen))
        return true;
    Log(QStringLiteral("FileMon:changed since the engine's own change, the user's:") + relative);
    return false;
}

// The record is read before the disk is looked at, and the disk once: an
// item that goes meanwhile is seen gone, never half there.
bool SelfChange::SettledOwn(PeltaDb& store, const QString& root, const QString& relative, Seen seen)
{
    QHash<QString, Recorded> records;
    // An empty root, a path PathGuard answers with a non-empty result, or a failed read all count
    // as the user's change.
    if (root.isEmpty() || !PathGuard::CheckRelative(relative).isEmpty() || !ReadRecords(store, {relative}, records))
        return false;
    const LocalFacts facts = LocalItem::Stat(root, FullPath(root, relative));
    // For a path with neither record, records.value gives an all-false Recorded, which Agrees
    // accepts only for a missing item or one that is neither a file nor a folder.
    if (Agrees(facts, records.value(relative)))
        return true;
    // Only a There report with nothing on disk is rescued; a Gone report or any other disagreement
    // stays the user's.
    if (seen != Seen::There || facts.kind != LocalKind::Missing)
        return false;
    Log(QStringLiteral("FileMon:gone before its report was judged, not the user's addition:") + relative);
    return true;
}

QSet<QString> SelfChange::DiskDiffers(PeltaDb& store, const QString& root, const QStringList& paths,
                                      const QHash<QString, Recorded>& known)
{
    QSet<QString> differing;
    QStringList usable;
    for (const QString& path : paths) {
        const QString relative = WithLeadingSeparator(path);
        // An unusable path counts as differing at once and is never read or looked at.
        if (root.isEmpty() || !PathGuard::CheckRelative(relative).isEmpty())
            differing.insert(path);
        else if (!known.contains(relative))
            usable << relative;
    }
    // The copy lets records read from the store join the caller's own without changing them; paths
    // in known are not read again.
    QHash<QString, Recorded> records = known;
    // Reads go in slices of kPathsPerRead: 450 paths take reads of 200, 200 and 50.
    for (qsizetype from = 0; from < usable.size(); from += kPathsPerRead) {
        // One failed read returns every given path as differing, even those already settled.
        if (!ReadRecords(store, usable.mid(from, kPathsPerRead), records)) {
            for (const QString& path : paths)
                differing.insert(path);
            return differing;
        }
    }
    for (const QString& path : paths) {
        const QString relative = WithLeadingSeparator(path);
        // A path with no record in either table compares as the all-false Recorded.
        if (!differing.contains(path) && !Agrees(LocalItem::Stat(root, FullPath(root, relative)), records.value(relative)))
            differing.insert(path);
    }
    return differing;
}

// The file and folder records of the paths, in one statement.
bool SelfChange::ReadRecords(PeltaDb& store, const QStringList& paths, QHash<QString, Recorded>& records)
{
    // Each path goes into the statement as a literal made by PeltaRec::Literal, and the same list
    // serves both halves of the union.
    QStringList literals;
    for (const QString& path : paths)
        literals << PeltaRec::Literal(path);
    const QString list = QLatin1Char('(') + literals.join(QStringLiteral(", ")) + QLatin1Char(')');
    try {
        const auto statement = store.NewStatement();
        const int found = store.QueryWith(
            QStringLiteral("select 2 as kind, path, size, mtime, change_time, inode from vfs_sync_file where path in ") +
                list + QStringLiteral(" union all select 1, path, 0, 0, 0, 0 from vfs_sync_folder where path in ") + list,
            *statement);
        // A negative count is failure; zero rows leave the hash unchanged and still succeed.
        if (found < 0)
            return false;
        while (found > 0 && statement->FetchRow()) {
            // operator[] creates the entry, so a path with both a file and a folder row ends with
            // both flags set, which Agrees never accepts.
            Recorded& record = records[store.ColumnText(QStringLiteral("path"), *statement)];
            // A row whose kind equals XFSFolder only sets the folder flag; any other kind is read
            // as a file with its stamp.
            if (store.GetColumnInt(QStringLiteral("kind"), *statement) == XFSFolder) {
                record.folder = true;
                continue;
            }
            record.file = true;
            record.stamp.size = statement->GetColumnInt64ByName("size");
            record.stamp.mtime = store.GetColumnInt(QStringLiteral("mtime"), *statement);
            record.stamp.change = statement->GetColumnInt64ByName("change_time");
            record.stamp.inode = statement->GetColumnInt64ByName("inode");
        }
    } catch (const Lithos::SQLiteException& failure) {
        // Store exceptions are logged and turned into false, the same answer as a failed query.
        Log(QStringLiteral("SelfChange:the records cannot be read:") + PeltaDb::FormatSQLiteException(failure));
        return false;
    }
    return true;
}

bool SelfChange::Agrees(const LocalFacts& facts, const Recorded& record)
{
    switch (facts.kind) {
    case LocalKind::File:
        // The disk stamp is built by FileStamp::Of and must be described by the recorded one.
        return record.file && !record.folder && FileStamp::Describes(record.stamp, FileStamp::Of(facts));
    case LocalKind::Folder:
        return record.folder && !record.file;
    case LocalKind::Unknown:
        // An item that could not be looked at never agrees.
        return false;
    case LocalKind::Missing:
    case LocalKind::Other:  // not an item: nothing the engine left is there
        break;
    }
    // Missing and Other agree only when the store holds neither record.
    return !record.file && !record.folder;
}
