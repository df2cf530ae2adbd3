#pragma once

// What the store holds at and below a folder the service recycled, read in
// one statement: the file records, with whether content of each is still to
// go up here (an upload row or a move onto it open) and whether a download
// row of it is open; the folder rows; and counts the caller adds (whether a
// folder move made here onto the folder's name is open). RemoteRecycle reads
// it under its hold of the local change lock and decides every item of the
// subtree from it. Throws nothing; a failure of the store is reported by the
// store.

#include "foundation/db/PeltaRecVfsSyncFile.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class PeltaDb;

class RecycledSubtree {
public:
    explicit RecycledSubtree(QString folder);

    // A count to read along ("select count(*) from ..."); its index.
    int AddCount(const QString& countSql);
    // False when the store failed.
    bool Read(PeltaDb& db);

    // The file records at and below the folder, by path.
    const QHash<QString, PeltaRecVfsSyncFile>& Files() const { return files_; }
    bool ContentOpen(const QString& path) const { return contentOpen_.contains(path); }
    bool DownloadRows(const QString& path) const { return downloadRows_.contains(path); }
    // The paths of the folder rows at and below the folder.
    const QStringList& Folders() const { return folders_; }
    long long CountAt(int index) const;

private:
    QString FileRowsSql() const;
    QString FolderRowsSql() const;
    QString CountsSql() const;
    void TakeFile(const PeltaRecVfsSyncFile& record, long long contentOpen, long long downloads);

    QString folder_;
    std::vector<QString> counts_;
    std::vector<long long> values_;
    QHash<QString, PeltaRecVfsSyncFile> files_;
    QSet<QString> contentOpen_;
    QSet<QString> downloadRows_;
    QStringList folders_;
};
