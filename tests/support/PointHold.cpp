#include "tests/support/PointHold.h"

PointHold::PointHold(std::string point, std::chrono::milliseconds longest)
    : point_(std::move(point)),
      longest_(longest),
      observing_([this](std::string_view reached, std::string_view) { Reached(reached); })
{
}

PointHold::~PointHold()
{
    Open();
}

void PointHold::Open()
{
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

int PointHold::Held() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

void PointHold::Reached(std::string_view point)
{
    if (point != point_)
        return;
    std::unique_lock lock(mutex_);
    if (open_)
        return;
    ++held_;
    opened_.wait_for(lock, longest_, [this] { return open_; });
}
