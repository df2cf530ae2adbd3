#pragma once

// What the service holds at and below one folder, read level by level with
// the walk's listings: every file by its relative path (with the version,
// size and time the service gives it) and every folder. Read whole or not
// at all: a listing that fails, or an entry that cannot be read, fails the
// read, and nothing is to be concluded from it.

#include "sync/engine/RemoteListing.h"

#include <QSet>
#include <QString>

#include <map>

class PeltaAPI;

class ServiceSubtree {
public:
    // False when any listing failed or was read only in part.
    bool Read(PeltaAPI& api, const QString& folder);

    const std::map<QString, RemoteEntry>& Files() const { return files_; }
    const QSet<QString>& Folders() const { return folders_; }

    // The service holds a file at path with exactly this version, size and
    // time.
    bool HoldsFile(const QString& path, const QString& version, std::int64_t size, std::int64_t mtime) const;

private:
    std::map<QString, RemoteEntry> files_;
    QSet<QString> folders_;
};
