/*
 * Feeds jobs through a locked queue to a few worker threads, each with its own client, and returns
 * each result through a promise. Start queues a job only while a worker exists and no rate limit
 * is set; otherwise it runs the job on the caller's thread. Abort marks the object stopping, fails
 * every queued job and aborts each worker's client. The destructor calls Abort and then joins.
 * lock_ guards queue_ and stopping_, and wake_ wakes the workers.
 */
#include "sync/engine/WalkDownloads.h"

#include "client/PeltaAPI.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"

#include <exception>
#include <utility>

WalkDownloads::WalkDownloads(PeltaReg* reg, PeltaSyncAgentSetting* settings, PeltaRequestObject& status)
    : reg_(reg), settings_(settings), status_(status), own_(std::make_unique<PeltaAPI>(reg, settings))
{
    try {
        for (int n = 0; n < Threads; ++n) {
            auto api = std::make_unique<PeltaAPI>(reg_, settings_);
            PeltaAPI& client = *api;
            clients_.push_back(std::move(api));
            // client points into the object held by clients_, and moving its unique_ptr leaves
            // that object in place, so the reference stays valid.
            threads_.emplace_back([this, &client] { Serve(client); });
        }
    } catch (const std::exception&) {
        // Fewer threads, or none: Start runs what none takes.
    }
}

WalkDownloads::~WalkDownloads()
{
    // Abort first, so idle workers wake and return and running downloads stop before join.
    Abort();
    for (std::thread& thread : threads_)
        thread.join();
}

std::future<bool> WalkDownloads::Start(Job job)
{
    Waiting waiting;
    waiting.job = std::move(job);
    std::future<bool> result = waiting.done.get_future();
    {
        std::lock_guard hold(lock_);
        if (stopping_) {
            waiting.done.set_value(false);
            return result;
        }
        // The user's download limit holds per transfer: under one, a single
        // download at a time keeps the walk to it.
        if (!threads_.empty() && DownloadBitRate.load() <= 0) {
            queue_.push_back(std::move(waiting));
            wake_.notify_one();
            return result;
        }
    }
    // Runs outside the lock and blocks the caller until the download ends.
    waiting.done.set_value(Download(*own_, waiting.job));
    return result;
}

void WalkDownloads::Abort()
{
    std::deque<Waiting> dropped;
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
        // The queued jobs are taken under the lock but failed after it is released.
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (const auto& client : clients_)
        client->Abort();
    for (Waiting& waiting : dropped)
        waiting.done.set_value(false);
}

void WalkDownloads::Serve(PeltaAPI& api)
{
    for (;;) {
        Waiting next;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            // Once stopping, Abort has emptied the queue and Start adds nothing more, so the
            // worker returns.
            if (queue_.empty())
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next.done.set_value(Download(api, next.job));
    }
}

bool WalkDownloads::Download(PeltaAPI& api, const Job& job) noexcept
{
    // Catching everything matters: an exception leaving this noexcept function would end the
    // process.
    try {
        status_.BeginTransfer(PeltaRequestObject::ActionDownload, job.path, 0, job.size);
        const bool whole = api.GetFile(job.url, job.target, job.size, PeltaAPI::ToDisk::Started);
        status_.ResetTransfer();
        return whole;
    } catch (...) {
        return false;
    }
}
