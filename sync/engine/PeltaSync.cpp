// PeltaSync: construction, binding, the abort flag, paths and record keys.

#include "sync/engine/PeltaSync.h"

#include "client/PeltaAPI.h"
#include "foundation/ProcessState.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/SyncFolders.h"
#include "sync/filter/FileFilter.h"
#include "sync/rules/PathGuard.h"
#include "sync/rules/RecordKey.h"

#include <exception>

namespace {

// The one reader of the sync_folder setting; the constructor and SetAgentSetting both build their
// folder snapshot from it.
QString SyncFolderSetting(const PeltaSyncAgentSetting& settings)
{
    return settings.Get(QStringLiteral("sync_folder"));
}

}  // namespace

// Members are initialised in declaration order, so shellCacheDir_ is set before markers_ is built
// from it. db_ dereferences settings first, so a null settings fails before anything else.
PeltaSync::PeltaSync(PeltaReg* reg, PeltaSyncAgentSetting* settings, InFlight& flight, PeltaRequestObject& status,
                     PeltaTrackConflict& conflicts)
    : db_(std::make_unique<PeltaDb>(*settings)),
      reg_(reg),
      settings_(settings),
      flight_(flight),
      status_(status),
      conflicts_(conflicts),
      userSn_(settings->Get(QStringLiteral("user_sn"))),
      shellCacheDir_(reg->MarkerFolder()),
      markers_(shellCacheDir_),
      api_(std::make_unique<PeltaAPI>(reg, settings)),
      folders_(std::make_shared<const SyncFolders>(SyncFolderSetting(*settings)))
{
    // An unusable sync folder is only logged: the engine still comes up, and every later path
    // conversion refuses with "no usable sync folder".
    if (!folders_->IsUsable())
        Log(QStringLiteral("PeltaSync:sync folder is not an absolute path:") + SyncFolderSetting(*settings),
            LogGeneral);
}

PeltaSync::~PeltaSync() = default;

// ---- Binding and the abort flag --------------------------------------------

void PeltaSync::SetAgentSetting(PeltaSyncAgentSetting* settings)
{
    // A null settings changes nothing, not even the abort flag.
    if (settings == nullptr)
        return;
    api_->SetAgentSetting(settings);
    settings_.store(settings);
    // The new snapshot is built outside the lock, which is held only for the pointer swap. Threads
    // that copied the old pointer keep working on the old folders until they finish.
    auto folders = std::make_shared<const SyncFolders>(SyncFolderSetting(*settings));
    if (!folders->IsUsable())
        Log(QStringLiteral("PeltaSync:sync folder is not an absolute path:") + SyncFolderSetting(*settings),
            LogGeneral);
    {
        std::lock_guard lock(foldersMutex_);
        folders_ = std::move(folders);
    }
    // Raised only after the new snapshot is in place, so a pass that stops and starts again sees
    // the new folders.
    abort_.store(true);
}

bool PeltaSync::IsRunning() const
{
    return AppState.load() != XAPPExit && !abort_.load();
}

void PeltaSync::Log(const QString& text, int category)
{
    AppLog.Write(text, category);
}

// A missing entry and an entry holding "" both give "".
QString PeltaSync::Field(const XMap& map, const char* name)
{
    const auto found = map.find(QLatin1String(name));
    return found == map.end() ? QString() : found->second;
}

std::shared_ptr<const SyncFolders> PeltaSync::Folders() const
{
    // Returns a copy of the shared pointer, taken under the lock, so the snapshot stays alive for
    // the caller even if SetAgentSetting swaps it meanwhile.
    std::lock_guard lock(foldersMutex_);
    return folders_;
}

QString PeltaSync::SyncFolder() const
{
    return Folders()->SyncFolder();
}

QString PeltaSync::CacheDir() const
{
    return Folders()->CacheDir();
}

// The store's exception type is caught first so its log line uses the store's own formatting.
// Exceptions not derived from std::exception still leave.
bool PeltaSync::Guarded(const char* where, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const Lithos::SQLiteException& failure) {
        Log(QString::fromLatin1(where) + QStringLiteral(":store failed:") + PeltaDb::FormatSQLiteException(failure),
            LogGeneral);
    } catch (const std::exception& failure) {
        Log(QString::fromLatin1(where) + QStringLiteral(":failed:") + QString::fromLocal8Bit(failure.what()),
            LogGeneral);
    }
    return false;
}

// ---- Paths and keys ----------------------------------------------------------

