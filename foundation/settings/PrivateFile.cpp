/*
 * Creates the agent's private files and folders with owner-only modes and narrows the modes of
 * ones that already exist. MakeEmpty creates a 0600 file only where nothing exists. OpenSave calls
 * it first so that QSaveFile gives its temporary file the target's 0600 mode, and Discard later
 * removes that empty target, using the made flag OpenSave returned. Tighten checks the folder, its
 * files and the named subfolders one level down through Restrict, which uses lstat, so links are
 * left alone.
 */
#include "foundation/settings/PrivateFile.h"

#include "foundation/log/PeltaLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Gives a file or folder its mode when it grants more than that; links and
// other items are left alone.
void Restrict(const QString& path, bool folder)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return;
    const mode_t wanted = folder ? PrivateFile::FolderMode : PrivateFile::FileMode;
    // Only bits beyond the wanted mode trigger a change, including setuid, setgid and sticky
    // (07777): 0644 against 0600 leaves 0044, so chmod runs; 0400 leaves 0, so a narrower mode is
    // never widened.
    if ((info.st_mode & 07777 & ~wanted) == 0)
        return;
    if (::chmod(native.constData(), wanted) != 0) {
        AppLog.Write(QStringLiteral("PrivateFile: cannot make %1 private: %2").arg(path, ErrnoText(errno)),
                     LogGeneral);
        return;
    }
    AppLog.Write(QStringLiteral("PrivateFile: %1 was mode %2, now %3")
                     .arg(path, QString::number(info.st_mode & 07777, 8), QString::number(wanted, 8)),
                 LogGeneral);
}

// Every regular file directly in the folder.
void RestrictFiles(const QString& folder)
{
    // NoSymLinks drops links; Hidden keeps dot-files in the walk.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names)
        Restrict(QDir(folder).filePath(name), false);
}

}  // namespace

bool PrivateFile::MakeEmpty(const QString& path, int& error)
{
    // O_EXCL makes creation fail with EEXIST when anything is at path, even a dangling link; the
    // umask can only narrow 0600, never widen it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          FileMode);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::close(fd);
    error = 0;
    return true;
}

bool PrivateFile::MakeFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    // Missing parents get the usual mode from mkpath; only the last level is made with FolderMode.
    if (!QDir().mkpath(parent)) {
        AppLog.Write(QStringLiteral("PrivateFile: cannot make the folder %1").arg(parent), LogGeneral);
        return false;
    }
    // EEXIST is tolerated because the folder may appear between the isDir check and mkdir; the
    // final isDir still rejects a file of that name.
    if (::mkdir(QFile::encodeName(path).constData(), FolderMode) != 0 && errno != EEXIST) {
        AppLog.Write(QStringLiteral("PrivateFile: cannot make the folder %1: %2").arg(path, ErrnoText(errno)),
                     LogGeneral);
        return false;
    }
    return QFileInfo(path).isDir();
}

bool PrivateFile::OpenSave(QSaveFile& file, bool& made)
{
    int error = 0;
    // made is false when a target already exists; error is not needed, since the open below
    // decides the result.
    made = MakeEmpty(file.fileName(), error);
    if (file.open(QIODevice::WriteOnly))
        return true;
    // Removes only a file this call created, never an existing target.
    if (made)
        QFile::remove(file.fileName());
    made = false;
    return false;
}

void PrivateFile::Discard(QSaveFile& file, bool made)
{
    if (file.isOpen()) {
        file.cancelWriting();
        file.commit();  // a cancelled file only drops its temporary file here
    }
    if (!made)
        return;
    const QFileInfo target(file.fileName());
    // The target is removed only while still empty, so content written there by anything else is
    // kept.
    if (target.isFile() && target.size() == 0)
        QFile::remove(file.fileName());
}

void PrivateFile::Tighten(const QString& folder, const QStringList& subfolders)
{
    Restrict(folder, true);
    RestrictFiles(folder);
    for (const QString& name : subfolders) {
        const QString path = QDir(folder).filePath(name);
        Restrict(path, true);
        // A link named as a subfolder is not walked into.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            RestrictFiles(path);
    }
}
