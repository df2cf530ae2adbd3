/*
 * Pulls one answer of the service's change journal and replays it in order. Run checks the engine
 * and the mount. Ask builds and sends the getSyncJournal request; in replay mode it first begins a
 * pull in the Landed record and reads the open folder moves. Replay surveys this agent's own
 * entries, reads every entry, rewrites other agents' paths to follow moves made here, settles own
 * uploads and hands each entry to ReplayEntry through HandleOwn or Handle. The stored position
 * passes every entry up to the first one that is not applied.
 */
#include "sync/engine/JournalReplay.h"

#include "client/PeltaAPI.h"
#include "foundation/Constants.h"
#include "foundation/Interleave.h"
#include "foundation/ProcessState.h"
#include "foundation/db/FolderMoveRowWatch.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/EngineNotices.h"
#include "sync/engine/PeltaSync.h"
#include "sync/engine/RecordBatch.h"
#include "sync/engine/UnsentFolderMoves.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/JournalPosition.h"
#include "sync/rules/PendingLocalMoves.h"
#include "sync/rules/PathGuard.h"

#include <algorithm>
#include <exception>

namespace {

const QString kWhere = QStringLiteral("PeltaSync:ResyncJournal:");
// Mode 2 only asks for a count; every other mode is sent as 1 and replays.
constexpr int kCountMode = 2;
constexpr std::int64_t kUnreadableCount = 10;

bool IsOwn(const QString& agentKey, const QString& ownKey)
{
    // With an empty own key no entry counts as own, and every entry is replayed as another
    // agent's.
    return !ownKey.isEmpty() && agentKey == ownKey;
}

bool AtOrBelowAny(const QString& path, const QStringList& folders)
{
    return std::any_of(folders.cbegin(), folders.cend(), [&path](const QString& folder) {
        // The separator makes "\A" match "\A" and "\A\x" but not "\AB".
        return path == folder || path.startsWith(folder + QLatin1Char('\\'));
    });
}

// Where an entry put this agent's content on the service: the path of a
// file added or changed, the destination of a file moved; empty for the rest.
QString StoredPath(const JournalEntry& entry)
{
    if (entry.kind == XSYNCFileAdd || entry.kind == XSYNCFileMod)
        return entry.path;
    if (entry.kind == XSYNCFileMove)
        return entry.destPath;
    return QString();
}

}  // namespace

JournalReplay::JournalReplay(PeltaSync& engine)
    : engine_(engine), notices_(EngineNotices::Installed()), mounted_(engine.SyncFolder(), notices_.get())
{
}

int JournalReplay::Run(const QString& position, int mode)
{
    if (!engine_.IsRunning())
        return PeltaSync::JournalStopped;
    // A count touches nothing on disk, so the mount check is skipped.
    const bool counting = mode == kCountMode;
    if (!counting) {
        const MountedFolder::State state = mounted_.Check();
        if (state != MountedFolder::State::Mounted) {
            PeltaSync::Log(kWhere + QStringLiteral("sync folder ") + MountedFolder::StateName(state) +
                               QStringLiteral(", nothing replayed"),
                           LogGeneral);
            return PeltaSync::JournalStopped;
        }
    }
    const JsonValue reply = Ask(position, mode);
    // Checked again after the network call: a stop during it wins over the reply.
    if (!engine_.IsRunning())
        return PeltaSync::JournalStopped;
    if (!reply.IsObject())
        return PeltaSync::JournalExchangeFailed;

    const XMap fields = reply.ObjectToMap();
    const std::int64_t count = Count(fields);
    // Counting returns only JournalLong or JournalNothingNew; a negative count counts as nothing
    // new.
    if (counting)
        return count >= PeltaSync::JournalLongCount ? PeltaSync::JournalLong : PeltaSync::JournalNothingNew;
    if (count < 0) {
        PeltaSync::Log(kWhere + QStringLiteral("negative commit_journal_count"), LogGeneral);
        return PeltaSync::JournalExchangeFailed;
    }
    if (count == 0)
        return PeltaSync::JournalNothingNew;
    const std::optional<JsonValue> journal = reply.FindArray(QStringLiteral("commit_journal"));
    // Both the key in the flattened fields and an actual array are required.
    if (fields.find(QStringLiteral("commit_journal")) == fields.end() || !journal) {
        PeltaSync::Log(kWhere + QStringLiteral("reply without its commit_journal array"), LogGeneral);
        return PeltaSync::JournalExchangeFailed;
    }
    return Replay(*journal);
}

