#pragma once

// DesktopBus over the user's session bus (Qt D-Bus). The calls block the
// calling thread for at most their wait without running an event loop.
// Without a session bus every call is refused at once.

#include "shell/tray/DesktopBus.h"

class SessionDesktopBus : public DesktopBus {
public:
    Answer Notify(const QString& title, const QString& body, int waitMs) override;
    Answer ShowInFileManager(const QString& method, const QString& uri, int waitMs) override;

    // The process's instance.
    static SessionDesktopBus& Shared();
};
