/*
 * Keeps a marker file in a folder while the program runs. Set with on writes the marker, holding
 * the current Unix time. Set with off deletes it. The marker is written through QSaveFile, which
 * only replaces the file on commit.
 */
#include "shell/settings/RunningMarker.h"

#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PrivateFile.h"
#include "foundation/text/TimeHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

const QString RunningMarker::FileName = QStringLiteral(".tessaron");

void RunningMarker::Set(const QString& markerFolder, bool on)
{
    // No folder, no marker. markerFolder must end with a separator, because the file name is
    // appended to it directly.
    if (!QFileInfo(markerFolder).isDir())
        return;
    const QString path = markerFolder + FileName;
    const bool exists = QFileInfo::exists(path);
    if (on && !exists) {
        QSaveFile file(path);
        bool made = false;
        if (!PrivateFile::OpenSave(file, made) || file.write(QByteArray::number(UnixTimeNow())) < 0 ||
            !file.commit()) {
            AppLog.Write(QStringLiteral("RunningMarker: cannot write ") + path + QStringLiteral(": ") + file.errorString(),
                         LogGeneral);
            PrivateFile::Discard(file, made);
        }
    } else if (!on && exists) {
        QFile file(path);
        if (!file.remove())
            AppLog.Write(QStringLiteral("RunningMarker: cannot delete ") + path + QStringLiteral(": ") + file.errorString(),
                         LogGeneral);
    }
}
