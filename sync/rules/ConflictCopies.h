#pragma once

// The conflict copies of a name that lie beside it already.
//
// A conflict copy of "report.txt" is "report (conflict <stamp>).txt", with
// any stamp and any number after it (SafeReplace names them). Content that
// one of them holds already needs no second copy: an item that keeps the
// name for good (a link, a FIFO, a folder) would otherwise gather one more
// copy of the same file each time the service's file is brought again.
//
// Paths are full paths below root, reached through LocalItem: only regular
// files are read, nothing is followed. No state: any thread.

#include <QString>

class ConflictCopies {
public:
    // The name split at its last dot; a leading dot does not start an
    // extension ("a.tar.gz" -> "a.tar", ".gz"; ".profile" -> ".profile", "").
    static void SplitName(const QString& name, QString& stem, QString& extension);

    // Whether name is a conflict copy of target's name.
    static bool IsCopyOf(const QString& name, const QString& targetName);

    // A conflict copy of target in its folder whose bytes are those of
    // incoming; empty when there is none.
    static QString WithSameContent(const QString& root, const QString& target, const QString& incoming);
};
