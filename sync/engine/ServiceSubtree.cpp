/*
 * Lists a folder on the service and each folder found below it, breadth first, keeping files by
 * path and folder paths, then checks files against an exact version, size and time.
 */
#include "sync/engine/ServiceSubtree.h"

#include "client/PeltaAPI.h"
#include "foundation/log/PeltaLog.h"

#include <QStringList>

bool ServiceSubtree::Read(PeltaAPI& api, const QString& folder)
{
    files_.clear();
    folders_.clear();
    // Used as a queue: subfolders are appended and taken from the front until none is left
    // unlisted.
    QStringList levels{folder};
    while (!levels.isEmpty()) {
        const QString level = levels.takeFirst();
        QString url;
        QString body;
        QString reply;
        if (!api.BuildGetMetadata(1, level, 1, false, url, body) ||
            !api.CallAgentAPI(url, body, true, reply, PeltaAPI::CallEffect::OnlyReads))
            return false;
        const RemoteListing listing = RemoteListing::Read(reply, level);
        // Skipped entries fail the whole read, as does any failed call.
        if (!listing.IsUsable() || listing.Skipped() > 0) {
            AppLog.Write(QStringLiteral("ServiceSubtree:listing not usable:") + level, LogGeneral);
            return false;
        }
        for (const RemoteEntry& entry : listing.Folders()) {
            folders_.insert(entry.path);
            levels.append(entry.path);
        }
        for (const RemoteEntry& entry : listing.Files())
            files_[entry.path] = entry;
    }
    return true;
}

bool ServiceSubtree::HoldsFile(const QString& path, const QString& version, std::int64_t size,
                               std::int64_t mtime) const
{
    const auto found = files_.find(path);
    // Any difference in the three fails the match.
    return found != files_.end() && found->second.version == version && found->second.size == size &&
           found->second.mtime == mtime;
}
