/*
 * Shows a folder browser in a loop until the user cancels or picks an acceptable folder. For a
 * sync folder, ProgramName is appended to each pick, and the result goes through Refusal. Refusal
 * checks the parent place, the installation folder, the data folder, a file in the way and
 * writability, in that order. A refusal is shown to the user and the browser reopens at the pick.
 * For an existing folder, a start folder that exists bounds the choice and is remembered as
 * initialSelection_ for later calls. Paths are compared in canonical form, so symbolic links and
 * "." or ".." parts do not get past the checks.
 */
#include "shell/windows/FolderChooser.h"

#include "shell/windows/Prompter.h"

#include "foundation/Constants.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

QString AppName()
{
    return Xi18n::Text(XText::_APPName);
}

// Keeps at least one character, so "/" stays "/" while "/a//" becomes "/a".
QString WithoutTrailingSlash(QString path)
{
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    return path;
}

// The absolute, cleaned form of a path, symbolic links resolved where they exist.
QString Canonical(const QString& path)
{
    // canonicalFilePath is empty for a path that does not exist, so such a path is made absolute
    // and cleaned without resolving links.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

// Compares at a component boundary: "/a/b/c" is within "/a/b", but "/a/bc" is not.
bool Within(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + u'/');
}

// Whether the folder can be made (it does not exist yet) or written into (it
// does): tried, since the mode bits say nothing for the superuser and
// nothing about a read-only mount. The probe leaves nothing behind.
bool CanWrite(const QString& folder, bool exists)
{
    if (exists) {
        QTemporaryFile probe(folder + QStringLiteral("/.probe-XXXXXX"));
        return probe.open();
    }
    // Only the last component is made and then removed, so a missing parent makes this fail.
    QDir parent(QFileInfo(folder).path());
    const QString name = QFileInfo(folder).fileName();
    if (!parent.mkdir(name))
        return false;
    parent.rmdir(name);
    return true;
}

}  // namespace

FolderChooser::FolderChooser(Prompter& prompter, QString dataFolder, Browser browser)
    : prompter_(prompter), dataFolder_(std::move(dataFolder)), browser_(std::move(browser))
{
    // Without a browser, Qt's folder dialog is used, so callers pass one only to replace it.
    if (!browser_)
        browser_ = &FolderChooser::BrowseWithDialog;
}

QString FolderChooser::BrowseWithDialog(QWidget* owner, const QString& title, const QString& start)
{
    // Returns an empty string on cancel, which the chooser reads as the user giving up.
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

// Returns the first refusal found, checking in the order below; each message is a resource text.
QString FolderChooser::Refusal(const QString& candidate, const QString& installFolder, const QString& dataFolder)
{
    // place is the candidate's parent, which is the folder the user actually picked.
    const QFileInfo place(QFileInfo(candidate).path());
    // The texts are the nearest resource texts: a folder that cannot be
    // made where it was chosen, or one that takes the place of the
    // program's own folder (here the data folder).
    if (!place.isDir() || place.absoluteFilePath() == QDir::rootPath())
        return Xi18n::Text(XText::_MkdirFail);
    // The installation folder is compared only when it is given and exists, and the candidate's
    // canonical form must equal it.
    if (!installFolder.isEmpty() && QFileInfo(installFolder).isDir() &&
        Canonical(candidate) == Canonical(installFolder))
        return Xi18n::Text(XText::_ML0705);
    const QString folder = Canonical(candidate);
    const QString data = Canonical(dataFolder);
    // The candidate is refused both when the sync folder would lie inside the data folder and when
    // it would contain it.
    if (!dataFolder.isEmpty() && (Within(folder, data) || Within(data, folder)))
        return Xi18n::Text(XText::_ML0705);
    const QFileInfo existing(candidate);
    if (existing.exists() && !existing.isDir())
        return Xi18n::Text(XText::_MkdirFail);
    // Writability is tested for real: a new folder is created and removed, and an existing one
    // gets a temporary file opened in it.
    if (!CanWrite(candidate, existing.exists()))
        return Xi18n::Text(XText::_MkdirFail);
    return {};
}

bool FolderChooser::SelectFolderDialog(QWidget* owner, const QString& start, const QString& installFolder,
                                       QString& out, int mode)
{
    // out starts as start, so a cancel leaves the start folder in it.
    out = start;
    QString title = FormatText(Xi18n::Text(XText::_ML0701), {AppName()});
    QString opening = start;
    QString root;  // an existing folder is chosen inside it
    // In existing-folder mode, a start that is a folder becomes the remembered initial selection
    // and the root every pick must stay inside. When start is not a folder, an earlier remembered
    // selection still decides where the browser opens, but no root applies.
    if (mode == ExistingFolderMode) {
        title = Xi18n::Text(XText::_ML0702);
        if (QFileInfo(start).isDir()) {
            initialSelection_ = start;
            root = Canonical(start);
        }
        if (!initialSelection_.isEmpty())
            opening = initialSelection_;
    }
    for (;;) {
        // Trailing slashes are taken off so that the appended "/" + ProgramName and the
        // comparisons all see one form.
        const QString chosen = WithoutTrailingSlash(browser_(owner, title, opening));
        if (chosen.isEmpty())
            return false;
        if (mode == ExistingFolderMode) {
            // A pick outside root is reported to the user and the browser reopens at start.
            if (!root.isEmpty() && !Within(Canonical(chosen), root)) {
                AppLog.Write(QStringLiteral("FolderChooser: %1 is not inside %2").arg(chosen, start), LogGeneral);
                prompter_.Tell(owner, QStringLiteral("請選擇%1之內的目錄").arg(start));
                opening = start;
                continue;
            }
            out = chosen;
            return true;
        }
        // A pick of "/home/u" with a ProgramName of "P" gives the candidate "/home/u/P".
        const QString candidate = chosen + u'/' + ProgramName;
        const QString refusal = Refusal(candidate, installFolder, dataFolder_);
        if (!refusal.isEmpty()) {
            AppLog.Write(QStringLiteral("FolderChooser: %1 refused: %2").arg(candidate, refusal), LogGeneral);
            prompter_.Tell(owner, refusal);
            opening = chosen;
            continue;
        }
        // An existing candidate is taken only after a yes; a no reopens the browser at the pick.
        if (QFileInfo(candidate).isDir() &&
            !prompter_.AskYesNo(owner, Xi18n::Text(XText::_ML0704),
                                FormatText(Xi18n::Text(XText::_ML0703), {AppName()}))) {
            opening = chosen;
            continue;
        }
        out = candidate;
        return true;
    }
}

// This and the two methods below only fix the mode or the installation folder for
// SelectFolderDialog.
bool FolderChooser::SelectSyncFolder(QWidget* owner, const QString& start, const QString& installFolder,
                                     QString& out)
{
    return SelectFolderDialog(owner, start, installFolder, out, SyncFolderMode);
}

bool FolderChooser::SelectNewSyncFolder(QWidget* owner, const QString& start, QString& out)
{
    return SelectFolderDialog(owner, start, QString(), out, SyncFolderMode);
}

bool FolderChooser::SelectFolder(QWidget* owner, const QString& start, QString& out, int mode)
{
    return SelectFolderDialog(owner, start, QString(), out, mode);
}
