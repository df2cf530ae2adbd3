/*
 * Holds the fake service's state and carries out its operations. Each public method takes the one
 * mutex, finds the account by user_id in accounts_, then reads or changes that account's spec,
 * tree, agents, journal or sync-journal keys. Changes reach the tree by two paths: CommitChange
 * applies one at once, while RegisterSyncKey checks and stores a key, WriteUpload or AppendUpload
 * fill its upload buffer, and CommitSyncKey commits it. Both paths end in CommitLocked, which
 * checks the rules again, applies the change and appends a journal entry stamped by the clock.
 * Seeding writes to the tree with no journal entry. The private helpers take no lock and are
 * called only with it held.
 */
#include "fakeservice/FakeState.h"

#include "fakeservice/ChangeRules.h"
#include "fakeservice/DecimalText.h"
#include "fakeservice/FakeMessages.h"
#include "fakeservice/RandomText.h"
#include "fakeservice/ServicePath.h"

#include "foundation/crypto/Crypto.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// Only file adds and edits carry an upload buffer; this test gates AppendUpload, WriteUpload and
// the size check in CommitSyncKey.
bool IsFileUpload(const FakeChange& change)
{
    return change.objType == FakeObjType::File &&
           (change.action == FakeAction::Add || change.action == FakeAction::Edit);
}

bool HasExpired(std::int64_t expire, std::int64_t now)
{
    // An expire of 0 means the value never expires, and the second equal to expire still counts as
    // valid: with expire 100, now 100 passes and now 101 fails.
    return expire != 0 && now > expire;
}

// The item when it is a file.
std::optional<FakeItem> AsFile(const FakeItem* item)
{
    // Missing items and folders give std::nullopt; a file is copied, so the caller keeps no
    // pointer into the tree once the lock is released.
    if (!item || item->isFolder)
        return std::nullopt;
    return *item;
}

// Copies the mapped values in the map's key order, so agents and keys can be returned by value and
// outlive the lock.
template <typename Map>
std::vector<typename Map::mapped_type> ValuesOf(const Map& map)
{
    std::vector<typename Map::mapped_type> values;
    values.reserve(map.size());
    for (const auto& entry : map)
        values.push_back(entry.second);
    return values;
}

}  // namespace

// The tree gets the account's userSn because it builds every item key from it.
FakeState::AccountState::AccountState(const FakeAccountSpec& accountSpec)
    : spec(accountSpec), tree(accountSpec.userSn)
{
}

// ---- Set-up -----------------------------------------------------------------

bool FakeState::AddAccount(const FakeAccountSpec& spec)
{
    Lock lock(mutex_);
    // An empty user_id is refused as well as a taken one; the account already stored is left as it
    // was.
    if (spec.userId.isEmpty() || accounts_.count(spec.userId) != 0)
        return false;
    accounts_.emplace(spec.userId, AccountState(spec));
    return true;
}

void FakeState::SetAccessKey(const QString& userId, const QString& key, const QString& checksum,
                             std::int64_t expire)
{
    Lock lock(mutex_);
    // The setters do nothing for an unknown user_id.
    if (AccountState* account = Find(userId)) {
        account->spec.accessKey = key;
        account->spec.accessKeyChecksum = checksum;
        account->spec.accessKeyExpire = expire;
    }
}

void FakeState::SetMemberToken(const QString& userId, const QString& token, std::int64_t expire)
{
    Lock lock(mutex_);
    if (AccountState* account = Find(userId)) {
        account->spec.memberToken = token;
        account->spec.memberTokenExpire = expire;
    }
}

void FakeState::SetQuotaTotal(const QString& userId, std::int64_t bytes)
{
    Lock lock(mutex_);
    if (AccountState* account = Find(userId))
        account->spec.quotaTotalBytes = bytes;
}

void FakeState::RegisterAgent(const QString& userId, const FakeAgent& agent)
{
    SetAgentInfo(userId, agent);
}

bool FakeState::SeedFolder(const QString& userId, const QString& path, std::int64_t localMtime)
{
    Lock lock(mutex_);
    AccountState* account = Find(userId);
    // Converting the path to wire form and back rejects any path that does not survive the round
    // trip; the root is refused because it always counts as a live folder.
    if (!account || path == ServicePath::Root || !ServicePath::FromWire(ServicePath::ToWire(path)))
        return false;
    // SeedParents fails when a live file stands where an ancestor folder should be.
    if (!SeedParents(*account, path))
        return false;
    account->tree.Store(path, true, localMtime, 0, FakeContent());
    return true;
}

