/*
 * Builds FileStamps from live facts, listing entries and records, and compares a record's stamp
 * with the file here, either exactly (Describes) or across a rename (DescribesMoved). Both compare
 * size and the 32-bit stored time, and accept any inode when the record has none.
 */
#include "sync/rules/FileStamp.h"

#include "foundation/db/PeltaRecVfsSyncFile.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/LocalListing.h"

namespace {

// Records keep the modification time in 32 bits.
std::int32_t AsStored(std::int64_t mtime)
{
    // Both sides are truncated the same way, so a live time beyond 32 bits still equals its stored
    // form.
    return static_cast<std::int32_t>(mtime);
}

bool SameSizeAndTime(const FileStamp& recorded, const FileStamp& here)
{
    return recorded.size == here.size && AsStored(recorded.mtime) == AsStored(here.mtime);
}

bool SameInode(const FileStamp& recorded, const FileStamp& here)
{
    return recorded.inode == 0 || recorded.inode == here.inode;
}

constexpr std::int64_t kNanosPerSecond = 1000000000;

// Written after the record was taken: the modification time lies beyond
// the recorded change time, which every write moves along with it.
bool WrittenSince(const FileStamp& recorded, const FileStamp& here)
{
    // An unknown change time or unknown nanoseconds (entries and records give -1) cannot show a
    // write, so the file counts as not written.
    if (recorded.change == 0 || here.mtimeNanos < 0)
        return false;
    const std::int64_t seconds = recorded.change / kNanosPerSecond;
    const std::int64_t nanos = recorded.change % kNanosPerSecond;
    // For change = 5000000300, seconds = 5 and nanos = 300. An mtime of 5 s 400 ns is written
    // since; 5 s 200 ns is not.
    return here.mtime > seconds || (here.mtime == seconds && here.mtimeNanos > nanos);
}

}  // namespace

FileStamp FileStamp::Of(const LocalFacts& facts)
{
    return FileStamp{facts.size, facts.mtime, facts.change, facts.inode, facts.mtimeNanos};
}

FileStamp FileStamp::Of(const LocalEntry& entry)
{
    // A listing entry gives no nanoseconds, so mtimeNanos stays at -1.
    return FileStamp{entry.size, entry.mtime, entry.change, entry.inode};
}

FileStamp FileStamp::Of(const PeltaRecVfsSyncFile& record)
{
    return FileStamp{record.size, record.mtime, record.changeTime, record.inode};
}

bool FileStamp::Describes(const FileStamp& recorded, const FileStamp& here)
{
    // A record change time of 0 matches any change time here.
    return SameSizeAndTime(recorded, here) && SameInode(recorded, here) &&
           (recorded.change == 0 || recorded.change == here.change);
}

bool FileStamp::DescribesMoved(const FileStamp& recorded, const FileStamp& here)
{
    return SameSizeAndTime(recorded, here) && SameInode(recorded, here) && !WrittenSince(recorded, here);
}
