/*
 * Matches each reached point against a window of upcoming unpassed trace entries and makes the
 * thread wait its turn on a condition variable. Find locates the entry, and LeaveOutEarlier skips
 * that thread's earlier entries. The bounded wait then runs until next_ reaches the entry. Pass
 * marks entries passed, advances next_ and wakes all waiters. All of this runs under mutex_, which
 * the wait releases while blocked.
 */
#include "tests/support/PointReplay.h"

#include <cstdio>
#include <utility>

PointReplay::PointReplay(PointTrace trace) : PointReplay(std::move(trace), Options{}) {}

PointReplay::PointReplay(PointTrace trace, Options options)
    : trace_(std::move(trace)), options_(std::move(options)), passed_(trace_.Size(), false),
      observing_([this](std::string_view point, std::string_view thread) { Reached(point, thread); })
{
}

std::optional<std::size_t> PointReplay::Find(std::string_view point, std::string_view thread, int step) const
{
    const auto& entries = trace_.Entries();
    // Only entries from next_ up to window ahead are searched: next_ 10 with window 32 looks at 10
    // to 41.
    for (std::size_t index = next_; index < entries.size() && index < next_ + options_.window; ++index) {
        const PointTrace::Entry& entry = entries[index];
        // A negative step on either side means the step is unknown and matches any step.
        const bool sameStep = step < 0 || entry.step < 0 || entry.step == step;
        if (!passed_[index] && entry.point == point && entry.thread == thread && sameStep)
            return index;
    }
    return std::nullopt;
}

void PointReplay::LeaveOutEarlier(std::string_view thread, std::size_t index)
{
    for (std::size_t earlier = next_; earlier < index; ++earlier) {
        if (passed_[earlier] || trace_.Entries()[earlier].thread != thread)
            continue;
        Diverged(Named(earlier) + ": left out, the thread reached " + Named(index) + " first");
        Pass(earlier, earlier + 1);
    }
}

void PointReplay::Pass(std::size_t first, std::size_t end)
{
    for (std::size_t index = first; index < end; ++index)
        passed_[index] = true;
    // next_ moves over every passed entry, so it may jump past several entries left out earlier.
    while (next_ < passed_.size() && passed_[next_])
        ++next_;
    turn_.notify_all();
}

std::string PointReplay::Named(std::size_t index) const
{
    return "#" + std::to_string(index) + " " + PointTrace::Describe(trace_.Entries()[index]);
}

void PointReplay::Reached(std::string_view point, std::string_view thread)
{
    const int step = options_.step ? options_.step() : -1;
    std::unique_lock lock(mutex_);
    // After maxTimeouts bounded waits, every point goes on at once.
    if (timeouts_ >= options_.maxTimeouts)
        return;
    const std::optional<std::size_t> index = Find(point, thread, step);
    if (!index)
        return;
    LeaveOutEarlier(thread, *index);
    // Waking when the entry itself was passed lets the thread see that another thread passed over
    // it.
    turn_.wait_for(lock, options_.wait, [&] { return next_ >= *index || passed_[*index]; });
    if (passed_[*index]) {
        Diverged(Named(*index) + ": passed over while it waited");
        return;
    }
    // Its turn came; otherwise the wait timed out and the entries before its own are passed over
    // below.
    if (next_ == *index) {
        ++followed_;
    } else {
        ++timeouts_;
        Diverged(Named(*index) + ": waited " + std::to_string(options_.wait.count()) + " ms for " + Named(next_) +
                 ", went on");
        if (timeouts_ == options_.maxTimeouts)
            Diverged("the recorded order is given up after " + std::to_string(timeouts_) + " bounded waits");
    }
    // On a timeout this passes everything from next_ through its own entry: next_ 3 and index 5
    // pass 3, 4 and 5.
    Pass(next_, *index + 1);
}

void PointReplay::Diverged(std::string text)
{
    // Called with mutex_ held from Reached, so divergences_ stays guarded.
    std::fprintf(stderr, "points: %s\n", text.c_str());
    divergences_.push_back(std::move(text));
}

std::size_t PointReplay::Followed() const
{
    std::lock_guard lock(mutex_);
    return followed_;
}

std::vector<std::string> PointReplay::Divergences() const
{
    std::lock_guard lock(mutex_);
    return divergences_;
}

std::string PointReplay::Summary() const
{
    std::lock_guard lock(mutex_);
    const std::size_t count = divergences_.size();
    return std::to_string(followed_) + " of " + std::to_string(trace_.Size()) + " recorded points followed in order, " +
           std::to_string(count) + (count == 1 ? " divergence" : " divergences");
}
