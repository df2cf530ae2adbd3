#pragma once

// The remote walk's downloads of small files, each on one of a few threads
// of their own while the walk goes on with the next files. Every thread has
// its own service client, so its connection stays open between downloads.
// A download only writes the walk's own file in the cache folder; whether
// the file is whole, and what becomes of it, is decided on the walk's
// thread once it is done.
//
// Where no thread can be started, and while the user limits the download
// rate (a limit holds per transfer), a download runs at once on the caller's
// thread. Nothing escapes a thread: a download that fails for any reason
// reads as not downloaded.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PeltaAPI;
class PeltaReg;
class PeltaRequestObject;
class PeltaSyncAgentSetting;

class WalkDownloads {
public:
    static constexpr int Threads = 2;

    struct Job {
        QString path;    // the item's relative path (the transfer status shows it)
        QString url;     // from the service's file check
        QString target;  // the walk's file in the cache folder
        std::int64_t size = 0;
    };

    // Neither pointer is owned; both, and status, must outlive the object.
    WalkDownloads(PeltaReg* reg, PeltaSyncAgentSetting* settings, PeltaRequestObject& status);
    // Stops what is under way and waits for the threads.
    ~WalkDownloads();
    WalkDownloads(const WalkDownloads&) = delete;
    WalkDownloads& operator=(const WalkDownloads&) = delete;

    // True once the target holds the whole download (handed to the disk, not
    // yet flushed); false when it failed or was stopped.
    std::future<bool> Start(Job job);

    // The downloads under way stop at once and those not started are
    // dropped: all read as not downloaded, and so does any started later.
    void Abort();

private:
    struct Waiting {
        Job job;
        std::promise<bool> done;
    };

    void Serve(PeltaAPI& api);
    bool Download(PeltaAPI& api, const Job& job) noexcept;

    PeltaReg* reg_;
    PeltaSyncAgentSetting* settings_;
    PeltaRequestObject& status_;
    std::unique_ptr<PeltaAPI> own_;  // for downloads on the caller's thread

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Waiting> queue_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<PeltaAPI>> clients_;  // one per thread
    std::vector<std::thread> threads_;
};
