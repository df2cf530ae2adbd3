/*
 * Counts every sqlite3_prepare16_v2 call in a process-wide atomic and, while recording is on,
 * keeps an ASCII copy of each statement's UTF-16 text. The wrapper counts, records if asked, then
 * forwards the call unchanged to the real function. Recording's constructor clears the list and
 * turns recording on, and its destructor turns it off and clears the list again; one mutex guards
 * the list, and Texts takes it to copy the list.
 */
#include "bench/support/PreparedStatementCount.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<long> prepared{0};
std::atomic<bool> recording{false};
std::mutex recordedMutex;
std::vector<std::string> recorded;

std::string Narrow(const void* sql, int bytes)
{
    const auto* text = static_cast<const char16_t*>(sql);
    std::string narrow;
    // A negative byte count reads up to the first zero unit; otherwise 10 bytes give at most 5
    // units.
    for (int at = 0; bytes < 0 || at < bytes / 2; ++at) {
        const char16_t unit = text[at];
        if (unit == 0)
            break;
        narrow.push_back(unit < 0x80 ? char(unit) : '?');
    }
    return narrow;
}

}  // namespace

extern "C" {
int __real_sqlite3_prepare16_v2(sqlite3* db, const void* sql, int bytes, sqlite3_stmt** statement, const void** tail);

int __wrap_sqlite3_prepare16_v2(sqlite3* db, const void* sql, int bytes, sqlite3_stmt** statement, const void** tail)
{
    prepared.fetch_add(1);
    if (recording.load() && sql) {
        // The text is narrowed before the lock is taken, so the mutex covers only the append.
        std::string text = Narrow(sql, bytes);
        std::lock_guard lock(recordedMutex);
        recorded.push_back(std::move(text));
    }
    return __real_sqlite3_prepare16_v2(db, sql, bytes, statement, tail);
}
}

long PreparedStatementCount::Now()
{
    return prepared.load();
}

PreparedStatementCount::Recording::Recording()
{
    std::lock_guard lock(recordedMutex);
    recorded.clear();
    recording.store(true);
}

PreparedStatementCount::Recording::~Recording()
{
    recording.store(false);
    std::lock_guard lock(recordedMutex);
    recorded.clear();
}

std::vector<std::string> PreparedStatementCount::Recording::Texts() const
{
    std::lock_guard lock(recordedMutex);
    return recorded;
}

std::string PreparedStatementCount::Recording::Listing() const
{
    std::string listing;
    int number = 0;
    for (const std::string& text : Texts())
        listing += std::to_string(++number) + ": " + text + "\n";
    return listing;
}
