/*
 * Builds, reads and rewrites a note kept as one entry of a row's JSON options, made of
 * newline-separated lines "version<TAB>path". Of fills it from the store with every recorded path
 * strictly below a folder. Read parses the options and turns the note into a map from path to
 * version. Moved renames the note's paths after a folder move and serialises the whole option map
 * again. Read and Moved both look the note up under Name; without it, Read gives nullopt and Moved
 * returns its input unchanged.
 */
#include "sync/engine/FolderDeletionNote.h"

#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"
#include "foundation/text/PeltaJSON.h"

#include <QStringList>

const QString FolderDeletionNote::Name = QStringLiteral("known_files");

QString FolderDeletionNote::Of(PeltaDb& db, const QString& folder, const QString& namedBelow)
{
    // With namedBelow empty, each path keeps folder as its start. Otherwise the part below folder
    // is appended to namedBelow: for folder "\A" and namedBelow "\B", the record "\A\x.txt" is
    // written as "\B\x.txt".
    const QString named = namedBelow.isEmpty() ? folder : namedBelow;
    // Below folder: from folder + "\" up to folder + "]" (the next character).
    QStringList lines;
    const auto statement = db.NewStatement();
    // The half-open range leaves out folder itself and a sibling such as "\AB" for "\A", because
    // 'B' sorts before '\'. When QueryWith returns zero or less no row is fetched, and the note
    // comes back as an empty string.
    if (db.QueryWith(QStringLiteral("select path, version from vfs_sync_file where path>=") +
                         PeltaRec::Literal(folder + QLatin1Char('\\')) + QStringLiteral(" and path<") +
                         PeltaRec::Literal(folder + QLatin1Char(']')),
                     *statement) > 0) {
        while (statement->FetchRow())
            lines << db.ColumnText(QStringLiteral("version"), *statement) + QLatin1Char('\t') + named +
                         db.ColumnText(QStringLiteral("path"), *statement).mid(folder.size());
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<std::map<QString, QString>> FolderDeletionNote::Read(const QString& opt)
{
    const XMap options = PeltaJSON::ParseToMap(opt);
    const auto note = options.find(Name);
    if (note == options.end())
        return std::nullopt;
    std::map<QString, QString> known;
    // A line with no tab is dropped. The key is everything after the first tab, so a later tab
    // stays part of the path. When a path appears twice, the version on its last line wins.
    for (const QString& line : note->second.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab >= 0)
            known[line.mid(tab + 1)] = line.left(tab);
    }
    // A note that is present but empty gives an empty map rather than nullopt. That is how a row
    // queued without a note is told apart from a folder with nothing recorded below it.
    return known;
}

QString FolderDeletionNote::Moved(const QString& opt, const QString& oldFolder, const QString& newFolder)
{
    XMap options = PeltaJSON::ParseToMap(opt);
    const auto note = options.find(Name);
    if (note == options.end())
        return opt;
    // The separator keeps a sibling such as "\AB" from matching oldFolder "\A".
    const QString below = oldFolder + QLatin1Char('\\');
    QStringList lines = note->second.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        const QString path = line.mid(tab + 1);
        // Example: oldFolder "\A" and newFolder "\C" turn "\A\x" into "\C\x". A path equal to
        // oldFolder becomes newFolder itself. The version and its tab are kept as they were.
        if (path == oldFolder || path.startsWith(below))
            line = line.left(tab + 1) + newFolder + path.mid(oldFolder.size());
    }
    // Lines without a tab pass through unchanged, while empty lines are lost in the split. Every
    // other option goes back out through the same map.
    note->second = lines.join(QLatin1Char('\n'));
    return PeltaJSON::MapToJson(options);
}
