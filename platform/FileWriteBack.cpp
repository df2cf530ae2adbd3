/*
 * Hands a file that is written front to back to the disk through sync_file_range. Wrote starts
 * write-back of each full Window, then waits for data more than Lag behind the position. The
 * static helpers flush Qt's buffer first and then either fsync the file or start write-back of all
 * of it.
 */
#include "platform/FileWriteBack.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

FileWriteBack::FileWriteBack(std::int64_t from, RangeSync sync) : sync_(std::move(sync)), sent_(from), waited_(from)
{
}

void FileWriteBack::Wrote(QFile& file)
{
    const std::int64_t end = file.pos();
    if (end - sent_ < Window || !file.flush())
        return;
    const int fd = file.handle();
    sync_(fd, sent_, end - sent_, SYNC_FILE_RANGE_WRITE);
    sent_ = end;
    // With writes from 0 reaching 72 MiB, settled is 72 − 64 = 8 MiB, so the call waits on bytes 0
    // to 8 MiB.
    const std::int64_t settled = end - Lag;
    if (settled <= waited_)
        return;
    sync_(fd, waited_, settled - waited_,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    waited_ = settled;
}

bool FileWriteBack::FlushToDisk(QFile& file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool FileWriteBack::StartToDisk(QFile& file)
{
    if (!file.flush())
        return false;
    // A length of 0 tells sync_file_range to cover everything from the offset to the end of the
    // file.
    SyncRange(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

void FileWriteBack::SyncRange(int fd, std::int64_t offset, std::int64_t length, unsigned flags)
{
    ::sync_file_range(fd, offset, length, flags);
}