bool FakeState::SeedFile(const QString& userId, const QString& path, const QByteArray& content,
                         std::int64_t localMtime)
{
    return SeedFile(userId, path, FakeContent(content), localMtime);
}

bool FakeState::SeedFile(const QString& userId, const QString& path, const FakeContent& content,
                         std::int64_t localMtime)
{
    Lock lock(mutex_);
    AccountState* account = Find(userId);
    if (!account || path == ServicePath::Root || !ServicePath::FromWire(ServicePath::ToWire(path)))
        return false;
    const FakeItem* existing = account->tree.FindLive(path);
    // A file may not take the place of a live folder; a recycled folder at the path is allowed,
    // and Store then erases what was under it.
    if ((existing && existing->isFolder) || !SeedParents(*account, path))
        return false;
    // The size is taken from the content, so a seeded file always matches its bytes.
    account->tree.Store(path, false, localMtime, content.Size(), content);
    return true;
}

FakeCommitResult FakeState::CommitChange(const QString& userId, const QString& agentKey,
                                         const FakeChange& change, const QByteArray& content)
{
    Lock lock(mutex_);
    AccountState* account = Find(userId);
    // An unknown account gets the invalid-access-key refusal and nothing is committed.
    if (!account)
        return FakeCommitResult{QString::fromUtf8(FakeMessages::AccessKeyInvalid), {}, false, {}};
    // The request description is built from the change, so the journal entry looks as if an agent
    // had sent it.
    return CommitLocked(*account, agentKey, change, ChangeRules::RequestDesc(change), FakeContent(content));
}

void FakeState::AppendJournalEntry(const QString& userId, FakeJournalEntry entry)
{
    Lock lock(mutex_);
    AccountState* account = Find(userId);
    if (!account)
        return;
    // A given commit time is kept as it is and shown to the clock; the entry goes to the end
    // either way, so the journal need not be in time order, and JournalFrom filters each entry
    // rather than stopping early.
    if (entry.commitTime.isEmpty())
        entry.commitTime = clock_.NextCommitTime();
    else
        clock_.Observe(entry.commitTime);
    account->journal.push_back(std::move(entry));
}

std::int64_t FakeState::Now() const
{
    Lock lock(mutex_);
    return clock_.Now();
}

void FakeState::SetClock(std::int64_t unixSeconds)
{
    Lock lock(mutex_);
    clock_.Set(unixSeconds);
}

void FakeState::AdvanceClock(std::int64_t seconds)
{
    Lock lock(mutex_);
    clock_.Advance(seconds);
}

void FakeState::UseRealClock()
{
    Lock lock(mutex_);
    clock_.UseRealTime();
}

void FakeState::SetCommitFractionDigits(int digits)
{
    Lock lock(mutex_);
    clock_.SetFractionDigits(digits);
}

void FakeState::SetNextCommitFraction(std::int64_t fraction)
{
    Lock lock(mutex_);
    clock_.SetNextFraction(fraction);
}

void FakeState::SetSyncKeyLifetime(std::int64_t seconds)
{
    Lock lock(mutex_);
    // The lifetime is read when a key is registered, so keys already handed out keep their expiry.
    syncKeyLifetime_ = seconds;
}

void FakeState::SetRefuseSizeMismatch(bool on)
{
    Lock lock(mutex_);
    refuseSizeMismatch_ = on;
}

void FakeState::SetAddOverExisting(FakeAddOverExisting answer)
{
    Lock lock(mutex_);
    addOverExisting_ = answer;
}

bool FakeState::AppendUpload(const QString& userId, const QString& syncKey, const QByteArray& bytes)
{
    Lock lock(mutex_);
    AccountState* account = Find(userId);
    if (!account)
        return false;
    // Unlike WriteUpload, this checks neither checksum, expiry nor whether the key was committed.
    const auto it = account->keys.find(syncKey);
    if (it == account->keys.end() || !IsFileUpload(it->second.change))
        return false;
    it->second.upload.Append(bytes);
    return true;
}

void FakeState::DropSyncKey(const QString& userId, const QString& syncKey)
{
    Lock lock(mutex_);
    if (AccountState* account = Find(userId))
        account->keys.erase(syncKey);
}

