#include "foundation/settings/DataFolder.h"

#include "foundation/settings/PrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace {

QString ChosenFolder()
{
    const QString home = qEnvironmentVariable("TESSARON_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    // The same folder as AppLocalDataLocation for organisation "Pelta" and
    // application "Tessaron", whether or not the application set those names.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(data + QStringLiteral("/Pelta/Tessaron"));
}

}  // namespace

QString DataFolder()
{
    const QString folder = ChosenFolder();
    PrivateFile::MakeFolder(folder);
    return folder;
}

QString DataFilePath(const QString& name)
{
    return QDir(DataFolder()).filePath(name);
}

QString DataSubfolder(const QString& name)
{
    const QString folder = DataFilePath(name);
    PrivateFile::MakeFolder(folder);
    return folder;
}

void TightenDataFolder()
{
    // The agent's own folders: the overlay markers and the update downloads.
    PrivateFile::Tighten(DataFolder(), {QStringLiteral(".ShellCache"), QStringLiteral("update")});
}