JsonValue JournalReplay::Ask(const QString& position, int mode)
{
    QString url;
    QString body;
    if (!engine_.Api().BuildGetSyncJournal(position, mode == kCountMode ? kCountMode : 1, url, body))
        return JsonValue();
    if (mode != kCountMode)
        PeltaSync::Log(QStringLiteral("ResyncJournal:") + position, LogGeneral);
    if (!engine_.IsRunning())
        return JsonValue();
    if (mode != kCountMode) {
        // pull_ marks when this pull began, before the moves are read and the journal is asked
        // for. Landed() later answers what landed since that point.
        pull_ = engine_.Flight().Landed().BeginPull();
        // Moves are read before the request goes out. If they cannot be read, the empty reply
        // makes Run return JournalExchangeFailed.
        if (!ReadFolderMoves())
            return JsonValue();
    }
    QString reply;
    if (!engine_.Api().CallAgentAPI(url, body, true, reply, PeltaAPI::CallEffect::OnlyReads)) {
        PeltaSync::Log(kWhere + QStringLiteral("getSyncJournal failed:") + reply, LogGeneral);
        return JsonValue();
    }
    Interleave::Point("journal.answered");
    JsonValue parsed = JsonValue::Parse(reply);
    if (!parsed.IsObject())
        PeltaSync::Log(kWhere + QStringLiteral("reply is not a JSON object"), LogGeneral);
    return parsed;
}

std::int64_t JournalReplay::Count(const XMap& reply)
{
    const auto found = reply.find(QStringLiteral("commit_journal_count"));
    bool ok = false;
    // A missing field leaves ok false as well, so both a missing and a non-integer count become
    // 10. Example: in count mode the result is then JournalLong only if JournalLongCount is 10 or
    // less.
    const std::int64_t count = found == reply.end() ? 0 : found->second.toLongLong(&ok);
    if (ok)
        return count;
    PeltaSync::Log(kWhere + QStringLiteral("commit_journal_count is not an integer, taken as 10"), LogGeneral);
    return kUnreadableCount;
}

// ---- Replaying -----------------------------------------------------------------------------

int JournalReplay::Survey(const JsonValue& journal, const QString& ownKey, bool& stopped)
{
    // Cleared at the start so that each answer is surveyed from nothing. Only own entries are read
    // in full; a foreign entry is just counted.
    int foreign = 0;
    std::size_t index = 0;
    lastOwnEntry_.clear();
    ownStores_.clear();
    ownChecks_.clear();
    ownRead_ = false;
    for (const JsonValue& value : journal) {
        if (!engine_.IsRunning()) {
            stopped = true;
            return foreign;
        }
        if (!IsOwn(PeltaSync::Field(value.ObjectToMap(), "agent_key"), ownKey)) {
            ++foreign;
        } else {
            const JournalEntry entry = JournalEntry::Read(value);
            // Later own entries overwrite earlier ones, so lastOwnEntry_ ends with the highest
            // index for each path.
            if (!entry.path.isEmpty())
                lastOwnEntry_[entry.path] = index;
            if (entry.state == JournalEntry::State::Usable &&
                (entry.kind == XSYNCFileAdd || entry.kind == XSYNCFileMod))
                ownChecks_.emplace_back(index, entry.path);
            const QString stored = StoredPath(entry);
            // Example: an own add at index 2 and an own move to the same path at index 5 give
            // ownStores_[path] = {(2, v2), (5, v5)}.
            if (!stored.isEmpty())
                ownStores_[stored].emplace_back(index, entry.version);
        }
        ++index;
    }
    return foreign;
}

