/*
 * Appends each reached point, with its thread and step, to trace_ under the mutex. Trace returns a
 * copy taken under the same lock.
 */
#include "tests/support/PointRecorder.h"

#include <utility>

PointRecorder::PointRecorder(std::function<int()> step)
    : step_(std::move(step)), observing_([this](std::string_view point, std::string_view thread) {
          const int step = step_ ? step_() : -1;
          std::lock_guard lock(mutex_);
          trace_.Add({std::string(point), std::string(thread), step});
      })
{
}

PointTrace PointRecorder::Trace() const
{
    std::lock_guard lock(mutex_);
    return trace_;
}
