/*
 * Decides whether the sync folder is mounted, removed or not mounted, and keeps a pause per folder
 * that all objects with a notice share. Check runs Look, which looks at the folder path following
 * links, then at its parent when the folder is gone, then at the marker file through
 * LocalItem::Stat. When the marker is absent, Look falls back to LookWithoutMarker. Report then
 * records the state and flips the shared paused set, telling the notice only when the set changes.
 * WriteMarker makes the cache folder and the marker, and Recreate makes a removed folder again
 * before writing the marker.
 */
#include "sync/rules/MountedFolder.h"

#include "foundation/Constants.h"
#include "foundation/log/PeltaLog.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/LocalListing.h"
#include "sync/rules/SyncFolderNotice.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Log(const QString& text)
{
    AppLog.Write(QStringLiteral("MountedFolder:") + text, LogGeneral);
}

// What is at an absolute path, following links (the sync folder may be
// reached through one): 0 and the mode, or the errno.
int LookAt(const QString& path, mode_t& mode)
{
    // The flags are 0 rather than AT_SYMLINK_NOFOLLOW, so a link at path is followed; only the
    // type is asked for.
    struct statx info {};
    if (::statx(AT_FDCWD, path.toUtf8().constData(), 0, STATX_TYPE, &info) != 0)
        return errno;
    mode = info.stx_mode;
    return 0;
}

bool IsGone(int error)
{
    // ENOTDIR counts as gone because it means a name on the way is not a folder.
    return error == ENOENT || error == ENOTDIR;
}

// The folders whose absence has been told and whose return has not: the
// pause is the folder's, whichever thread's look found it and whichever
// finds it back.
std::mutex pausedLock;
std::set<QString> pausedFolders;  // guarded by pausedLock

// Marks the folder paused or not; true when that changed.
bool SetPaused(const QString& folder, bool paused)
{
    std::lock_guard lock(pausedLock);
    // insert's second member and erase's count tell whether the set changed, so when several
    // objects see the same state, only the first gets true.
    if (paused)
        return pausedFolders.insert(folder).second;
    return pausedFolders.erase(folder) > 0;
}

QString ParentOf(const QString& folder)
{
    const qsizetype cut = folder.lastIndexOf(QLatin1Char('/'));
    // "/mnt/sync" gives "/mnt"; "/sync" cuts at 0 and gives "/", as does a path without any "/".
    return cut <= 0 ? QStringLiteral("/") : folder.left(cut);
}

}  // namespace

const QString MountedFolder::MarkerName = QStringLiteral(".mounted");

MountedFolder::MountedFolder(QString syncFolder, SyncFolderNotice* notice)
    : folder_(std::move(syncFolder)), notice_(notice)
{
}

QString MountedFolder::MarkerPath() const
{
    return folder_ + QLatin1Char('/') + CacheFolderName + QLatin1Char('/') + MarkerName;
}

MountedFolder::State MountedFolder::Check()
{
    QString reason;
    const State state = Look(reason);
    Report(state, reason);
    return state;
}

MountedFolder::State MountedFolder::Look(QString& reason)
{
    // A relative path, or "/" itself, is refused before any look, and ParentOf relies on an
    // absolute path.
    if (!folder_.startsWith(QLatin1Char('/')) || folder_ == QLatin1String("/")) {
        reason = QStringLiteral("no usable sync folder");
        return State::NotMounted;
    }
    mode_t mode = 0;
    const int error = LookAt(folder_, mode);
    if (IsGone(error)) {
        mode_t parentMode = 0;
        // Only when the folder itself is gone does its parent decide: a parent folder that is
        // there means the sync folder alone was deleted, which is Removed.
        const int parentError = LookAt(ParentOf(folder_), parentMode);
        if (parentError == 0 && S_ISDIR(parentMode)) {
            reason = QStringLiteral("folder missing, its parent is there");
            return State::Removed;
        }
        // A parent that is there but is not a folder also gets the "missing" text; any other
        // parent error is named.
        reason = IsGone(parentError) || parentError == 0 ? QStringLiteral("folder and its parent are missing")
                                                         : QStringLiteral("parent cannot be looked at: ") +
                                                               LocalItem::ErrorText(parentError);
        return State::NotMounted;
    }
    if (error != 0) {
        reason = QStringLiteral("cannot be looked at: ") + LocalItem::ErrorText(error);
        return State::NotMounted;
    }
    if (!S_ISDIR(mode)) {
        reason = QStringLiteral("not a folder");
        return State::NotMounted;
    }
    // Stat gets folder_ as its root, so nothing below the sync folder is followed on the way to
    // the marker.
    const LocalFacts marker = LocalItem::Stat(folder_, MarkerPath());
    if (marker.kind == LocalKind::File)
        return State::Mounted;
    // A marker that cannot be looked at is not taken as absent, so it never leads to a content
    // check or a rewritten marker.
    if (marker.kind == LocalKind::Unknown) {
        reason = QStringLiteral("marker cannot be looked at: ") + LocalItem::ErrorText(marker.error);
        return State::NotMounted;
    }
    // A missing marker, or a folder or other non-file item in its place, all end here.
    return LookWithoutMarker(reason);
}

