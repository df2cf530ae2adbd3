/*
 * Observes every interleaving point and routes it to Reached. Reached counts and blocks threads at
 * closed points under one mutex, while Open and the destructor wake them.
 */
#include "tests/support/PointHold.h"

PointHold::PointHold(std::chrono::milliseconds longest)
    : longest_(longest), observing_([this](std::string_view point, std::string_view) { Reached(point); })
{
}

PointHold::~PointHold()
{
    {
        std::lock_guard lock(mutex_);
        // Clearing all points before notifying frees every held thread before the members go.
        closed_.clear();
    }
    opened_.notify_all();
}

void PointHold::Close(const std::string& point)
{
    std::lock_guard lock(mutex_);
    closed_.insert(point);
}

void PointHold::Open(const std::string& point)
{
    {
        std::lock_guard lock(mutex_);
        closed_.erase(point);
    }
    opened_.notify_all();
}

int PointHold::Held(const std::string& point) const
{
    std::lock_guard lock(mutex_);
    const auto found = held_.find(point);
    return found == held_.end() ? 0 : found->second;
}

void PointHold::Reached(std::string_view point)
{
    std::unique_lock lock(mutex_);
    if (!closed_.contains(point))
        return;
    ++held_[std::string(point)];
    // The wait ends when the point opens or longest_ passes.
    opened_.wait_for(lock, longest_, [&] { return !closed_.contains(point); });
}
