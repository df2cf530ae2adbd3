/*
 * Plays another computer on the account by committing straight into the fake service's state under
 * its own registered agent key. Each change method fills a FakeChange with the next local mtime
 * and hands it to Commit. After an accepted commit, Commit notifies the account's push channel
 * while notifying_ is on. Live treats recycled items as absent. WriteFile and Delete clear
 * givenUp_ on each call and refill it only when the service accepts the change.
 */
#include "tests/convergence/SecondComputer.h"

#include "fakeservice/FakeService.h"
#include "fakeservice/PushChannel.h"

#include <utility>

namespace {

// True for path itself and for anything under it; the added slash keeps siblings apart, so "/ab/c"
// is within "/ab" but "/abc" is not.
bool IsWithin(const QString& candidate, const QString& path)
{
    return candidate == path || candidate.startsWith(path + QLatin1Char('/'));
}

}  // namespace

const QString SecondComputer::AgentKey = QStringLiteral("fedcba9876543210fedcba9876543210");

SecondComputer::SecondComputer(FakeService& service, QString userId, QString userSn)
    : service_(service), userId_(std::move(userId)), userSn_(std::move(userSn))
{
    service_.State().RegisterAgent(userId_, FakeAgent{AgentKey, QStringLiteral("c2Vjb25k"), QString(), QString()});
}

QString SecondComputer::AddFolder(const QString& path)
{
    FakeChange change;
    change.objType = FakeObjType::Folder;
    change.action = FakeAction::Add;
    change.path = path;
    change.localMtime = ++mtime_;
    return Commit(change);
}

QString SecondComputer::WriteFile(const QString& path, const QByteArray& content)
{
    FakeChange change;
    change.objType = FakeObjType::File;
    change.path = path;
    change.localMtime = ++mtime_;
    change.size = content.size();
    const std::optional<FakeItem> existing = Live(path);
    // Only a live file makes this an edit; no item, a recycled item or a folder at the path gives
    // an add.
    change.action = existing && !existing->isFolder ? FakeAction::Edit : FakeAction::Add;
    if (change.action == FakeAction::Edit)
        change.baseVersion = QString::number(existing->version);
    const QString refused = Commit(change, content);
    // Cleared even when the service refuses, so GivenUp never reports an earlier call's contents.
    givenUp_.clear();
    if (refused.isEmpty() && change.action == FakeAction::Edit)
        givenUp_.push_back(existing->content.Bytes());
    return refused;
}

QString SecondComputer::Move(const QString& from, const QString& to)
{
    const std::optional<FakeItem> existing = Live(from);
    FakeChange change;
    // The object type follows what is live at from; with nothing live there the move is sent as a
    // file move.
    change.objType = existing && existing->isFolder ? FakeObjType::Folder : FakeObjType::File;
    change.action = FakeAction::Move;
    change.origPath = from;
    change.destPath = to;
    change.localMtime = ++mtime_;
    return Commit(change);
}

QString SecondComputer::Delete(const QString& path)
{
    // Both snapshots come before the commit: the journal's length marks where later entries begin,
    // and FilesBelow records the files this computer saw.
    const std::size_t journalSeen = service_.State().Journal(userId_).size();
    const std::vector<QByteArray> seen = FilesBelow(path);
    const std::optional<FakeItem> existing = Live(path);
    FakeChange change;
    change.objType = existing && existing->isFolder ? FakeObjType::Folder : FakeObjType::File;
    change.action = FakeAction::Recycle;
    change.path = path;
    change.localMtime = ++mtime_;
    const QString refused = Commit(change);
    givenUp_.clear();
    if (!refused.isEmpty())
        return refused;
    givenUp_ = seen;
    // Entries from the snapshot on, including other agents' commits that landed just before the
    // deletion, may have put more files under path that the recycle took along.
    AddRecycledSince(journalSeen, path);
    return refused;
}

std::vector<QByteArray> SecondComputer::FilesBelow(const QString& path) const
{
    std::vector<QByteArray> contents;
    for (const FakeItem& item : service_.State().Items(userId_)) {
        if (!item.recycled && !item.isFolder && IsWithin(item.path, path))
            contents.push_back(item.content.Bytes());
    }
    return contents;
}

void SecondComputer::AddRecycledSince(std::size_t first, const QString& path)
{
    const std::vector<FakeJournalEntry> journal = service_.State().Journal(userId_);
    for (std::size_t index = first; index < journal.size(); ++index) {
        const FakeJournalEntry& entry = journal[index];
        // A moved item now lives at its destination, so that is the path looked up.
        const QString& touched = entry.action == QLatin1String("move") ? entry.destPath : entry.path;
        if (!IsWithin(touched, path))
            continue;
        const std::optional<FakeItem> item = service_.State().FindItem(userId_, touched);
        if (item && item->recycled && !item->isFolder)
            givenUp_.push_back(item->content.Bytes());
    }
}

void SecondComputer::Notify()
{
    service_.Push().InjectMessage(PushChannel::ChannelOf(userSn_), QStringLiteral("1"));
}

QString SecondComputer::Commit(const FakeChange& change, const QByteArray& content)
{
    const FakeCommitResult result = service_.State().CommitChange(userId_, AgentKey, change, content);
    // Only an accepted commit, one with an empty message, is followed by a notice, and only while
    // notifying_ is on.
    if (result.message.isEmpty() && notifying_)
        Notify();
    return result.message;
}

std::optional<FakeItem> SecondComputer::Live(const QString& path) const
{
    const std::optional<FakeItem> item = service_.State().FindItem(userId_, path);
    if (!item || item->recycled)
        return std::nullopt;
    return item;
}
