/*
 * Installs the program's SVG icon in the user's hicolor icon folder and chooses the value for a
 * desktop entry's Icon line. Install compares the installed bytes with Picture and rewrites the
 * file only when they differ, through Write. It then looks for a hicolor index.theme in the XDG
 * data folders to choose between the bare icon name and the full file path.
 */
#include "foundation/settings/ProgramIcon.h"

#include "foundation/Constants.h"
#include "foundation/log/PeltaLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

void Log(const QString& text)
{
    AppLog.Write(QStringLiteral("ProgramIcon: ") + text, LogGeneral);
}

QString DataHome()
{
    // A relative XDG_DATA_HOME such as "data" is ignored and ~/.local/share is used.
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// Whether a hicolor theme (its index.theme) is installed where desktops look
// for icon themes: the user's data folder, then $XDG_DATA_DIRS.
bool HicolorThemeInstalled()
{
    QStringList folders{DataHome()};
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to these two system folders.
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    folders += dirs.split(u':', Qt::SkipEmptyParts);
    for (const QString& folder : folders)
        if (QFileInfo::exists(folder + QStringLiteral("/icons/hicolor/index.theme")))
            return true;
    return false;
}

bool Write(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        Log(QStringLiteral("the folder of %1 cannot be made").arg(path));
        return false;
    }
    QSaveFile file(path);
    // commit replaces the target only after every byte is written, so a failed or short write
    // leaves the old file in place.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    Log(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return false;
}

}  // namespace

QString ProgramIcon::FilePath()
{
    return DataHome() + QStringLiteral("/icons/hicolor/scalable/apps/") + ProgramName + QStringLiteral(".svg");
}

QByteArray ProgramIcon::Picture()
{
    return QByteArrayLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n"
        "  <circle cx=\"16\" cy=\"16\" r=\"14\" fill=\"#1f8a8a\" stroke=\"#166262\" stroke-width=\"2\"/>\n"
        "  <polyline points=\"9,17 14,22 23,11\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"3\"\n"
        "            stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
        "</svg>\n");
}

QString ProgramIcon::Install()
{
    const QString path = FilePath();
    QFile existing(path);
    // A missing or unreadable file counts as not current, so the icon is written.
    const bool current = existing.open(QIODevice::ReadOnly) && existing.readAll() == Picture();
    existing.close();
    if (!current && !Write(path, Picture()))
        return {};
    // Desktops can find the icon by name only through an installed hicolor theme.
    if (HicolorThemeInstalled())
        return ProgramName;
    Log(QStringLiteral("no hicolor icon theme is installed; the entries name the icon file %1").arg(path));
    return path;
}
