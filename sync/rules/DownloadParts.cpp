/*
 * Builds the cache path of a download's fetched file, and removes that file together with its "_v"
 * and "_t" companions, discarding each error.
 */
#include "sync/rules/DownloadParts.h"

#include "sync/rules/LocalItem.h"

QString DownloadParts::TargetOf(const QString& cacheDir, const QString& key)
{
    return cacheDir + QStringLiteral("/.") + key;
}

void DownloadParts::Remove(const QString& root, const QString& target)
{
    int ignored = 0;
    for (const QString& name : {target, target + QStringLiteral("_v"), target + QStringLiteral("_t")})
        LocalItem::RemoveFile(root, name, ignored);
}
