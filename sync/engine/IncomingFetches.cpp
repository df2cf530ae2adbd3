/*
 * Counts the running fetches of each path under the owner's mutex. Scope adds one when it is built
 * and takes one away when it is destroyed, erasing the key at zero, so that contains() alone says
 * a fetch of the path runs. The Held variants expect the caller to hold mutex_ already.
 */
#include "sync/engine/IncomingFetches.h"

IncomingFetches::Scope::Scope(IncomingFetches& fetches, const QString& path) : fetches_(fetches), path_(path)
{
    std::lock_guard lock(fetches_.mutex_);
    ++fetches_.running_[path_];
}

IncomingFetches::Scope::~Scope()
{
    std::lock_guard lock(fetches_.mutex_);
    const auto it = fetches_.running_.find(path_);
    if (it == fetches_.running_.end())
        return;
    // Erasing at zero keeps only running paths in the hash, which Has and AnyBelow rely on.
    if (--it.value() <= 0)
        fetches_.running_.erase(it);
}

bool IncomingFetches::Has(const QString& path)
{
    std::lock_guard lock(mutex_);
    return HasHeld(path);
}

bool IncomingFetches::HasHeld(const QString& path) const
{
    return running_.contains(path);
}

bool IncomingFetches::AnyBelow(const QString& folder)
{
    std::lock_guard lock(mutex_);
    return AnyBelowHeld(folder);
}

bool IncomingFetches::AnyBelowHeld(const QString& folder) const
{
    // The separator keeps folder itself and a sibling sharing its start out. The check walks every
    // running path.
    const QString prefix = folder + QLatin1Char('\\');
    for (auto it = running_.cbegin(); it != running_.cend(); ++it) {
        if (it.key().startsWith(prefix))
            return true;
    }
    return false;
}
