// PeltaSync: overlay markers and the shell's change notices.

#include "sync/engine/PeltaSync.h"

#include "foundation/log/PeltaLog.h"
#include "sync/engine/ShellNotice.h"

namespace {

// A folder text ("\Docs\" or "\") without its trailing "\": "\Docs" or "".
QString WithoutTrailingSeparator(const QString& dir)
{
    return dir.endsWith(QLatin1Char('\\')) ? dir.chopped(1) : dir;
}

}  // namespace

void PeltaSync::SetIcon(const QString& path, int state)
{
    // An empty path stands for the sync root, so both the marker and the shell notice use "\" for
    // it.
    const QString p = path.isEmpty() ? QStringLiteral("\\") : path;
    if (AppLog.Wants(LogIcon))
        Log(QStringLiteral("evtIcon:SetIcon:") + p + QStringLiteral(", ") + XICOName(state), LogIcon);
    markers_.Set(p, state);
    ShellNotice::ItemUpdated(p);
}

void PeltaSync::RefreshAllIcons()
{
    ShellNotice::AllChanged();
}

void PeltaSync::SetParentIcon(const QString& path, ParentCounter& counter)
{
    // The folder keeps its trailing separator: "\Docs\a.txt" gives "\Docs\", and a name without
    // any "\" gives "" (-1 + 1 = 0).
    const QString dir = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    int& count = counter[dir];
    // The counter tallies children per folder. Only the first child sets the folder's resync
    // marker; later children only raise the count.
    if (count > 0) {
        ++count;
        Log(QStringLiteral("evtIcon:SetParentIcon:") + path + QLatin1Char('(') + QString::number(count) +
                QLatin1Char(')'),
            LogIcon);
        return;
    }
    count = 1;
    Log(QStringLiteral("evtIcon:SetParentIcon:") + path + QStringLiteral("(1)"), LogIcon);
    SetIcon(WithoutTrailingSeparator(dir), XICOResync);
}

void PeltaSync::RefreshParentIcons(ParentCounter& counter)
{
    for (const auto& [dir, count] : counter) {
        // Only folders that were marked get their synced marker back.
        if (count <= 0)
            continue;
        const QString folder = WithoutTrailingSeparator(dir);
        SetIcon(folder, XICOSync);
        ShellNotice::ItemUpdated(folder);
    }
    // Clearing the counter lets the next batch mark its parents afresh.
    counter.clear();
}
