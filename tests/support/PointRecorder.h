#pragma once

// Records every interleaving point reached while it lives: the point, the
// thread and the run's step (from step; -1 without it).

#include "foundation/Interleave.h"
#include "tests/support/PointTrace.h"

#include <functional>
#include <mutex>

class PointRecorder {
public:
    explicit PointRecorder(std::function<int()> step = {});

    PointTrace Trace() const;

private:
    mutable std::mutex mutex_;
    PointTrace trace_;
    std::function<int()> step_;
    Interleave::Observing observing_;  // last: installed once the rest stands
};
