#pragma once

// Replays a recorded order of interleaving points while it lives. A thread
// that reaches a point recorded for it (same point, same thread name, and the
// same step where both know one) among the next entries not yet passed waits
// until the entries before it were passed, then passes its own. A point not
// recorded there goes on at once. Entries of the same thread before its own
// that it did not reach are left out: it went another way. A wait is
// bounded: after it the thread goes on, the entries before its own count as
// passed over, and the divergence is logged (and printed). After too many
// bounded waits the order is no longer forced, so that a run that went
// another way still ends in time.

#include "foundation/Interleave.h"
#include "tests/support/PointTrace.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PointReplay {
public:
    struct Options {
        std::chrono::milliseconds wait{2000};  // the longest wait at one point
        std::size_t window = 32;               // how many entries ahead a point is looked for
        int maxTimeouts = 20;                  // bounded waits before the order is given up
        std::function<int()> step;             // the run's step now; none: steps are not compared
    };

    explicit PointReplay(PointTrace trace);
    PointReplay(PointTrace trace, Options options);

    // Recorded entries passed in their turn, and the divergences so far.
    std::size_t Followed() const;
    std::vector<std::string> Divergences() const;
    // "12 of 14 recorded points followed in order, 1 divergence"
    std::string Summary() const;

private:
    void Reached(std::string_view point, std::string_view thread);
    std::optional<std::size_t> Find(std::string_view point, std::string_view thread, int step) const;
    // Marks the entries of thread before index that it did not reach.
    void LeaveOutEarlier(std::string_view thread, std::size_t index);
    // Passes entries from first up to (not including) end, then moves next_
    // past every passed entry.
    void Pass(std::size_t first, std::size_t end);
    std::string Named(std::size_t index) const;
    void Diverged(std::string text);

    PointTrace trace_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::vector<bool> passed_;  // by entry; guarded by mutex_
    std::size_t next_ = 0;      // the first entry not yet passed; guarded by mutex_
    std::size_t followed_ = 0;  // guarded by mutex_
    int timeouts_ = 0;          // guarded by mutex_
    std::vector<std::string> divergences_;  // guarded by mutex_
    Interleave::Observing observing_;  // last: installed once the rest stands
};
