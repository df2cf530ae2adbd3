#pragma once

// The XDG autostart entry that starts the agent when the user logs in:
// $XDG_CONFIG_HOME/autostart/tessaron.desktop (~/.config when
// XDG_CONFIG_HOME is unset or not absolute). Whether autostart is on is
// whether that file exists; its Exec line is read only to tell which
// program it starts.

#include <QString>

// The entry's full path.
QString AutoStartEntryPath();

bool AutoStartEntryExists();

// The entry's text: a desktop entry of type Application that runs the
// executable without arguments, with an Icon line when icon is given. Empty
// when the path cannot be expressed on an Exec line (empty, relative, or
// holding a control character).
QString AutoStartEntryText(const QString& executablePath, const QString& icon = {});

// The program the existing entry's Exec line starts (its first argument,
// unquoted); empty when there is no entry or no Exec line.
QString AutoStartEntryProgram();

// The first argument of a desktop entry's Exec value, its quoting and
// escapes undone.
QString DesktopExecProgram(const QString& execValue);

// The path as one double-quoted argument of a desktop entry's Exec line,
// escaped for that line; also used by the other desktop entries the agent
// writes.
QString DesktopExecArgument(const QString& path);

// Writes the entry for the executable, with the program's icon (installed
// on the way), creating the autostart folder when missing. The file is written under a temporary name and renamed, so a
// reader never sees half an entry. False (logged) when it cannot be written.
bool WriteAutoStartEntry(const QString& executablePath);

// Deletes the entry. False (logged) when it exists and cannot be deleted.
bool RemoveAutoStartEntry();
