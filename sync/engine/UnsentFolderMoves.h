#pragma once

// The folder moves made here whose rows have not reached the service yet,
// oldest first. Until one does, the service - and its journal - still name
// what lay in the folder by the old name; a change it reports there belongs
// under the new name here.
//
// Paths are relative to the sync folder ("\A\b").

#include <QString>

#include <cstdint>
#include <vector>

class PeltaDb;

class UnsentFolderMoves {
public:
    struct Move {
        QString from;
        QString to;
    };

    // The open folder move rows of the store. Throws like the store.
    static UnsentFolderMoves Read(PeltaDb& db);

    // path as it is after the move of from to to: unchanged unless it is
    // from or lies below it.
    static QString AfterMove(const QString& path, const QString& from, const QString& to);

    // path as it is here after every move, in their order.
    QString NameHere(const QString& path) const;

    const std::vector<Move>& Moves() const { return moves_; }

    // Raised each time this process writes a folder's move row or gives
    // move rows new names, so a read of the folder moves may be kept for as
    // long as it stays the same.
    static std::uint64_t Written();
    static void NoteWritten();

private:
    std::vector<Move> moves_;
};
