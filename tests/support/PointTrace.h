#pragma once

// A recorded order of interleaving points (foundation/Interleave.h): which
// thread reached which point, during which step of a run. Saved as text, one
// point a line, "step<TAB>thread<TAB>point" (step -1: the run has no steps);
// lines beginning with '#' are comments.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PointTrace {
public:
    struct Entry {
        std::string point;
        std::string thread;
        int step = -1;
    };

    void Add(Entry entry) { entries_.push_back(std::move(entry)); }
    const std::vector<Entry>& Entries() const { return entries_; }
    std::size_t Size() const { return entries_.size(); }

    bool Save(const std::string& path) const;
    // Nothing, with error saying why, when the file cannot be read or a line
    // is not a point.
    static std::optional<PointTrace> Load(const std::string& path, std::string& error);

    // "step 3 QueueSub commit.sending"
    static std::string Describe(const Entry& entry);

private:
    std::vector<Entry> entries_;
};
