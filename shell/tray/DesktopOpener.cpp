/*
 * Opens URLs and local folders on the desktop. ShowFolder and SelectFile ask the file manager over
 * D-Bus without waiting: they return at once and open the folder with the default application only
 * when the call ends in an error. ShowFolderAndWait instead goes through a DesktopBus and blocks
 * until its answer or the wait runs out.
 */
#include "shell/tray/DesktopOpener.h"

#include "shell/tray/DesktopBus.h"

#include "foundation/log/PeltaLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

constexpr int FileManagerTimeoutMs = 3000;

bool OpenLocal(const QString& path)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return true;
    AppLog.Write(QStringLiteral("DesktopOpener: cannot open ") + path, LogGeneral);
    return false;
}

}  // namespace

void DesktopOpener::OpenUrl(const QString& url)
{
    if (!QDesktopServices::openUrl(QUrl(url.trimmed())))
        AppLog.Write(QStringLiteral("DesktopOpener: cannot open ") + url, LogGeneral);
}

void DesktopOpener::ShowFolder(const QString& folder)
{
    AskFileManager(QStringLiteral("ShowFolders"), folder, [folder] { OpenLocal(folder); });
}

void DesktopOpener::SelectFile(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // On failure the file's folder is opened, not the file itself.
    AskFileManager(QStringLiteral("ShowItems"), path, [folder] { OpenLocal(folder); });
}

void DesktopOpener::AskFileManager(const QString& method, const QString& path, std::function<void()> fallback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The watcher needs the application object as its owner and an event loop to deliver its
    // finish, so without either the fallback runs at once.
    if (!bus.isConnected() || QCoreApplication::instance() == nullptr) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    // FileManager1 methods take a list of URIs and a startup id, which is left empty here.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher is owned by the application, so it is freed with the application at the latest.
    // The call gives up after 3000 ms, which counts as an error and runs the fallback.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, FileManagerTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             fallback();
                         done->deleteLater();
                     });
}

bool DesktopOpener::ShowFolderAndWait(DesktopBus& bus, const QString& folder, int waitMs, const FolderOpener& open)
{
    const QString uri = QUrl::fromLocalFile(folder).toString();
    switch (bus.ShowInFileManager(QStringLiteral("ShowFolders"), uri, waitMs)) {
    case DesktopBus::Answer::Accepted: return true;
    // A late answer still counts as shown, so the default application does not open a second
    // window.
    case DesktopBus::Answer::NoAnswer:
        AppLog.Write(QStringLiteral("DesktopOpener: the file manager did not answer within %1 ms; it may still "
                                    "show %2")
                         .arg(waitMs)
                         .arg(folder),
                     LogGeneral);
        return true;
    case DesktopBus::Answer::Refused: break;
    }
    AppLog.Write(QStringLiteral("DesktopOpener: no file manager service; ") + folder +
                     QStringLiteral(" is opened with the default application"),
                 LogGeneral);
    return open ? open(folder) : OpenLocal(folder);
}
