#pragma once

// The files whose content this side's uploads and file moves put on the
// service while a pull of the change journal was under way, and the files
// here kept over the service's file meanwhile (KeptOverService).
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
// engine's threads each have their own engine object; the marks are the
// engine's, held by its InFlight under the lock it shares with the other
// facts in flight. A walk of the service's tree asks the same of each
// folder's listing (Now, LandedAfter). Any thread.

#include <QHash>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

class LandedUploads {
public:
    using Pull = std::uint64_t;
    using Mark = std::uint64_t;

    // mutex guards the marks (its owner's lock) and outlives them.
    explicit LandedUploads(std::mutex& mutex) : mutex_(mutex) {}
    LandedUploads(const LandedUploads&) = delete;
    LandedUploads& operator=(const LandedUploads&) = delete;

    // A pull of the journal begins; what landed before it is in its answer.
    Pull BeginPull();
    // An upload or move onto path landed with version.
    void Landed(const QString& path, const QString& version);
    // The version of the last upload of path that landed after pull began.
    std::optional<QString> Since(const QString& path, Pull pull);
    // A folder of this side moved onto to, or made at to, landed.
    void FolderLanded(const QString& to);
    // Whether a folder move onto path or a folder above it, or the making of
    // such a folder, landed after pull began: what lies there came with it,
    // which the answer lacks.
    bool FolderLandedOnto(const QString& path, Pull pull);
    // A download kept beside the file at path gave the file's record the
    // version the service has now, while its content stays this side's and
    // goes up as an edit of that version. A journal's answer asked for
    // before is older than that version: another agent's move or deletion
    // of the path in it was about an earlier file there, as after a landing.
    void KeptOverService(const QString& path);
    // Whether that happened after pull began.
    bool KeptOverServiceSince(const QString& path, Pull pull);
    // Whether the last upload or move onto path that landed carries
    // version: this side holds the answer of the commit that made it.
    bool Carries(const QString& path, const QString& version);

    // Where the landings stand: a listing of the service asked for after
    // this shows every file that landed before.
    Mark Now();
    // Whether an upload or move onto path landed after mark: a listing asked
    // for at mark may lack the file.
    bool LandedAfter(const QString& path, Mark mark);

private:
    friend class InFlight;  // reads under its lock, held already

    struct Landing {
        Pull pull = 0;
        QString version;
        Mark mark = 0;
    };
    std::optional<QString> SinceHeld(const QString& path, Pull pull) const;
    bool LandedAfterHeld(const QString& path, Mark mark) const;

    std::mutex& mutex_;
    Pull latestPull_ = 0;               // guarded by mutex_
    Mark landingCount_ = 0;             // guarded by mutex_
    QHash<QString, Landing> landings_;  // path -> last landing; guarded by mutex_
    QHash<QString, Pull> folderLandings_;  // folder moved onto -> pull it landed in; guarded by mutex_
    QHash<QString, Pull> keptOverService_;  // path -> pull it was kept in; guarded by mutex_
};
