/*
 * Holds owned items in arrival order behind its own mutex. Each operation takes that mutex for its
 * whole span.
 */
#include "foundation/PeltaQueue.h"

void PeltaQueue::Push(std::unique_ptr<PeltaFSQueue> item)
{
    // Nulls are dropped, so a null from Pop or PopIf never comes from a stored item.
    if (!item)
        return;
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

std::unique_ptr<PeltaFSQueue> PeltaQueue::Pop()
{
    std::lock_guard lock(mutex_);
    if (items_.empty())
        return nullptr;
    std::unique_ptr<PeltaFSQueue> front = std::move(items_.front());
    items_.pop_front();
    return front;
}

std::unique_ptr<PeltaFSQueue> PeltaQueue::PopIf(const std::function<bool(const PeltaFSQueue&)>& take)
{
    std::lock_guard lock(mutex_);
    // take runs under the queue's mutex; calling back into this queue from it would deadlock.
    if (items_.empty() || !take(*items_.front()))
        return nullptr;
    std::unique_ptr<PeltaFSQueue> front = std::move(items_.front());
    items_.pop_front();
    return front;
}

int PeltaQueue::Count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}
