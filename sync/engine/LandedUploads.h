#pragma once

// The files whose content this side's uploads and file moves put on the
// service while a pull of the change journal was under way.
//
// The journal's answer is what the service knew when it answered. An upload
// that lands after the pull was sent is missing from it, and so is newer
// than every entry in it: another agent's move or deletion of the path in
// that answer was about the service's earlier file there, not about the one
// this side just sent. Without this, a replay that reads the store after
// the landing takes the file here for the service's own (its record now
// has a version) and moves, replaces or removes it - and the landed
// upload's follow-up then removes it from the service too.
//
// The journal thread begins a pull before it asks; an upload marks its path
// (a move its new one) when its commit is accepted, before the record takes
// the new version, so a reader that sees the version sees the mark too. The
// engine's threads each have their own engine object, so the marks are
// process-wide. A walk of the service's tree asks the same of each folder's
// listing (Now, LandedAfter). Any thread.

#include <QString>

#include <cstdint>
#include <optional>

class LandedUploads {
public:
    using Pull = std::uint64_t;

    // A pull of the journal begins; what landed before it is in its answer.
    static Pull BeginPull();
    // An upload or move onto path landed with version.
    static void Landed(const QString& path, const QString& version);
    // The version of the last upload of path that landed after pull began.
    static std::optional<QString> Since(const QString& path, Pull pull);

    // Where the landings stand: a listing of the service asked for after
    // this shows every file that landed before.
    using Mark = std::uint64_t;
    static Mark Now();
    // Whether an upload or move onto path landed after mark: a listing asked
    // for at mark may lack the file.
    static bool LandedAfter(const QString& path, Mark mark);
};
