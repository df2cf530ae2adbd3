#pragma once

// What tells whether the file here is still the one its record describes:
// its size, its modification time (whole seconds, as records keep it), its
// inode change time and its inode number. The change time moves with every
// write, so a rewrite that keeps size and modification time (an edit within
// the same second, or a program that puts the time back) still shows, and no
// program can set it back. It also moves when the file is renamed, given
// other permissions or another hard link: such a file reads as changed and is
// looked at again (sent anew with the content it has), which costs an upload
// and loses nothing.
//
// A record without a change time or inode (0: written before the store kept
// them) is compared by size and time alone; the next rescan fills them in.
//
// Every test of "the file here differs from its record" goes through here:
// the safe replace, the check before a deletion or a move is sent, the
// engine's own-change test, the local change tests and the rescan.

#include <cstdint>

class PeltaRecVfsSyncFile;
struct LocalEntry;
struct LocalFacts;

class FileStamp {
public:
    static FileStamp Of(const LocalFacts& facts);
    static FileStamp Of(const LocalEntry& entry);
    static FileStamp Of(const PeltaRecVfsSyncFile& record);

    // The file here (here) is the one recorded.
    static bool Describes(const FileStamp& recorded, const FileStamp& here);
    // The file here is the one recorded, renamed since: a rename moves the
    // change time, so only the inode tells it beyond size and time - and the
    // modification time to the nanosecond, where here knows it: a write
    // after the record was taken gives a modification time later than the
    // recorded change time, even within the second the record keeps, and
    // the rename that moved the change time since does not hide it. (A
    // program that sets the time back before the rename still goes unseen.)
    static bool DescribesMoved(const FileStamp& recorded, const FileStamp& here);
    // The record lacks the change time or inode.
    bool Partial() const { return change == 0 || inode == 0; }

    std::int64_t size = 0;
    std::int64_t mtime = 0;   // whole seconds
    std::int64_t change = 0;  // nanoseconds; 0 not known
    std::int64_t inode = 0;   // 0 not known
    std::int64_t mtimeNanos = -1;  // the nanoseconds within mtime's second; -1 not known (records)
};