// ---- Inspection ---------------------------------------------------------------

std::optional<FakeAccountSpec> FakeState::Account(const QString& userId) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    return account ? std::optional<FakeAccountSpec>(account->spec) : std::nullopt;
}

std::optional<FakeAccountSpec> FakeState::AccountByLogin(const QString& login) const
{
    Lock lock(mutex_);
    for (const auto& [userId, account] : accounts_) {
        // An empty login never matches; with duplicate logins the account first in user_id order
        // wins.
        if (!login.isEmpty() && account.spec.login == login)
            return account.spec;
    }
    return std::nullopt;
}

std::vector<FakeAgent> FakeState::Agents(const QString& userId) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    return account ? ValuesOf(account->agents) : std::vector<FakeAgent>();
}

std::vector<FakeItem> FakeState::Items(const QString& userId) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    return account ? account->tree.Items() : std::vector<FakeItem>();
}

std::optional<FakeItem> FakeState::FindItem(const QString& userId, const QString& path) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    // Find also returns recycled items, unlike the service lookups that use FindLive.
    const FakeItem* item = account ? account->tree.Find(path) : nullptr;
    return item ? std::optional<FakeItem>(*item) : std::nullopt;
}

std::vector<FakeJournalEntry> FakeState::Journal(const QString& userId) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    return account ? account->journal : std::vector<FakeJournalEntry>();
}

std::vector<FakeSyncKey> FakeState::SyncKeys(const QString& userId) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    return account ? ValuesOf(account->keys) : std::vector<FakeSyncKey>();
}

std::int64_t FakeState::UsedBytes(const QString& userId) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    // The tree counts only live files, so recycled files free their bytes.
    return account ? account->tree.UsedBytes() : 0;
}

// ---- Service operations ---------------------------------------------------------

std::optional<QString> FakeState::AuthenticateAccess(const QString& urlUserId, const QString& accessKey,
                                                     const QString& checksum) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(urlUserId);
    // An empty access key is refused before any comparison.
    if (!account || accessKey.isEmpty())
        return std::nullopt;
    const FakeAccountSpec& spec = account->spec;
    if (spec.accessKey != accessKey || spec.accessKeyChecksum != checksum)
        return std::nullopt;
    if (HasExpired(spec.accessKeyExpire, clock_.Now()))
        return std::nullopt;
    // The account is found by the URL's user_id, so a key and checksum pass only under the user_id
    // they were set for.
    return spec.userId;
}

FakeState::MemberLookup FakeState::FindByMemberToken(const QString& token) const
{
    Lock lock(mutex_);
    MemberLookup lookup;
    // An empty token yields a lookup with no account.
    if (token.isEmpty())
        return lookup;
    for (const auto& [userId, account] : accounts_) {
        if (account.spec.memberToken != token)
            continue;
        lookup.account = account.spec;
        lookup.expired = HasExpired(account.spec.memberTokenExpire, clock_.Now());
        lookup.usedBytes = account.tree.UsedBytes();
        break;
    }
    return lookup;
}

void FakeState::SetAgentInfo(const QString& userId, const FakeAgent& agent)
{
    Lock lock(mutex_);
    if (AccountState* account = Find(userId))
        account->agents[agent.agentKey] = agent;
}

std::optional<FakeAgent> FakeState::Agent(const QString& userId, const QString& agentKey) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    if (!account)
        return std::nullopt;
    const auto it = account->agents.find(agentKey);
    return it == account->agents.end() ? std::nullopt : std::optional<FakeAgent>(it->second);
}

FakeState::Listing FakeState::Metadata(const QString& userId, const QString& objType, const QString& path,
                                       bool recursive, bool withRecycled) const
{
    Lock lock(mutex_);
    Listing listing;
    const AccountState* account = Find(userId);
    if (!account)
        return listing;
    // The timestamp is filled in for every known account, even when nothing matches below.
    listing.timestamp = LatestCommitTime(*account);
    const FakeTree& tree = account->tree;
    // withRecycled decides whether recycled items can be found at all.
    const FakeItem* item = withRecycled ? tree.Find(path) : tree.FindLive(path);
    if (objType == u"folder" && recursive) {
        // A non-root path must name a folder (a recycled one only with withRecycled); only its
        // direct children are listed, split into folders and files.
        if (path != ServicePath::Root && !(item && item->isFolder))
            return listing;
        for (FakeItem& child : tree.Children(path, withRecycled))
            (child.isFolder ? listing.folders : listing.files).push_back(std::move(child));
        return listing;
    }
    const bool wantFolder = objType == u"folder";
    // "version" is answered like "file"; any other objType yields just the timestamp, as does an
    // item of the wrong kind.
    const bool wantFile = objType == u"file" || objType == u"version";
    if (item && ((wantFolder && item->isFolder) || (wantFile && !item->isFolder)))
        (item->isFolder ? listing.folders : listing.files).push_back(*item);
    return listing;
}

