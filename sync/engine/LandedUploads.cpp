/*
 * Records uploads, folder moves and kept-over-service files that landed on the service, each
 * tagged with the pull that was current then, so a replay can tell which of them the journal
 * answer may not hold yet. BeginPull starts a new pull and drops older records; Since,
 * FolderLandedOnto and KeptOverServiceSince compare a record's pull with a given one, while Now
 * and LandedAfter compare a running landing count. Each public method takes the mutex; the Held
 * helpers expect it already held.
 */
#include "sync/engine/LandedUploads.h"

LandedUploads::Pull LandedUploads::BeginPull()
{
    std::lock_guard lock(mutex_);
    ++latestPull_;
    // Landings from before the previous pull are in every answer from now on.
    for (auto it = landings_.begin(); it != landings_.end();) {
        // Kept when from the previous pull or later: at pull 5, a record of pull 3 goes (3 + 1 <
        // 5), one of pull 4 stays.
        if (it->pull + 1 < latestPull_)
            it = landings_.erase(it);
        else
            ++it;
    }
    for (auto it = folderLandings_.begin(); it != folderLandings_.end();) {
        if (it.value() + 1 < latestPull_)
            it = folderLandings_.erase(it);
        else
            ++it;
    }
    for (auto it = keptOverService_.begin(); it != keptOverService_.end();) {
        if (it.value() + 1 < latestPull_)
            it = keptOverService_.erase(it);
        else
            ++it;
    }
    return latestPull_;
}

void LandedUploads::Landed(const QString& path, const QString& version)
{
    std::lock_guard lock(mutex_);
    // Each landing takes the next mark of the running count, so LandedAfter can order it against a
    // mark from Now.
    landings_.insert(path, Landing{latestPull_, version, ++landingCount_});
}

void LandedUploads::FolderLanded(const QString& to)
{
    std::lock_guard lock(mutex_);
    folderLandings_.insert(to, latestPull_);
}

bool LandedUploads::FolderLandedOnto(const QString& path, Pull pull)
{
    std::lock_guard lock(mutex_);
    for (auto it = folderLandings_.cbegin(); it != folderLandings_.cend(); ++it) {
        // The separator in the prefix keeps a landing at A\B from covering A\BC.
        const bool onto = path == it.key() || path.startsWith(it.key() + QLatin1Char('\\'));
        if (onto && it.value() >= pull)
            return true;
    }
    return false;
}

void LandedUploads::KeptOverService(const QString& path)
{
    std::lock_guard lock(mutex_);
    keptOverService_.insert(path, latestPull_);
}

bool LandedUploads::KeptOverServiceSince(const QString& path, Pull pull)
{
    std::lock_guard lock(mutex_);
    const auto it = keptOverService_.constFind(path);
    return it != keptOverService_.cend() && it.value() >= pull;
}

std::optional<QString> LandedUploads::Since(const QString& path, Pull pull)
{
    std::lock_guard lock(mutex_);
    return SinceHeld(path, pull);
}

bool LandedUploads::Carries(const QString& path, const QString& version)
{
    std::lock_guard lock(mutex_);
    const auto it = landings_.constFind(path);
    // An empty version never matches.
    return it != landings_.cend() && !version.isEmpty() && it->version == version;
}

std::optional<QString> LandedUploads::SinceHeld(const QString& path, Pull pull) const
{
    const auto it = landings_.constFind(path);
    // A landing from before the given pull is not reported.
    if (it == landings_.cend() || it->pull < pull)
        return std::nullopt;
    return it->version;
}

LandedUploads::Mark LandedUploads::Now()
{
    std::lock_guard lock(mutex_);
    return landingCount_;
}

bool LandedUploads::LandedAfter(const QString& path, Mark mark)
{
    std::lock_guard lock(mutex_);
    return LandedAfterHeld(path, mark);
}

bool LandedUploads::LandedAfterHeld(const QString& path, Mark mark) const
{
    const auto it = landings_.constFind(path);
    return it != landings_.cend() && it->mark > mark;
}
