#pragma once

// The files a folder's deletion knows: when the user removes a folder here,
// its row keeps the path and the service's version of every file recorded
// below it (an option of its own, never sent to the service). Before the
// deletion goes, what the service holds below the folder is compared with
// it: a file this side never saw there is not deleted with the folder.

#include <QString>

#include <map>
#include <optional>

class PeltaDb;

class FolderDeletionNote {
public:
    // The option's name in the row.
    static const QString Name;

    // The note for folder, read from the store in one statement: a line
    // "version<TAB>path" for each file recorded below the folder. With
    // namedBelow, the paths are given below that folder instead (the records
    // of a folder moved here describe the service's files at the old name).
    static QString Of(PeltaDb& db, const QString& folder, const QString& namedBelow = QString());

    // The known files of a row's options, path to version; none when the row
    // carries no note (queued by an earlier version of the program).
    static std::optional<std::map<QString, QString>> Read(const QString& opt);

    // A row's options with the note's paths at and below oldFolder named
    // below newFolder instead: the row follows a folder's move, and what it
    // knew there moved along. Options without a note come back as they are.
    static QString Moved(const QString& opt, const QString& oldFolder, const QString& newFolder);
};
