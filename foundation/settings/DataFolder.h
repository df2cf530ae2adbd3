#pragma once

#include <QString>

// The data folder holds every file the agent keeps for itself (the two
// database files, the debug and log files, the cache and marker files):
// $TESSARON_HOME when that is set, otherwise the per-user application data
// folder ($XDG_DATA_HOME/Pelta/Tessaron, normally ~/.local/share/Pelta/Tessaron).

// Everything in it is the agent's alone: the folder and the agent's folders
// in it are 0700, every file the agent writes there is made 0600
// (PrivateFile).

// The data folder, created (mode 0700) when it does not exist yet. A folder
// that cannot be created is logged; the path is returned all the same, so the
// first file operation in it reports the failure to its caller.
QString DataFolder();

// The path of the named file in the data folder. Every path into the data
// folder is built here.
QString DataFilePath(const QString& name);

// The path of one of the agent's folders in the data folder, created (mode
// 0700) when it does not exist yet.
QString DataSubfolder(const QString& name);

// Once at start: the data folder, its files and the agent's folders in it
// get their private modes back, should an earlier version have left them
// readable by others.
void TightenDataFolder();
