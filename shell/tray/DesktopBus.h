#pragma once

// The desktop's session-bus services the tray application uses: the
// notification service (org.freedesktop.Notifications) and the file manager
// (org.freedesktop.FileManager1). Each call waits for its answer at most
// the time given and tells how the service answered: a missing bus or
// service and an error answer are refusals, a service that did not answer
// in time is NoAnswer; never an exception or an endless wait. The program's instance talks to the session
// bus (SessionDesktopBus); tests put in one without services.

#include <QString>

class DesktopBus {
public:
    enum class Answer {
        Accepted,  // the service took the request
        Refused,   // no bus, no such service, or an error answer
        NoAnswer,  // the service is there but did not answer in time
    };

    virtual ~DesktopBus() = default;

    // A desktop notification from the program.
    virtual Answer Notify(const QString& title, const QString& body, int waitMs) = 0;
    // Asks the file manager to show folders ("ShowFolders") or to select
    // files ("ShowItems"); uri is a file: URI.
    virtual Answer ShowInFileManager(const QString& method, const QString& uri, int waitMs) = 0;
};
