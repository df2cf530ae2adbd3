/*
 * Implements DesktopBus by building the Notifications and FileManager1 method calls and sending
 * each through one helper. The helper blocks on the session bus and maps the reply to an Answer.
 * Shared returns one instance, made on first use.
 */
#include "shell/tray/SessionDesktopBus.h"

#include "foundation/log/PeltaLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

// Sends the call and waits for its answer; anything but an accepted call
// leaves a log line.
DesktopBus::Answer CallAndWait(const QDBusMessage& call, int waitMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        AppLog.Write(QStringLiteral("DesktopBus: no session bus for ") + call.service(), LogGeneral);
        return DesktopBus::Answer::Refused;
    }
    // QDBus::Block waits without running an event loop, so no other slot of the calling thread
    // runs during the wait. Any reply that is not an error counts as accepted, whatever it holds.
    const QDBusMessage answer = bus.call(call, QDBus::Block, waitMs);
    if (answer.type() != QDBusMessage::ErrorMessage)
        return DesktopBus::Answer::Accepted;
    AppLog.Write(QStringLiteral("DesktopBus: %1.%2 failed: %3 %4")
                     .arg(call.service(), call.member(), answer.errorName(), answer.errorMessage()),
                 LogGeneral);
    // These two errors mean no reply came in time rather than a refusal. Callers such as
    // ShowFolderAndWait therefore do not open the folder another way.
    const bool late = answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                      answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
    return late ? DesktopBus::Answer::NoAnswer : DesktopBus::Answer::Refused;
}

}  // namespace

DesktopBus::Answer SessionDesktopBus::Notify(const QString& title, const QString& body, int waitMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, expiry (-1: the server's default)
    call << title << uint(0) << QStringLiteral("folder-sync") << title << body << QStringList() << QVariantMap()
         << int(-1);
    return CallAndWait(call, waitMs);
}

DesktopBus::Answer SessionDesktopBus::ShowInFileManager(const QString& method, const QString& uri, int waitMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{uri} << QString();
    return CallAndWait(call, waitMs);
}

SessionDesktopBus& SessionDesktopBus::Shared()
{
    static SessionDesktopBus bus;
    return bus;
}