MountedFolder::State MountedFolder::LookWithoutMarker(QString& reason)
{
    int error = 0;
    // The cache folder is the excepted name, so a folder holding only the cache folder counts as
    // empty and is NotMounted.
    const bool content = LocalListing::HasEntries(folder_, CacheFolderName, error);
    if (error != 0) {
        reason = QStringLiteral("cannot be read: ") + LocalItem::ErrorText(error);
        return State::NotMounted;
    }
    if (!content) {
        reason = QStringLiteral("empty and without its marker");
        return State::NotMounted;
    }
    Log(QStringLiteral("marker missing from a folder with content, written again:") + folder_);
    // The answer is Mounted whatever WriteMarker returns; WriteMarker logs its own failure.
    WriteMarker();
    return State::Mounted;
}

void MountedFolder::Report(State state, const QString& reason)
{
    // changed is true on the first report and whenever the state differs from the last one.
    const bool changed = !checked_ || state != last_;
    checked_ = true;
    last_ = state;
    // paused_ follows this object's own result, whether or not it has a notice.
    paused_ = state == State::NotMounted;
    // The pause is the folder's, and whoever flips it tells the user. An
    // object with no one to tell leaves it alone: taken by such an object,
    // the change would never be told, and a folder back would never restart
    // the monitor.
    if (notice_ == nullptr) {
        if (changed && state == State::NotMounted)
            Log(QStringLiteral("not mounted, syncing paused:") + folder_ + QLatin1Char(':') + reason);
        return;
    }
    switch (state) {
    case State::NotMounted:
        // For example, objects A and B both have notices: A finds NotMounted and inserts, so A
        // logs and tells; B then finds NotMounted, gets false and stays silent; if B later finds
        // Mounted, its erase succeeds and B tells SyncFolderAvailable.
        if (SetPaused(folder_, true)) {
            Log(QStringLiteral("not mounted, syncing paused:") + folder_ + QLatin1Char(':') + reason);
            if (notice_ != nullptr)
                notice_->SyncFolderUnavailable(folder_, reason);
        }
        break;
    case State::Removed:
        // Removed leaves the shared set alone, so a folder that is already paused stays paused
        // until some object finds it Mounted.
        if (changed)
            Log(QStringLiteral("removed by the user, to be made again:") + folder_);
        break;
    case State::Mounted:
        if (SetPaused(folder_, false)) {
            Log(QStringLiteral("mounted again, syncing resumes:") + folder_);
            if (notice_ != nullptr)
                notice_->SyncFolderAvailable(folder_);
        }
        break;
    }
}

bool MountedFolder::WriteMarker()
{
    const QString cache = folder_ + QLatin1Char('/') + CacheFolderName;
    int error = 0;
    const LocalFacts folder = LocalItem::Stat(folder_, cache);
    // Only a missing cache folder is made, and EEXIST from another object making it at the same
    // moment is accepted; something else in its place is left for CreateFile to fail on.
    if (folder.kind == LocalKind::Missing && !LocalItem::MakeFolder(folder_, cache, error) && error != EEXIST) {
        Log(QStringLiteral("cannot make the cache folder:") + cache + QLatin1Char(':') + LocalItem::ErrorText(error));
        return false;
    }
    const QString marker = MarkerPath();
    // A marker that is already there is not written again.
    if (LocalItem::Stat(folder_, marker).kind == LocalKind::File)
        return true;
    const FileDescriptor file = LocalItem::CreateFile(folder_, marker, error);
    if (file.IsOpen()) {
        // The content is two bytes; sizeof less one leaves out the terminating null.
        static const char content[] = "1\n";
        if (::write(file.Get(), content, sizeof content - 1) < 0)
            error = errno;
    }
    // Success is judged by a fresh look, not by CreateFile or write. A marker made by another
    // object in between still counts (CreateFile then gives EEXIST), and so does a file left by a
    // failed write.
    if (LocalItem::Stat(folder_, marker).kind != LocalKind::File) {
        Log(QStringLiteral("cannot write the marker:") + marker + QLatin1Char(':') + LocalItem::ErrorText(error));
        return false;
    }
    Log(QStringLiteral("marker written:") + marker);
    return true;
}

bool MountedFolder::Recreate()
{
    // A plain mkdir of the absolute path, one level, with 0777 less the umask. EEXIST is accepted,
    // as when the folder came back after Look.
    const int made = ::mkdir(folder_.toUtf8().constData(), 0777) == 0 ? 0 : errno;
    if (made != 0 && made != EEXIST) {
        Log(QStringLiteral("cannot make the sync folder again:") + folder_ + QLatin1Char(':') +
            LocalItem::ErrorText(made));
        return false;
    }
    Log(QStringLiteral("sync folder made again:") + folder_);
    // The result is WriteMarker's, so a folder that was made but got no marker gives false.
    return WriteMarker();
}

QString MountedFolder::StateName(State state)
{
    switch (state) {
    case State::Mounted:
        return QStringLiteral("mounted");
    case State::NotMounted:
        return QStringLiteral("not mounted");
    case State::Removed:
        return QStringLiteral("removed");
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}