int JournalReplay::Replay(const JsonValue& journal)
{
    const QString ownKey = engine_.Settings()->Get(QStringLiteral("agent_key"));
    bool stopped = false;
    // The busy status is shown only when another agent's entry is in the answer.
    const bool busy = Survey(journal, ownKey, stopped) > 0;
    if (stopped)
        return PeltaSync::JournalStopped;
    if (busy)
        SetSyncStatus(true);

    std::vector<JournalEntry> entries;
    // Every entry is read again, own ones included, so vector indexes match Survey's and current_.
    for (const JsonValue& value : journal)
        entries.push_back(JournalEntry::Read(value));
    // Follow skips own entries, so the landings settled next still carry the paths the journal
    // gave them.
    FollowOwnMoves(entries, ownKey);
    FollowUnsentMoves(entries, ownKey);
    SettleOwnLandings(entries, ownKey);

    ReplayEntry apply(engine_, mounted_, batch_);
    apply.SetOwnNewer([this](const QString& path) { return OwnStoredLater(path); });
    apply.SetOwnKey(ownKey);
    // The lambda captures entries and ownKey by reference; both outlive apply, which ends with
    // this function.
    apply.SetMovedHereLater([this, &entries, &ownKey](const QString& path, bool openInStore) {
        return FolderMovedHereLater(path, openInStore, entries, ownKey);
    });
    QString positionTime;
    bool held = false;
    std::size_t index = 0;
    for (const JournalEntry& entry : entries) {
        if (!engine_.IsRunning()) {
            stopped = true;
            break;
        }
        current_ = index;
        const EntryOutcome outcome =
            IsOwn(entry.agentKey, ownKey) ? HandleOwn(entry, index, apply) : Handle(entry, apply);
        ++index;
        if (outcome == EntryOutcome::Stop) {
            stopped = true;
            break;
        }
        // After the first NotApplied, later entries are still replayed but the position no longer
        // moves. Example: t1 applied, t2 not applied, t3 applied leaves positionTime at t1, so t2
        // and t3 come again in the next pull.
        if (held)
            continue;
        if (outcome == EntryOutcome::NotApplied) {
            held = true;
            PeltaSync::Log(kWhere + QStringLiteral("the position stays before ") + entry.commitTime, LogGeneral);
            continue;
        }
        positionTime = entry.commitTime;
    }
    // The status is reset even after a stop, before the early return.
    if (busy)
        SetSyncStatus(false);
    if (stopped)
        return PeltaSync::JournalStopped;
    // A count above zero can still come with an empty array; then no result or icon refresh is
    // sent.
    if (journal.Size() > 0) {
        engine_.NotifySyncResult(batch_.counts, batch_.lastPath);
        engine_.RefreshParentIcons(batch_.parents);
    }
    // An empty positionTime, when the first entry was not applied, leaves the stored position as
    // it is.
    StorePosition(positionTime);
    return PeltaSync::JournalReplayed;
}

void JournalReplay::FollowOwnMoves(std::vector<JournalEntry>& entries, const QString& ownKey)
{
    // For each usable own move, every other agent's entry before it is rewritten to the
    // destination, since that move is already done here. The cost is quadratic in the answer's
    // size.
    for (std::size_t own = 0; own < entries.size(); ++own) {
        const JournalEntry& move = entries[own];
        if (!IsOwn(move.agentKey, ownKey) || !move.IsMove() || move.state != JournalEntry::State::Usable ||
            move.path == move.destPath)
            continue;
        for (std::size_t before = 0; before < own; ++before)
            Follow(entries[before], ownKey, move.path, move.destPath,
                   QStringLiteral("entry follows an own later move:"));
    }
}