FakeState::Registration FakeState::RegisterSyncKey(const QString& userId, const QString& agentKey,
                                                   const QString& action, const QString& objType,
                                                   const QString& reqDesc)
{
    Lock lock(mutex_);
    Registration registration;
    AccountState* account = Find(userId);
    if (!account || agentKey.isEmpty()) {
        registration.message = QString::fromUtf8(FakeMessages::AgentNotRegistered);
        return registration;
    }
    // A parse failure returns the parser's message and stores no key.
    const ChangeRules::Parsed parsed = ChangeRules::Parse(action, objType, reqDesc);
    if (!parsed.change) {
        registration.message = parsed.message;
        return registration;
    }
    // The rules and the quota are checked at registration and again at commit, since the tree can
    // change in between.
    registration.message = ChangeRules::Check(account->tree, *parsed.change, account->spec.quotaTotalBytes);
    if (!registration.message.isEmpty())
        return registration;

    FakeSyncKey& key = registration.key;
    key.key = RandomText::Hex(16);
    // The checksum is the MD5 hex of key, '|' and agentKey: key "ab" with agent "A1" hashes
    // "ab|A1".
    key.checksum = Md5Hex(key.key + u'|' + agentKey);
    // Expiry is fixed here from the lifetime in force now.
    key.expire = clock_.Now() + syncKeyLifetime_;
    key.agentKey = agentKey;
    key.action = action;
    key.objType = objType;
    key.reqDesc = reqDesc;
    key.change = *parsed.change;
    // The map keeps its own copy; the copy in registration is what the caller sees.
    account->keys[key.key] = key;
    return registration;
}

FakeCommitResult FakeState::CommitSyncKey(const QString& userId, const QString& agentKey,
                                          const QString& syncKey, const QString& checksum)
{
    Lock lock(mutex_);
    const auto refuse = [](const char* message) {
        return FakeCommitResult{QString::fromUtf8(message), {}, false, {}};
    };
    AccountState* account = Find(userId);
    if (!account)
        return refuse(FakeMessages::SyncJournalExpired);
    const auto it = account->keys.find(syncKey);
    if (it == account->keys.end())
        return refuse(FakeMessages::SyncJournalExpired);
    FakeSyncKey& key = it->second;
    // The checksum, committed, expiry and Get checks all answer with the same expired message, and
    // they run before the agent check, so a wrong checksum never reports an agent mismatch.
    if (key.checksum != checksum || key.committed || HasExpired(key.expire, clock_.Now()) ||
        key.change.action == FakeAction::Get)
        return refuse(FakeMessages::SyncJournalExpired);
    if (key.agentKey != agentKey)
        return refuse(FakeMessages::AgentKeyNotMatch);
    // With the switch on, a file add or edit declaring 10 bytes whose buffer holds 7 is refused
    // with FileNotExist, and the key stays usable.
    if (refuseSizeMismatch_ && IsFileUpload(key.change) && key.upload.Size() != key.change.size)
        return refuse(FakeMessages::FileNotExist);

    // CommitLocked applies the rules to the tree as it is now, not as it was at registration.
    FakeCommitResult result = CommitLocked(*account, agentKey, key.change, key.reqDesc, key.upload);
    // Only success marks the key committed, so a refused commit can be retried with the same key;
    // the key stays in the map until it is dropped.
    if (result.message.isEmpty())
        key.committed = true;
    return result;
}