QString PeltaSync::Relative(const SyncFolders& folders, const QString& path, const QString& where)
{
    // With root "/r": "/r/Docs/a.txt" gives "\Docs\a.txt", and "/r" or "/r/" gives "\" (the
    // trailing "/" is chopped, leaving rest empty).
    if (!folders.IsUsable()) {
        PathGuard::LogRefused(where, path, QStringLiteral("no usable sync folder"));
        return QString();
    }
    const QString& root = folders.SyncFolder();
    QString relative;
    if (PathGuard::IsInside(root, path)) {
        QString rest = path.mid(root.size());
        // A backslash is the separator of relative paths, so a disk name holding one would read as
        // two names.
        if (rest.contains(QLatin1Char('\\'))) {
            PathGuard::LogRefused(where, path, QStringLiteral("separator in name"));
            return QString();
        }
        if (rest.endsWith(QLatin1Char('/')))
            rest.chop(1);
        relative = rest.isEmpty() ? QStringLiteral("\\") : rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    } else {
        // A text outside the sync folder is taken as relative already: "" and "0" mean the sync
        // folder, and a trailing "\" is dropped except from "\" itself.
        if (path.isEmpty() || path == QLatin1String("0"))
            return QStringLiteral("\\");
        relative = path;
        if (relative.size() > 1 && relative.endsWith(QLatin1Char('\\')))
            relative.chop(1);
    }
    // Both branches end here, so a text given as relative is vetted as strictly as one converted
    // from disk.
    const QString reason = PathGuard::CheckRelative(relative);
    if (!reason.isEmpty()) {
        PathGuard::LogRefused(where, path, reason);
        return QString();
    }
    return relative;
}

QString PeltaSync::Full(const SyncFolders& folders, const QString& relative)
{
    // An empty (refused) relative path stays empty, so a refusal carries through ToLocalPath.
    if (relative.isEmpty())
        return QString();
    if (relative == QLatin1String("\\"))
        return folders.SyncFolder() + QLatin1Char('/');
    // A copy, since replace changes the string in place. "\Docs\a.txt" becomes root +
    // "/Docs/a.txt".
    QString names = relative;
    return folders.SyncFolder() + names.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString PeltaSync::ToRelativePath(const QString& full) const
{
    return Relative(*Folders(), full, QStringLiteral("PeltaSync::ToRelativePath"));
}

QString PeltaSync::ToLocalPath(const QString& path) const
{
    const auto folders = Folders();
    return Full(*folders, Relative(*folders, path, QStringLiteral("PeltaSync::ToLocalPath")));
}

QString PeltaSync::ParentPath(const QString& path) const
{
    const auto folders = Folders();
    const QString full = Full(*folders, Relative(*folders, path, QStringLiteral("PeltaSync::ParentPath")));
    if (full.isEmpty())
        return QString();
    // Cuts the full path at its last "/": "\Docs\a.txt" gives "\Docs"; "\a.txt" and "\" both cut
    // down to the root, which gives "\".
    return Relative(*folders, full.left(full.lastIndexOf(QLatin1Char('/'))),
                    QStringLiteral("PeltaSync::ParentPath"));
}

QString PeltaSync::RecordKey(const QString& relativePath) const
{
    return RecordKey::Of(userSn_, relativePath);
}

bool PeltaSync::FillRecordKeys(PeltaRecVfsSyncFile& record)
{
    const auto folders = Folders();
    const QString relative = Relative(*folders, record.path, QStringLiteral("PeltaSync::FillRecordKeys"));
    // Refused paths and the sync folder itself leave the record untouched.
    if (relative.isEmpty() || relative == QLatin1String("\\"))
        return false;
    const QString full = Full(*folders, relative);
    const qsizetype cut = full.lastIndexOf(QLatin1Char('/'));
    const QString dir = full.left(cut);
    record.path = relative;
    record.key = RecordKey(relative);
    record.name = full.mid(cut + 1);
    record.sn = userSn_;
    // Directly in the sync folder: parent "\" and false, without asking the store.
    if (dir == folders->SyncFolder()) {
        record.parent = QStringLiteral("\\");
        return false;
    }
    const QString parentPath = Relative(*folders, dir, QStringLiteral("PeltaSync::FillRecordKeys"));
    QString parent = db_->GetFolderKey(parentPath);
    // A stored key that fails the key check is logged and dropped, so the parent reads as not
    // stored, the same as an empty lookup.
    if (!parent.isEmpty() && !RecordKey::IsValid(parent)) {
        Log(QStringLiteral("PeltaSync::FillRecordKeys:stored folder key is not a key:") + parentPath, LogGeneral);
        parent.clear();
    }
    record.parent = parent;
    return true;
}

// ---- File filter -------------------------------------------------------------

bool PeltaSync::IsIgnoredFile(const QString& path)
{
    return FileFilter::IsIgnored(path);
}