// Read before the journal is asked for: a move whose row is open then
// reaches the service after the entries of this answer, or is one of them.
bool JournalReplay::ReadFolderMoves()
{
    // Returns false when the moves cannot be read, whether as nullopt or as an SQLite failure; Ask
    // then gives up before the request.
    try {
        std::optional<PullFolderMoves::Read> read = engine_.Flight().PulledFolderMoves().Get(engine_.Db());
        if (read) {
            unsent_ = std::move(read->moves.unsent);
            folderMovesFrom_ = read->moves.movesFrom;
            movedAway_ = std::move(read->moves.movedAway);
            // The write stamp taken with the moves; MovedAwayHere compares it with
            // FolderMoveRowWatch to know when to read again.
            movedAwayWritten_ = read->written;
            return true;
        }
        PeltaSync::Log(kWhere + QStringLiteral("open moves cannot be read, nothing replayed"), LogGeneral);
    } catch (const Lithos::SQLiteException& failure) {
        PeltaSync::Log(kWhere + QStringLiteral("open moves cannot be read, nothing replayed: ") +
                           QString::fromStdString(failure.Message()),
                       LogGeneral);
    }
    return false;
}

void JournalReplay::SettleOwnLandings(const std::vector<JournalEntry>& entries, const QString& ownKey)
{
    std::vector<PeltaSync::OwnLanding> landings;
    for (const JournalEntry& entry : entries) {
        const bool storesFile = entry.kind == XSYNCFileAdd || entry.kind == XSYNCFileMod;
        // Only own usable adds and changes that carry both a size and a usable requested path are
        // settled.
        if (IsOwn(entry.agentKey, ownKey) && entry.state == JournalEntry::State::Usable && storesFile &&
            entry.size && !entry.requestedPath.isEmpty())
            landings.push_back(
                {entry.requestedPath, *entry.size, entry.mtime, entry.JournalPath(), entry.version});
    }
    if (!landings.empty())
        engine_.SettleOwnLandings(landings);
}

void JournalReplay::FollowUnsentMoves(std::vector<JournalEntry>& entries, const QString& ownKey) const
{
    for (const UnsentFolderMoves::Move& move : unsent_.Moves()) {
        // A move that an own move entry of this answer already shows, with the same from and to,
        // is left to FollowOwnMoves. Every other open move rewrites all the entries, not only
        // earlier ones.
        const bool answered = std::any_of(entries.cbegin(), entries.cend(), [&](const JournalEntry& entry) {
            return IsOwn(entry.agentKey, ownKey) && entry.IsMove() && entry.path == move.from &&
                   entry.destPath == move.to;
        });
        if (answered)
            continue;
        for (JournalEntry& entry : entries)
            Follow(entry, ownKey, move.from, move.to,
                   QStringLiteral("entry follows a move here not yet on the service:"));
    }
}

// Another agent's usable entry gets its paths as they are after the move of
// from to to (logged with why when they change).
void JournalReplay::Follow(JournalEntry& entry, const QString& ownKey, const QString& from, const QString& to,
                           const QString& why)
{
    if (IsOwn(entry.agentKey, ownKey) || entry.state != JournalEntry::State::Usable)
        return;
    // The destination changes only for a move; other kinds keep destPath as it is.
    const QString path = UnsentFolderMoves::AfterMove(entry.path, from, to);
    const QString destPath = entry.IsMove() ? UnsentFolderMoves::AfterMove(entry.destPath, from, to) : entry.destPath;
    if (path == entry.path && destPath == entry.destPath)
        return;
    PeltaSync::Log(kWhere + why + entry.Describe(), LogGeneral);
    // renamedFrom is set only by the first rewrite, so JournalPath keeps the journal's name across
    // several moves.
    if (entry.renamedFrom.isEmpty())
        entry.renamedFrom = entry.path;
    entry.path = path;
    entry.destPath = destPath;
}

