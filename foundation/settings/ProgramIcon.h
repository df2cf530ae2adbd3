#pragma once

// The program's own icon for the desktop entries the agent writes (autostart
// and desktop shortcut): a scalable picture installed as "tessaron.svg" in
// the user's hicolor icon theme folder
// ($XDG_DATA_HOME/icons/hicolor/scalable/apps, ~/.local/share when
// XDG_DATA_HOME is unset or not absolute). It is the tray's program icon:
// a teal disc with a white tick.

#include <QByteArray>
#include <QString>

class ProgramIcon {
public:
    // Installs the icon when it is missing or differs, and returns the value
    // for an entry's Icon line: the icon's name when a hicolor theme is
    // there to find it by, otherwise the installed file's full path. Empty
    // when the icon cannot be written (the entry then has no Icon line).
    // Every fallback is logged.
    static QString Install();

    static QString FilePath();
    static QByteArray Picture();
};
