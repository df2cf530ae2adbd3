/*
 * Renders a sync folder on disk and the fake service's items for one user as sorted text lines
 * that tests compare directly. Local walks the folder and Service walks the fake state; both build
 * each line through Line and turn paths into backslash form with RelativeOf. Contents and
 * WithPlainCopies then reduce such a listing.
 */
#include "tests/sync/TreeListing.h"

#include "foundation/Constants.h"
#include "tests/support/FileContents.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// A folder gives only its path and the folder mark; a file gives "path|content" and, with
// withTimes, "|mtime", so "\a.txt" holding "x" at 1500 becomes "\a.txt|x|1500".
QString Line(const QString& relative, bool folder, const QByteArray& content, std::int64_t mtime,
             TreeListing::Form form)
{
    if (folder)
        return relative + form.folderMark;
    QString line = relative + QLatin1Char('|') + QString::fromUtf8(content);
    if (form.withTimes)
        line += QLatin1Char('|') + QString::number(mtime);
    return line;
}

}  // namespace

QString TreeListing::ServicePathOf(const QString& relative)
{
    QString path = relative;
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString TreeListing::RelativeOf(const QString& servicePath)
{
    QString path = servicePath;
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QStringList TreeListing::Local(const QString& root, Form form)
{
    QStringList tree;
    QDirIterator items(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (items.hasNext()) {
        const QString full = items.next();
        // Cutting off the root keeps the leading separator ("/r/a/b" under "/r" gives "\a\b"),
        // which the cache-folder check below relies on; that check also drops everything inside
        // the cache folder.
        const QString relative = RelativeOf(full.mid(root.size()));
        if (relative.startsWith(QLatin1Char('\\') + CacheFolderName))
            continue;
        const QFileInfo info = items.fileInfo();
        tree << Line(relative, info.isDir(), info.isDir() ? QByteArray() : ReadFileBytes(full),
                     info.lastModified().toSecsSinceEpoch(), form);
    }
    // Sorting removes any dependence on the order the directory walk returns entries.
    tree.sort();
    return tree;
}

QStringList TreeListing::Service(const FakeState& state, const QString& userId, Form form)
{
    QStringList tree;
    for (const FakeItem& item : state.Items(userId)) {
        // The root item "/" would otherwise list as a bare "\" line.
        if (item.recycled || item.path == QLatin1String("/"))
            continue;
        tree << Line(RelativeOf(item.path), item.isFolder, item.content.Bytes(), item.localMtime, form);
    }
    tree.sort();
    return tree;
}

QStringList TreeListing::Contents(const QStringList& tree)
{
    QStringList contents;
    for (const QString& entry : tree) {
        if (entry.contains(QLatin1Char('|')))
            contents << entry.section(QLatin1Char('|'), 1);
    }
    contents.sort();
    // Files sharing one content count once.
    contents.removeDuplicates();
    return contents;
}

QString TreeListing::WithPlainCopies(const QStringList& tree)
{
    QStringList lines;
    for (QString line : tree) {
        const int copy = line.indexOf(QStringLiteral(" (conflict "));
        if (copy >= 0)
            line = line.left(copy) + QStringLiteral(" copy") + line.mid(line.indexOf(QLatin1Char('|')));
        lines << line;
    }
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}