// A folder move made here onto path or a folder above it that the service
// takes after the entry being applied: open when the journal was asked for,
// an own entry later in this answer, landed since (seen, sent and answered
// while the answer was on its way), or open now (openInStore, read by the
// caller before this is asked). So is a folder made here at path or above
// it whose add is an own entry later in this answer: made after the entry,
// it is not the folder the entry names. An entry that followed a move here
// to path names the service's own folder, moved: not this case.
bool JournalReplay::FolderMovedHereLater(const QString& path, bool openInStore,
                                         const std::vector<JournalEntry>& entries, const QString& ownKey) const
{
    // An entry whose path was rewritten to follow a move names the service's own folder, so it
    // never counts as moved here later.
    if (current_ < entries.size() && !entries[current_].renamedFrom.isEmpty())
        return false;
    const auto onto = [&path](const QString& to) { return path == to || path.startsWith(to + QLatin1Char('\\')); };
    for (const UnsentFolderMoves::Move& move : unsent_.Moves()) {
        if (onto(move.to))
            return true;
    }
    for (std::size_t later = current_ + 1; later < entries.size(); ++later) {
        const JournalEntry& entry = entries[later];
        if (!IsOwn(entry.agentKey, ownKey) || !entry.isFolder)
            continue;
        if ((entry.IsMove() && onto(entry.destPath)) || (entry.kind == XSYNCFolderAdd && onto(entry.path)))
            return true;
    }
    // The store first: a move is marked landed before its row is closed, so
    // one closed between the two reads is marked.
    return openInStore || engine_.Flight().Landed().FolderLandedOnto(path, pull_);
}

bool JournalReplay::OwnStoredLater(const QString& path) const
{
    const auto own = ownStores_.find(path);
    if (own != ownStores_.end()) {
        // An own entry later in the answer that stores at this path means the later own content
        // decides.
        for (const auto& [index, version] : own->second) {
            if (index > current_)
                return true;
        }
    }
    // The file here goes up as an edit of a version newer than this answer.
    if (engine_.Flight().Landed().KeptOverServiceSince(path, pull_))
        return true;
    // Example: a landing at path since pull_ with version v7 makes this true, unless some own
    // entry of this answer at path has version v7, in which case the index check above has already
    // decided.
    const std::optional<QString> landed = engine_.Flight().Landed().Since(path, pull_);
    if (!landed)
        return false;
    // A landing that this answer holds as an own entry is ordered by it.
    if (own != ownStores_.end()) {
        for (const auto& [index, version] : own->second) {
            if (version == *landed)
                return false;
        }
    }
    return true;
}

EntryOutcome JournalReplay::HandleOwn(const JournalEntry& entry, std::size_t index, ReplayEntry& apply)
{
    if (entry.state == JournalEntry::State::Usable && entry.kind == XSYNCFileDel && !entry.isFolder) {
        // The store is read again for the next check, since the recycle changes it.
        ownRead_ = false;
        return apply.OwnFileRecycled(entry);
    }
    const bool storesFile = entry.kind == XSYNCFileAdd || entry.kind == XSYNCFileMod;
    // Own entries of any other kind, and own entries that are not usable, pass without touching
    // anything.
    if (entry.state != JournalEntry::State::Usable || !storesFile)
        return EntryOutcome::Applied;
    const std::optional<bool> known = OwnResultKnown(entry, index);
    if (!known) {
        PeltaSync::Log(kWhere + QStringLiteral("own entry not checked, store unreadable:") + entry.Describe(),
                       LogGeneral);
        // NotApplied keeps the position before the entry, so it is checked again in the next pull.
        return EntryOutcome::NotApplied;
    }
    if (*known)
        return EntryOutcome::Applied;
    PeltaSync::Log(kWhere + QStringLiteral("own entry not known here, applied:") + entry.Describe() +
                       QStringLiteral(",version=") + entry.version,
                   LogGeneral);
    // An own upload whose result is missing here is replayed like another agent's entry.
    return Handle(entry, apply);
}

std::optional<bool> JournalReplay::OwnResultKnown(const JournalEntry& entry, std::size_t index)
{
    const auto last = lastOwnEntry_.find(entry.path);
    // A later own entry of the same path supersedes this one, so it counts as known without
    // reading the store.
    if (last != lastOwnEntry_.end() && last->second > index)
        return true;
    try {
        if (!ownRead_ && !ReadOwnResults(index))
            return std::nullopt;
        const auto stored = ownStored_.find(entry.path);
        if (stored == ownStored_.end())
            return std::nullopt;
        // Known when the record holds this version, or when an open request names the path, as
        // path or as path2.
        return (stored->second.found && stored->second.version == entry.version) || stored->second.open;
    } catch (const Lithos::SQLiteException& failure) {
        PeltaSync::Log(kWhere + QStringLiteral("Exception:") + PeltaDb::FormatSQLiteException(failure), LogGeneral);
    }
    return std::nullopt;
}

