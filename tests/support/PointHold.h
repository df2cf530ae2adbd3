#pragma once

// Holds back every thread that reaches one interleaving point while the hold
// is closed, so that a test can stage what happens meanwhile (the monitor
// reading late, a row sent late). It lives closed: Open() lets the held
// threads go and every later one pass. A wait is bounded, so that a test
// that fails before it opens the hold still ends; the destructor opens it.

#include "foundation/Interleave.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

class PointHold {
public:
    explicit PointHold(std::string point, std::chrono::milliseconds longest = std::chrono::seconds(30));
    ~PointHold();
    PointHold(const PointHold&) = delete;
    PointHold& operator=(const PointHold&) = delete;

    // Lets the held threads go; none is held from now on.
    void Open();
    // How many times a thread reached the point while the hold was closed.
    int Held() const;

private:
    void Reached(std::string_view point);

    const std::string point_;
    const std::chrono::milliseconds longest_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;  // guarded by mutex_
    int held_ = 0;       // guarded by mutex_
    Interleave::Observing observing_;  // last: installed once the rest stands
};
