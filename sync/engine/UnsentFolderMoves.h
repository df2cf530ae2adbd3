#pragma once

// The folder moves made here whose rows have not reached the service yet,
// oldest first. Until one does, the service - and its journal - still name
// what lay in the folder by the old name; a change it reports there belongs
// under the new name here.
//
// Paths are relative to the sync folder ("\A\b").

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class PeltaDb;

class UnsentFolderMoves {
public:
    struct Move {
        QString from;
        QString to;
    };

    // What a pull of the journal needs of the folder moves made here, read
    // in one statement before the service is asked.
    struct AtPull;

    // The open folder move rows of the store. Throws like the store.
    static UnsentFolderMoves Read(PeltaDb& db);
    // The open folder moves, the first row from which a folder's move counts
    // as not yet done on the service (the oldest move still open, or the
    // next row when none is) and the old names of the moves from that row
    // on, done there or not (PeltaSync::FoldersMovedAway). Nothing when the
    // read failed (reported); a failure while reading its rows throws like
    // the store.
    static std::optional<AtPull> ReadAtPull(PeltaDb& db);

    // path as it is after the move of from to to: unchanged unless it is
    // from or lies below it.
    static QString AfterMove(const QString& path, const QString& from, const QString& to);

    // path as it is here after every move, in their order.
    QString NameHere(const QString& path) const;

    const std::vector<Move>& Moves() const { return moves_; }

private:
    // Keeps a move that names both sides and changes the name.
    void Take(Move move);

    std::vector<Move> moves_;
};

struct UnsentFolderMoves::AtPull {
    UnsentFolderMoves unsent;
    int movesFrom = 0;
    QStringList movedAway;
};
