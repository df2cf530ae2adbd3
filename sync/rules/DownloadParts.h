#pragma once

// A queued download's parts in the cache folder: the file being fetched
// ("." + record key), the note of the version and size it belongs to
// (+ "_v") and the transfer's temporary file (+ "_t"). They belong to the
// open download row of their path: a later attempt of that row resumes them,
// and a row that ends without putting the file in place takes them along,
// unless another open download row of the path is left to resume them.
//
// Paths are full paths below root, the sync folder, reached through
// LocalItem. No state: any thread may call these.

#include <QString>

class DownloadParts {
public:
    // cacheDir + "/." + key.
    static QString TargetOf(const QString& cacheDir, const QString& key);

    // Removes the target and its notes; a missing one is no failure.
    static void Remove(const QString& root, const QString& target);
};