// An own entry is checked when it is the last own entry of its path; one
// statement per RecordBatch::MaxRows paths.
bool JournalReplay::ReadOwnResults(std::size_t index)
{
    QStringList paths;
    for (const auto& [at, path] : ownChecks_) {
        const auto last = lastOwnEntry_.find(path);
        // Only own checks from index onward that are the last own entry of their path are read.
        // One read serves this entry and later ones until ownRead_ is cleared.
        if (at >= index && last != lastOwnEntry_.end() && last->second == at)
            paths << path;
    }
    paths.removeDuplicates();
    ownStored_.clear();
    for (const QString& path : paths)
        ownStored_[path] = OwnStored{};
    // Paths go in chunks of RecordBatch::MaxRows; for example, 2×MaxRows+1 paths take three
    // statements. A failed chunk leaves ownRead_ false.
    for (qsizetype from = 0; from < paths.size(); from += RecordBatch::MaxRows) {
        if (!ReadOwnResultsOf(paths.mid(from, RecordBatch::MaxRows)))
            return false;
    }
    // ownRead_ is cleared by an own recycle and by ApplyGuarded, so any entry applied in between
    // makes the next check read again.
    ownRead_ = true;
    return true;
}

bool JournalReplay::ReadOwnResultsOf(const QStringList& paths)
{
    QStringList literals;
    for (const QString& path : paths)
        literals << PeltaRec::Literal(path);
    const QString list = QLatin1Char('(') + literals.join(QStringLiteral(", ")) + QLatin1Char(')');
    PeltaDb& db = engine_.Db();
    const auto statement = db.NewStatement();
    // The rows with open 0 are records; the rows with open 1 are uncommitted requests at or below
    // RequestFetched, with path2 or '' in the version column.
    const int found = db.QueryWith(
        QStringLiteral("select 0 as open, path, version from vfs_sync_file where path in ") + list +
            QStringLiteral(" union all select 1, path, ifnull(path2, '') from sync_request where (path in ") + list +
            QStringLiteral(" or path2 in ") + list + QStringLiteral(") and commit_time is null and status<=") +
            QString::number(PeltaSync::RequestFetched),
        *statement);
    // Only a negative result is a failure; no rows leaves every path marked neither found nor
    // open.
    if (found < 0)
        return false;
    while (found > 0 && statement->FetchRow()) {
        const QString path = db.ColumnText(QStringLiteral("path"), *statement);
        const QString second = db.ColumnText(QStringLiteral("version"), *statement);
        if (db.GetColumnInt(QStringLiteral("open"), *statement) == 0) {
            const auto stored = ownStored_.find(path);
            if (stored != ownStored_.end()) {
                stored->second.found = true;
                stored->second.version = second;
            }
            continue;
        }
        // An open request marks both of its paths, so a request's destination counts as open too.
        for (const QString& named : {path, second}) {
            const auto stored = ownStored_.find(named);
            if (stored != ownStored_.end())
                stored->second.open = true;
        }
    }
    return true;
}

EntryOutcome JournalReplay::Handle(const JournalEntry& entry, ReplayEntry& apply)
{
    switch (entry.state) {
    case JournalEntry::State::Failed:
        return EntryOutcome::Applied;
    case JournalEntry::State::Unreadable:
        // Read again it would be no better: it is skipped, and the position
        // passes it, having deleted and replaced nothing here.
        PeltaSync::Log(kWhere + QStringLiteral("entry not readable (") + entry.problem +
                           QStringLiteral("), skipped:") + entry.commitTime,
                       LogGeneral);
        return EntryOutcome::Applied;
    case JournalEntry::State::Refused:
        // Nothing of it can be applied here, however often it is read; a
        // move's other side is left to the next walk of the service.
        PathGuard::LogRefused(kWhere + QStringLiteral("entry"), entry.IsMove() ? entry.Describe() : entry.path,
                              entry.problem);
        return EntryOutcome::Applied;
    case JournalEntry::State::Usable:
        break;
    }
    // An entry waiting for a move here is neither counted nor applied, and the position stays
    // before it.
    if (WaitsForMoveHere(entry))
        return EntryOutcome::NotApplied;
    // Counts are indexed by kind and reported after the loop through NotifySyncResult.
    ++batch_.counts[static_cast<std::size_t>(entry.kind)];
    if (DebugMode.load())
        PeltaSync::Log(QStringLiteral("reSyncJournal:") + entry.Describe(), LogSync);
    return ApplyGuarded(entry, apply);
}

