#include "sync/rules/FileInUse.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>

#include <mutex>
#include <utility>

namespace {

std::mutex overrideMutex;
FileInUse::Test overrideTest;

}  // namespace

FileInUse::Test FileInUse::OverrideNow()
{
    std::lock_guard lock(overrideMutex);
    return overrideTest;
}

bool FileInUse::Check(int fd, const QString& full)
{
    const Test test = OverrideNow();
    return test ? test(full) : HasConflictingLock(fd);
}

bool FileInUse::OpenForWriting(int fd, const QString& full)
{
    const Test test = OverrideNow();
    return test ? test(full) : LeaseRefused(fd);
}

void FileInUse::Override(Test test)
{
    std::lock_guard lock(overrideMutex);
    overrideTest = std::move(test);
}

bool FileInUse::HasConflictingLock(int fd)
{
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file
    probe.l_pid = 0;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

bool FileInUse::LeaseRefused(int fd)
{
    // The lease is given up at once. Should a program open the file for
    // writing in between, the break is told by a signal that is ignored
    // unless handled (the default one, SIGIO, would end the process).
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return errno == EAGAIN;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}
