#pragma once

// Holds back the threads that reach a closed interleaving point, so that a
// test can stage what happens meanwhile (the monitor reading late, a row
// taken late). Points are closed and opened by name while the hold lives;
// opening one lets the threads held there go. A wait is bounded, so that a
// test that fails before it opens a point still ends; the destructor opens
// every point.

#include "foundation/Interleave.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

class PointHold {
public:
    explicit PointHold(std::chrono::milliseconds longest = std::chrono::seconds(30));
    ~PointHold();
    PointHold(const PointHold&) = delete;
    PointHold& operator=(const PointHold&) = delete;

    // Threads that reach point from now on wait.
    void Close(const std::string& point);
    // Lets the threads held at point go; none is held there from now on.
    void Open(const std::string& point);
    // How many times a thread was held at point.
    int Held(const std::string& point) const;

private:
    void Reached(std::string_view point);

    const std::chrono::milliseconds longest_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::set<std::string, std::less<>> closed_;  // guarded by mutex_
    std::map<std::string, int, std::less<>> held_;  // guarded by mutex_
    Interleave::Observing observing_;  // last: installed once the rest stands
};
