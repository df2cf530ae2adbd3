#include "sync/engine/LandedUploads.h"

#include <QHash>

#include <mutex>

namespace {

struct Landing {
    LandedUploads::Pull pull = 0;
    QString version;
    LandedUploads::Mark mark = 0;
};

std::mutex landingsMutex;
LandedUploads::Pull latestPull = 0;  // guarded by landingsMutex
LandedUploads::Mark landingCount = 0;  // guarded by landingsMutex
QHash<QString, Landing> landings;    // path -> last landing; guarded by landingsMutex

}  // namespace

LandedUploads::Pull LandedUploads::BeginPull()
{
    std::lock_guard lock(landingsMutex);
    ++latestPull;
    // Landings from before the previous pull are in every answer from now on.
    for (auto it = landings.begin(); it != landings.end();) {
        if (it->pull + 1 < latestPull)
            it = landings.erase(it);
        else
            ++it;
    }
    return latestPull;
}

void LandedUploads::Landed(const QString& path, const QString& version)
{
    std::lock_guard lock(landingsMutex);
    landings.insert(path, Landing{latestPull, version, ++landingCount});
}

std::optional<QString> LandedUploads::Since(const QString& path, Pull pull)
{
    std::lock_guard lock(landingsMutex);
    const auto it = landings.constFind(path);
    if (it == landings.cend() || it->pull < pull)
        return std::nullopt;
    return it->version;
}

LandedUploads::Mark LandedUploads::Now()
{
    std::lock_guard lock(landingsMutex);
    return landingCount;
}

bool LandedUploads::LandedAfter(const QString& path, Mark mark)
{
    std::lock_guard lock(landingsMutex);
    const auto it = landings.constFind(path);
    return it != landings.cend() && it->mark > mark;
}