bool JournalReplay::WaitsForMoveHere(const JournalEntry& entry)
{
    // Waits when the parent of the path or, for a move, of the destination was moved away here, or
    // when a folder add names such a folder itself.
    const bool waits = MovedAwayHere(engine_.ParentPath(entry.path)) ||
                       (entry.IsMove() && MovedAwayHere(engine_.ParentPath(entry.destPath))) ||
                       (entry.kind == XSYNCFolderAdd && MovedAwayHere(entry.path));
    if (waits)
        PeltaSync::Log(kWhere + QStringLiteral("entry waits for the move of its folder here:") + entry.Describe(),
                       LogGeneral);
    return waits;
}

bool JournalReplay::MovedAwayHere(const QString& folder)
{
    // The root and an empty path never wait.
    if (folder.isEmpty() || folder == QLatin1String("\\"))
        return false;
    // Taken before the read: a move row written during it reads again.
    const std::uint64_t written = FolderMoveRowWatch::Written();
    if (movedAwayWritten_ != written) {
        movedAwayWritten_ = written;
        movedAway_ = engine_.FoldersMovedAway(folderMovesFrom_);
    }
    // When the cached list is known, and neither the flight's moves nor the list cover folder, the
    // store is not asked. A missing list always asks the engine.
    if (movedAway_ && !engine_.Flight().Moves().MovedAway(folder) && !AtOrBelowAny(folder, *movedAway_))
        return false;
    return engine_.FolderMovedAwayHere(folder, folderMovesFrom_);
}

EntryOutcome JournalReplay::ApplyGuarded(const JournalEntry& entry, ReplayEntry& apply)
{
    Interleave::Point("replay.entry");
    // Cleared before applying, since the entry may change what the store holds.
    ownRead_ = false;
    try {
        return apply.Apply(entry);
    } catch (const Lithos::SQLiteException& failure) {
        PeltaSync::Log(kWhere + QStringLiteral("Exception:") + PeltaDb::FormatSQLiteException(failure), LogGeneral);
    } catch (const std::exception& failure) {
        PeltaSync::Log(kWhere + QStringLiteral("Exception:") + QString::fromLocal8Bit(failure.what()), LogGeneral);
    }
    // Any exception leaves the entry NotApplied, which holds the position before it.
    return EntryOutcome::NotApplied;
}

void JournalReplay::StorePosition(const QString& commitTime)
{
    if (commitTime.isEmpty())
        return;
    // JournalPosition::After gives the position following commitTime, or an empty string when
    // commitTime is not decimal.
    const QString next = JournalPosition::After(commitTime);
    if (next.isEmpty()) {
        PeltaSync::Log(kWhere + QStringLiteral("commit time is not a decimal number, position unchanged:") +
                           commitTime,
                       LogGeneral);
        return;
    }
    PeltaSync::Log(kWhere + QStringLiteral("last_sync_time=") + next, LogGeneral);
    engine_.StoreSetting(QStringLiteral("last_sync_time"), next);
}

void JournalReplay::SetSyncStatus(bool busy)
{
    PeltaSync::Log(QStringLiteral("PeltaSync:ResyncLocal:1:SetSyncStatus=") +
                       (busy ? QStringLiteral("true") : QStringLiteral("false")),
                   LogIcon);
    // notices_ may be null; then only the log line is written.
    if (notices_)
        notices_->SetSyncStatus(busy, false, 0);
}