std::optional<std::vector<FakeJournalEntry>> FakeState::JournalFrom(const QString& userId,
                                                                    const QString& position) const
{
    Lock lock(mutex_);
    // A non-empty position that is not decimal gives std::nullopt even for an unknown account,
    // which otherwise gets an empty list.
    if (!position.isEmpty() && !IsDecimalText(position))
        return std::nullopt;
    std::vector<FakeJournalEntry> entries;
    const AccountState* account = Find(userId);
    if (!account)
        return entries;
    for (const FakeJournalEntry& entry : account->journal) {
        // An entry whose time cannot be compared is kept; with position "5", an entry at "5" is
        // kept and one at "4.9" is not.
        if (position.isEmpty() || CompareDecimalText(entry.commitTime, position).value_or(1) >= 0)
            entries.push_back(entry);
    }
    return entries;
}

std::optional<FakeItem> FakeState::LiveFile(const QString& userId, const QString& path) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    return AsFile(account ? account->tree.FindLive(path) : nullptr);
}

std::optional<FakeItem> FakeState::LiveFileByKey(const QString& userId, const QString& key) const
{
    Lock lock(mutex_);
    const AccountState* account = Find(userId);
    // The tree maps the key to its path and returns only a live item still carrying that key.
    return AsFile(account ? account->tree.FindLiveByKey(key) : nullptr);
}

FakeUploadResult FakeState::WriteUpload(const QString& userId, const QString& syncKey, const QString& checksum,
                                        FakeUploadWrite write, const FakeContent& bytes)
{
    Lock lock(mutex_);
    // Every refusal below gives the same expired message.
    const FakeUploadResult refused{QString::fromUtf8(FakeMessages::SyncJournalExpired), 0};
    AccountState* account = Find(userId);
    if (!account)
        return refused;
    const auto it = account->keys.find(syncKey);
    if (it == account->keys.end())
        return refused;
    FakeSyncKey& key = it->second;
    if (key.checksum != checksum || key.committed || HasExpired(key.expire, clock_.Now()) ||
        !IsFileUpload(key.change))
        return refused;
    // Replace swaps the buffer and Append extends it; any other write, such as Query, leaves it
    // alone and only reports its size.
    if (write == FakeUploadWrite::Replace)
        key.upload = bytes;
    else if (write == FakeUploadWrite::Append)
        key.upload.Append(bytes);
    return FakeUploadResult{QString(), key.upload.Size()};
}

// ---- Private ----------------------------------------------------------------------

FakeState::AccountState* FakeState::Find(const QString& userId)
{
    const auto it = accounts_.find(userId);
    return it == accounts_.end() ? nullptr : &it->second;
}

const FakeState::AccountState* FakeState::Find(const QString& userId) const
{
    const auto it = accounts_.find(userId);
    return it == accounts_.end() ? nullptr : &it->second;
}

// Climbs until it meets a live folder (the root always is one), then stores the missing folders on
// the way back down with mtime 0, so for a path whose parent and grandparent are both missing, the
// grandparent is stored before the parent.
bool FakeState::SeedParents(AccountState& account, const QString& path)
{
    const QString parent = ServicePath::Parent(path);
    if (account.tree.IsLiveFolder(parent))
        return true;
    // Only a live item blocks; a recycled one at the parent is overwritten by Store.
    if (account.tree.FindLive(parent) || !SeedParents(account, parent))
        return false;  // a file where a folder should be
    account.tree.Store(parent, true, 0, 0, FakeContent());
    return true;
}

FakeCommitResult FakeState::CommitLocked(AccountState& account, const QString& agentKey,
                                         const FakeChange& change, const QString& reqDesc,
                                         const FakeContent& content)
{
    // Apply can refuse too; a refusal from either step leaves the journal unchanged and draws no
    // commit time.
    const QString refusal = ChangeRules::Check(account.tree, change, account.spec.quotaTotalBytes);
    if (!refusal.isEmpty())
        return FakeCommitResult{refusal, {}, false, {}};
    ChangeRules::Applied applied = ChangeRules::Apply(account.tree, change, content, addOverExisting_);
    if (!applied.result.message.isEmpty())
        return applied.result;
    applied.entry.agentKey = agentKey;
    // Only a successful commit draws the next commit time, so the times follow the commit order.
    applied.entry.commitTime = clock_.NextCommitTime();
    applied.entry.reqDesc = reqDesc;
    account.journal.push_back(applied.entry);
    return applied.result;
}

QString FakeState::LatestCommitTime(const AccountState& account) const
{
    // With no commits yet, the timestamp is the clock's format of time zero.
    if (account.journal.empty())
        return clock_.Format(0, 0);
    return account.journal.back().commitTime;
}
