#pragma once

// The files whose content the engine is fetching from the service right now
// without a download row (a replayed add or edit fetched at once). Until the
// fetch ends, either with the file in place or with a download row queued,
// nothing else tells that the service's content is on its way: a folder
// removed here meanwhile must neither drop such a file's record nor have
// its deletion reach the service, which would take the file with it there.
//
// A fetch registers its path with a Scope before it writes the record and
// keeps it until a row stands for it; so a reader that checks here first
// and for download rows second never misses a fetch in between. The
// engine's threads each have their own engine object; the set is the
// engine's, held by its InFlight under the lock it shares with the other
// facts in flight. Any thread.

#include <QHash>
#include <QString>

#include <mutex>

class IncomingFetches {
public:
    class Scope {
    public:
        Scope(IncomingFetches& fetches, const QString& path);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        IncomingFetches& fetches_;
        QString path_;
    };

    // mutex guards the set (its owner's lock) and outlives it.
    explicit IncomingFetches(std::mutex& mutex) : mutex_(mutex) {}
    IncomingFetches(const IncomingFetches&) = delete;
    IncomingFetches& operator=(const IncomingFetches&) = delete;

    bool Has(const QString& path);
    // A fetch below folder (not folder itself).
    bool AnyBelow(const QString& folder);

private:
    friend class InFlight;  // reads under its lock, held already

    bool HasHeld(const QString& path) const;
    bool AnyBelowHeld(const QString& folder) const;

    std::mutex& mutex_;
    QHash<QString, int> running_;  // path -> fetches of it; guarded by mutex_
};
