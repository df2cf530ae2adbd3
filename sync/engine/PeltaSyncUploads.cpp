// PeltaSync: the upload of one registered request from its snapshot, by the
// method the request names, with resume where the method allows it.

#include "sync/engine/PeltaSync.h"

#include "client/PeltaAPI.h"
#include "foundation/ProcessState.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/JsonValue.h"
#include "foundation/text/Xi18n.h"
#include "sync/engine/EngineNotices.h"
#include "sync/engine/JournalEntry.h"
#include "sync/engine/SyncFolders.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/FileStamp.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/PathGuard.h"
#include "sync/rules/RecordKey.h"
#include "sync/rules/UploadSnapshot.h"

namespace {

const QString kQuotaMessage = QStringLiteral("Quota");

bool IsResumable(int method)
{
    return method == UploadMethodPutFile || method == UploadMethodPostFile2;
}

// "file_info"."total_filesize" of a size query's reply; false when it is
// missing or not a count of bytes.
bool ReadSentLength(const QString& reply, std::int64_t& length)
{
    const XMap info = PeltaJSON::ParseFindObject(reply, QStringLiteral("file_info")).ObjectToMap();
    const QString text = PeltaSync::Field(info, "total_filesize");
    bool ok = false;
    length = text.toLongLong(&ok);
    return ok && length >= 0;
}

void ShowFailure(const QString& message)
{
    PeltaSync::Log(QStringLiteral("PeltaSync:PostFile:balloon:") + message, LogGeneral);
    if (const auto notices = EngineNotices::Installed())
        notices->ShowBalloon(QStringLiteral("同步失敗"), QStringLiteral("錯誤訊息:") + message);
}

}  // namespace

bool PeltaSync::PostFile(PeltaRecSyncRequest& request, const RegisteredNow* now)
{
    if (!IsRunning())
        return false;
    EnsureCacheDir();
    // Written by the registration a moment ago in this pass, it stands.
    if (now == nullptr)
        SaveRequestStatus(request);
    const auto folders = Folders();
    const QString& root = folders->SyncFolder();
    const QString local = Full(*folders, Relative(*folders, request.path, QStringLiteral("PeltaSync:PostFile")));
    const QString snapshot = UploadSnapshot::PathOf(folders->CacheDir(), request.key, request.rowid);

    const LocalKind kind = local.isEmpty() ? LocalKind::Unknown : LocalItem::Stat(root, local).kind;
    if (kind == LocalKind::Missing && RowWaitsForMoveAway(request))
        return false;
    if (local.isEmpty() || !RecordKey::IsValid(request.key) || kind != LocalKind::File) {
        CancelRequest(request);
        Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":missing, cancel queue"), LogSync);
        UploadOfGoneFileCancelled(request);
        return false;
    }
    // What is sent is the snapshot the registration took and described; a
    // row without one is registered again, which takes a new one.
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (!UploadSnapshot::Facts(root, snapshot, size, mtime)) {
        Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":no snapshot, register again"),
            LogSync);
        RegisterAgain(request);
        return false;
    }
    const XMap registered = PeltaJSON::ParseToMap(request.opt);
    if (Field(registered, "size") != QString::number(size) ||
        Field(registered, "local_mtime") != QString::number(mtime)) {
        Log(QStringLiteral("PeltaSync:PostFile:") + request.path +
                QStringLiteral(":the snapshot is not what was registered, register again"),
            LogSync);
        RegisterAgain(request);
        return false;
    }
    // The version the record holds now: after the transfer, one statement
    // writes what was sent only while the record still holds it.
    std::optional<QString> seenVersion;
    if (now != nullptr) {
        PeltaRecVfsSyncFile stored;
        stored.kind = XFSFile;
        stored.path = request.path;
        stored.found = now->recorded;
        stored.key = now->key;
        stored.version = now->version;
        if (RebaseOnto(request, stored, &seenVersion))
            return false;
    } else if (RebaseUpload(request, &seenVersion)) {
        return false;
    }
    if (conflicts_.Exists(request.path) && IsFileLocked(local)) {
        IncRequestErrCount(request);
        Log(QStringLiteral("PeltaSync:PostFile:") + request.path +
                QStringLiteral(":in conflict table, try next time"),
            LogSync);
        return false;
    }

    SetFileMessage(request.path, 0);
    status_.BeginTransfer(PeltaRequestObject::ActionUpload, request.path, request.rowid, size);
    Log(QStringLiteral("PeltaSync:UploadFile(id=") + QString::number(request.rowid) + QStringLiteral("):") +
            request.path,
        LogGeneral);

    std::int64_t position = 0;
    const bool sentBefore = IsResumable(request.uploadMethod) && UploadSnapshot::HasNote(root, snapshot);
    if (IsResumable(request.uploadMethod)) {
        switch (ResumePosition(request, snapshot, size, position)) {
        case UploadStart::Send:
            break;
        case UploadStart::Whole:
            status_.ResetTransfer();
            return UploadAccepted(request, snapshot, QStringLiteral("{\"status\":\"1\"}"), seenVersion);
        case UploadStart::FreshKey:
            status_.ResetTransfer();
            RegisterAgain(request);
            return false;
        case UploadStart::Failed:
            status_.ResetTransfer();
            IncRequestErrCount(request);
            return false;
        case UploadStart::Handled:
            status_.ResetTransfer();
            return false;
        }
    }

    QString reply;
    std::int64_t reached = -1;
    const bool sent = SendSnapshot(request, snapshot, position, reply, reached);
    status_.ResetTransfer();
    if (IsResumable(request.uploadMethod))
        UploadSnapshot::NoteReached(root, snapshot, reached);
    QString refusal;
    if (sent && sentBefore && PeltaJSON::CheckStatus(reply, refusal) && !HoldsWholeSnapshot(request, size))
        return false;
    if (sent)
        return UploadAccepted(request, snapshot, reply, seenVersion);
    if (LocalItem::Stat(root, local).kind == LocalKind::Missing) {
        Log(QStringLiteral("PeltaSync:UploadFile:Cancel by FileRemove:") + request.path, LogGeneral);
        CancelRequest(request);
        return false;
    }
    return UploadFailed(request, reply);
}

// Where a resumable upload starts. A row that began sending under its
// journal key asks how much the service holds; it continues only when its
// snapshot is unchanged since and the service holds no more than it; at the
// snapshot's size there is nothing left to send. Otherwise the service's
// bytes are not this snapshot's, and the row starts again from 0 under a
// fresh journal key (anything sent under this one would be appended); so
// does a row of which the service holds nothing yet.
PeltaSync::UploadStart PeltaSync::ResumePosition(PeltaRecSyncRequest& request, const QString& snapshot,
                                                 std::int64_t size, std::int64_t& position)
{
    const QString root = SyncFolder();
    position = 0;
    if (UploadSnapshot::HasNote(root, snapshot)) {
        std::int64_t held = 0;
        QString message;
        if (!QuerySentLength(request, held, message)) {
            Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":size query failed:") + message,
                LogSync);
            // The service's reason (an expired or committed key, ...) is
            // handled like that of any transfer.
            if (!message.isEmpty()) {
                JournalErrorEffect effect = JournalErrorEffect::None;
                HandleJournalError(request, message, &effect);
                if (effect != JournalErrorEffect::None)
                    return UploadStart::Handled;
            }
            return UploadStart::Failed;
        }
        if (!UploadSnapshot::UnchangedSinceSent(root, snapshot, request.sync_journal_key) || held > size) {
            Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":the service holds ") +
                    QString::number(held) + QStringLiteral(" bytes of another copy, start again under a new key"),
                LogSync);
            return UploadStart::FreshKey;
        }
        // A part of the broken transfer that the service has not carried
        // out yet may still be, after anything sent now and after any count
        // taken before the commit: only when the service holds all that was
        // put on the wire is nothing of it left to land.
        const std::int64_t reached = UploadSnapshot::Reached(root, snapshot);
        if (held != reached) {
            Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":the service holds ") +
                    QString::number(held) + QStringLiteral(" bytes, not the ") +
                    (reached < 0 ? QStringLiteral("unknown count") : QString::number(reached)) +
                    QStringLiteral(" sent, start again under a new key"),
                LogSync);
            return UploadStart::FreshKey;
        }
        if (held == size && size > 0)
            return UploadStart::Whole;
        if (held == 0 && size > 0) {
            // Nothing to resume, and a request of the earlier attempt that
            // the service has yet to carry out would land beside this one's
            // bytes, after any count taken here: under a fresh key it lands
            // where nothing is committed.
            Log(QStringLiteral("PeltaSync:PostFile:") + request.path +
                    QStringLiteral(":the service holds nothing sent before, start again under a new key"),
                LogSync);
            return UploadStart::FreshKey;
        }
        position = held;
        // Until this transfer ends, nothing tells how far it went.
        if (!UploadSnapshot::NoteReached(root, snapshot, -1)) {
            Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":cannot note the sending"),
                LogGeneral);
            return UploadStart::Failed;
        }
    }
    if (position == 0 && !UploadSnapshot::NoteSending(root, snapshot, request.sync_journal_key)) {
        Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":cannot note the sending"),
            LogGeneral);
        return UploadStart::Failed;
    }
    return UploadStart::Send;
}

bool PeltaSync::QuerySentLength(PeltaRecSyncRequest& request, std::int64_t& length, QString& message)
{
    QString reply;
    message.clear();
    if (request.uploadMethod == UploadMethodPutFile) {
        const QString url = api_->BuildPutFile(request, TransferActionSize);
        if (!api_->HTTPPut(url, reply))
            return false;
        if (!PeltaJSON::CheckStatus(reply, message))
            return false;
    } else {
        XMap fields{{QStringLiteral("p_checksum"), QString()}, {QStringLiteral("p_size"), QString()}};
        const QString url = api_->BuildPostFile2(request, TransferActionSize, fields);
        if (!api_->CallAgentAPIWithParams(url, fields, reply, PeltaAPI::CallEffect::OnlyReads)) {
            message = reply;
            return false;
        }
    }
    if (ReadSentLength(reply, length))
        return true;
    Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":size reply without total_filesize"),
        LogGeneral);
    return false;
}

// A request of an earlier attempt that the service took before its
// connection broke can still be carried out after the resume's size query,
// and its bytes then sit beside this attempt's under the same key. The
// commit takes whatever the key holds, so a resumed transfer is counted
// before it is committed.
bool PeltaSync::HoldsWholeSnapshot(PeltaRecSyncRequest& request, std::int64_t size)
{
    std::int64_t held = 0;
    QString message;
    if (!QuerySentLength(request, held, message)) {
        Log(QStringLiteral("PeltaSync:PostFile:") + request.path +
                QStringLiteral(":size query after the transfer failed:") + message,
            LogSync);
        IncRequestErrCount(request);
        return false;
    }
    if (held == size)
        return true;
    Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QStringLiteral(":the service holds ") +
            QString::number(held) + QStringLiteral(" bytes after the transfer, not ") + QString::number(size) +
            QStringLiteral(", start again under a new key"),
        LogSync);
    RegisterAgain(request);
    return false;
}

bool PeltaSync::SendSnapshot(PeltaRecSyncRequest& request, const QString& snapshot, std::int64_t position,
                             QString& reply, std::int64_t& reached)
{
    XMap fields;
    switch (request.uploadMethod) {
    case UploadMethodPostFile: {
        const QString url = api_->BuildPostFile(request, fields);
        return api_->HTTPPost(url, snapshot, reply, fields, request.path);
    }
    case UploadMethodPutFile: {
        const QString url = api_->BuildPutFile(request, TransferActionTransfer);
        Log(QStringLiteral("PeltaSync:UploadFile:put:") + QString::number(position), LogSync);
        return api_->PutFile(url, snapshot, reply, position, request.path, &reached);
    }
    case UploadMethodPostFile2: {
        const QString url = api_->BuildPostFile2(request, TransferActionTransfer, fields);
        Log(QStringLiteral("PeltaSync:UploadFile:postFile2:") + QString::number(position), LogSync);
        SetFileMessage(request.path, 0);
        return api_->PostFile2(url, snapshot, request.path, reply, position, fields, &reached);
    }
    default:
        Log(QStringLiteral("PeltaSync:UploadFile:no such upload method:") + QString::number(request.uploadMethod),
            LogGeneral);
        return false;
    }
}

// The transfer ended; the reply says whether the service took it. The
// item's record takes the size and time of what was sent - the snapshot's -
// so that a change made meanwhile still reads as a change.
bool PeltaSync::UploadAccepted(PeltaRecSyncRequest& request, const QString& snapshot, const QString& reply,
                               const std::optional<QString>& seenVersion)
{
    QString message;
    if (!PeltaJSON::CheckStatus(reply, message)) {
        IncRequestErrCount(request);
        if (request.uploadMethod == UploadMethodPutFile)
            ResetRequest(request);
        if (message == kQuotaMessage)
            NotifyQuotaFull(false);
        else if (!message.isEmpty())
            ShowFailure(message);
        return false;
    }
    XMap fields;
    const LocalFacts sent = LocalItem::Stat(SyncFolder(), snapshot);
    if (sent.kind == LocalKind::File) {
        fields = XMap{{QStringLiteral("mtime"), QString::number(sent.mtime)},
                      {QStringLiteral("size"), QString::number(sent.size)}};
        AddSentStamp(fields, request.path, sent);
    }
    // The commit follows at once: it must name the version the record
    // holds now, which a download may have changed while this was sent, and
    // an edit's row must still be open once the journal is replayed past
    // the transfer. In the usual case one statement checks both and writes
    // what was sent; otherwise each is asked on its own.
    const bool rowAsked = EditAsksRow(request);
    if (!EditBaseCurrent(request, false))
        return false;
    if (!seenVersion || fields.empty() || !WriteSentIfCurrent(request, fields, *seenVersion, rowAsked)) {
        if (rowAsked && !EditRowOpen(request))
            return false;
        if (RebaseUpload(request))
            return false;
        if (!fields.empty())
            Guarded("PeltaSync:PostFile", [&] { db_->RecUpdateFields(request.key, XFSFile, fields); });
    }
    request.status = RequestCommit;
    SaveRequestStatus(request);
    return true;
}

bool PeltaSync::WriteSentIfCurrent(const PeltaRecSyncRequest& request, const XMap& fields, const QString& version,
                                   bool rowOpen)
{
    const std::optional<QString> pairs = PeltaDb::Assignments(fields, QStringLiteral("PeltaSync:PostFile"));
    if (!pairs)
        return false;
    QString sql = QStringLiteral("update vfs_sync_file set ") + *pairs + QStringLiteral(" where key=") + PeltaRec::Literal(request.key) + QStringLiteral(" and ifnull(version, '')=") +
           PeltaRec::Literal(version);
    if (rowOpen)
        sql += QStringLiteral(" and exists (select 1 from sync_request where rowid=") +
               QString::number(request.rowid) + QStringLiteral(" and commit_time is null and status<10)");
    sql += QStringLiteral(" returning key");
    bool written = false;
    Guarded("PeltaSync:PostFile",
            [&] { db_->ExecReturning(sql, [&](Lithos::SQLiteStatement&) { written = true; }); });
    return written;
}

// The snapshot was read after its copy's birth: the file here, unchanged
// since before that moment (its change time not later; the upload read the
// file's facts just before, so a later write gets a finer, later time) and of
// the snapshot's
// size and time, is what was sent, and its record takes its change time and
// inode. A file changed since gets a change time no file has, so that it
// reads as changed. Without birth times nothing tells: 0, size and time
// alone.
void PeltaSync::AddSentStamp(XMap& fields, const QString& path, const LocalFacts& sent)
{
    std::int64_t change = 0;
    std::int64_t inode = 0;
    const QString full = ToLocalPath(path);
    const LocalFacts here = full.isEmpty() ? LocalFacts{} : LocalItem::Stat(SyncFolder(), full);
    if (sent.birth != 0) {
        const bool asSent = here.kind == LocalKind::File && here.size == sent.size &&
                            static_cast<std::int32_t>(here.mtime) == static_cast<std::int32_t>(sent.mtime) &&
                            here.change <= sent.birth;
        change = asSent ? here.change : ChangedSinceSent;
        inode = here.kind == LocalKind::File ? here.inode : 0;
    }
    fields[QStringLiteral("change_time")] = QString::number(change);
    fields[QStringLiteral("inode")] = QString::number(inode);
}

bool PeltaSync::UploadFailed(PeltaRecSyncRequest& request, const QString& reply)
{
    if (reply == PeltaAPI::FreshKeyNeededText) {
        Log(QStringLiteral("PeltaSync:UploadFile:") + request.path + QStringLiteral(":start again under a new key"),
            LogSync);
        RegisterAgain(request);
        return false;
    }
    Log(QStringLiteral("PeltaSync:UploadFile error, res=") + reply, LogSync);
    const XMap answer = PeltaJSON::ParseToMap(reply);
    if (Field(answer, "status") == QLatin1String("0")) {
        JournalErrorEffect effect = JournalErrorEffect::None;
        HandleJournalError(request, Field(answer, "msg"), &effect);
        // A message that changed nothing still counts, so the row waits
        // before it is tried again.
        if (effect == JournalErrorEffect::None || effect == JournalErrorEffect::Settled)
            IncRequestErrCount(request);
        return false;
    }
    IncRequestErrCount(request);
    if (IsResumable(request.uploadMethod))
        ResetRequest(request);
    return false;
}

// The row was registered against the version its item's record held then.
// A download that came meanwhile and kept the local file (the service's
// content went beside it as a conflict copy) moved the record on to the
// service's version: the local content is now an edit of that version. Sent
// against the old one, the service would keep it as a conflict copy as well
// and the file would end different on each side.
bool PeltaSync::RebaseUpload(PeltaRecSyncRequest& request, std::optional<QString>* seenVersion)
{
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = request.path;
    if (!Guarded("PeltaSync:PostFile", [&] { db_->RecGet(stored); }) || stored.error)
        return false;
    return RebaseOnto(request, stored, seenVersion);
}

bool PeltaSync::RebaseOnto(PeltaRecSyncRequest& request, const PeltaRecVfsSyncFile& stored,
                           std::optional<QString>* seenVersion)
{
    if (!stored.found || stored.error)
        return false;
    if (seenVersion != nullptr && stored.key == request.key)
        *seenVersion = stored.version;
    // A record without a version knows nothing newer of the service's file.
    if (stored.version.isEmpty())
        return false;
    // An edit registered without a version replaces whatever the service
    // holds; one registered against another version, or an add where the
    // service holds a file, would be kept beside it.
    XMap opt = PeltaJSON::ParseToMap(request.opt);
    const QString registered = Field(opt, "version");
    const bool stale = request.action == XSYNCFileAdd || (!registered.isEmpty() && registered != stored.version);
    if (!stale)
        return false;
    Log(QStringLiteral("PeltaSync:PostFile:") + request.path + QLatin1Char(':') + XSYNCName(request.action) +
            QStringLiteral(" registered against version \"") + registered + QStringLiteral("\", the record holds ") +
            stored.version + QStringLiteral(" now, register again as an edit of it"),
        LogSync);
    opt[QStringLiteral("version")] = stored.version;
    request.opt = PeltaJSON::MapToJson(opt);
    request.action = XSYNCFileMod;
    RegisterAgain(request);
    ResetRequest(request);
    return true;
}

// An edit is committed as a change of the version its row was registered
// against. The service numbers each item's versions on its own, from the
// start: a file that another computer put at the path after moving the old
// one away there may carry that very version, and the commit would replace
// it. Only the journal tells the two apart, so it is replayed past the
// transfer first. The replay of the move takes the file here along with
// this content, which then goes up under the new name, and ends this row;
// a change of the item itself moves the record on (RebaseUpload follows).
// During a full resync no pull runs; the commit is not held for it. When
// the journal past the stored position holds only this side's own commits
// whose answers came here (the usual case: the previous save of the same
// file), no pull is waited for: the replay would change nothing.
bool PeltaSync::EditAsksRow(const PeltaRecSyncRequest& request)
{
    return request.action == XSYNCFileMod && request.rowid != 0 && !ResyncRunning.load() &&
           !Field(PeltaJSON::ParseToMap(request.opt), "version").isEmpty();
}

bool PeltaSync::EditBaseCurrent(PeltaRecSyncRequest& request, bool askRow)
{
    if (!EditAsksRow(request))
        return true;
    if (!JournalHoldsOnlyOwnLandings() && !flight_.Barrier().WaitForReplay([this] { return AbortRaised(); })) {
        Log(QStringLiteral("PeltaSync:PostFile:") + request.path +
                QStringLiteral(":journal not replayed yet, the commit waits"),
            LogSync);
        IncRequestErrCount(request);
        return false;
    }
    return !askRow || EditRowOpen(request);
}

bool PeltaSync::JournalHoldsOnlyOwnLandings()
{
    const QString position = Settings()->Get(QStringLiteral("last_sync_time"));
    const QString ownKey = Settings()->Get(QStringLiteral("agent_key"));
    if (position.isEmpty() || position == QLatin1String("0") || ownKey.isEmpty())
        return false;
    QString url;
    QString body;
    QString reply;
    if (!api_->BuildGetSyncJournal(position, 1, url, body) ||
        !api_->CallAgentAPI(url, body, false, reply, PeltaAPI::CallEffect::OnlyReads))
        return false;
    const JsonValue answer = JsonValue::Parse(reply);
    if (!answer.IsObject())
        return false;
    const XMap fields = answer.ObjectToMap();
    if (Field(fields, "status") != QLatin1String("1"))
        return false;
    bool counted = false;
    const qlonglong count = Field(fields, "commit_journal_count").toLongLong(&counted);
    if (!counted || count < 0)
        return false;
    if (count == 0)
        return true;
    const std::optional<JsonValue> journal = answer.FindArray(QStringLiteral("commit_journal"));
    if (!journal)
        return false;
    // A store is known when its path's last landing carries its version; an
    // earlier own store of the same path is then known as well.
    QHash<QString, QString> lastStores;
    for (const JsonValue& value : *journal) {
        const JournalEntry entry = JournalEntry::Read(value);
        if (entry.agentKey != ownKey)
            return false;
        if (entry.state == JournalEntry::State::Usable &&
            (entry.kind == XSYNCFileAdd || entry.kind == XSYNCFileMod))
            lastStores.insert(entry.path, entry.version);
    }
    for (auto it = lastStores.cbegin(); it != lastStores.cend(); ++it) {
        if (!flight_.Landed().Carries(it.key(), it.value()))
            return false;
    }
    return true;
}

bool PeltaSync::EditRowOpen(const PeltaRecSyncRequest& request)
{
    if (RowOpen(request))
        return true;
    Log(QStringLiteral("PeltaSync:PostFile:") + request.path +
            QStringLiteral(":ended by the journal's replay meanwhile, not committed"),
        LogSync);
    return false;
}

// ---- A commit kept under another name ------------------------------------------------

// A download that came while the upload waited for its commit was kept
// beside the local file and moved the record on to the service's version:
// the local file was to go up as an edit of that version, and this upload to
// carry it. Kept by the service as a conflict copy instead, the local file
// is queued again as that edit; otherwise the two sides would each keep
// their own content under the name.
void PeltaSync::SendOverServiceVersion(const PeltaRecSyncRequest& request)
{
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = request.path;
    bool found = false;
    if (!Guarded("[CommitSyncJournal]", [&] { found = db_->RecGet(stored); }) || !found || stored.error)
        return;
    const QString base = Field(PeltaJSON::ParseToMap(request.opt), "version");
    if (stored.version.isEmpty() || stored.version == base)
        return;
    Log(QStringLiteral("[CommitSyncJournal]:the record moved on to version ") + stored.version +
            QStringLiteral(" meanwhile, the local file goes up as an edit of it:") + request.path,
        LogSync);
    QueueLocalOverService(request.path, stored.version);
}

// An add that the service kept as a copy: the file here, still what was
// sent, is now there and here under the copy's name. Its record takes a
// version that names the copy - no version of the service's file under the
// name, which is therefore fetched - so that the service's file may take its
// place instead of going beside it as one more copy. A file changed since it
// was sent matches no record and stays.
void PeltaSync::TakeAsKeptCopy(const QString& path, const QString& copyVersion)
{
    Guarded("[CommitSyncJournal]", [&] {
        PeltaRecVfsSyncFile stored;
        stored.kind = XFSFile;
        stored.path = path;
        if (copyVersion.isEmpty() || !db_->RecGet(stored) || !stored.version.isEmpty() || UploadRowOpen(path))
            return;
        const QString full = ToLocalPath(path);
        const LocalFacts here = full.isEmpty() ? LocalFacts{} : LocalItem::Stat(SyncFolder(), full);
        if (here.kind != LocalKind::File || FileStamp::Of(stored).Partial() ||
            !FileStamp::Describes(FileStamp::Of(stored), FileStamp::Of(here)))
            return;
        Log(QStringLiteral("[CommitSyncJournal]:the file here is the copy kept, the service's file takes its place:") +
                path,
            LogSync);
        db_->RecUpdateFields(stored.key, XFSFile,
                             XMap{{QStringLiteral("version"), QStringLiteral("copy:") + copyVersion}});
    });
}

void PeltaSync::PlaceCommitConflict(PeltaRecSyncRequest& request, const QString& conflictWire, const QString& version)
{
    QString reason;
    const std::optional<QString> decoded = Base64UrlDecodeText(conflictWire);
    QString copy = decoded ? PathGuard::FromServicePath(*decoded, reason) : QString();
    if (copy.isEmpty() || copy == QLatin1String("\\")) {
        PathGuard::LogRefused(QStringLiteral("[CommitSyncJournal]:conflict"), decoded.value_or(conflictWire),
                              reason.isEmpty() ? QStringLiteral("not a path") : reason);
        copy.clear();
    }
    PlaceKeptCopy(request, copy, version);
}

// The snapshot went with a registration begun anew: the copy is fetched
// from the service as a file new here. Its record describes the service's
// file only once the content is in place.
bool PeltaSync::FetchKeptCopy(const QString& copy)
{
    PeltaRecVfsSyncFile kept;
    kept.kind = XFSFile;
    kept.path = copy;
    if (!GetRemoteObject(kept))
        return false;
    const IncomingFetches::Scope fetching(flight_.Fetches(), copy);
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = copy;
    FillRecordKeys(record);
    record.ctime = static_cast<std::int32_t>(kept.mtime);
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = copy;
    bool recorded = false;
    Guarded("[CommitSyncJournal]", [&] { recorded = db_->RecGet(stored) || db_->RecAdd(record, true); });
    return recorded && GetFileDirect(kept, false);
}

void PeltaSync::PlaceKeptCopy(PeltaRecSyncRequest& request, const QString& copy, const QString& version)
{
    // The answer and the journal's replay may both settle the row: the
    // first to close it places the copy.
    if (!ClaimRow(request)) {
        Log(QStringLiteral("[CommitSyncJournal]:kept as a copy, settled meanwhile:") + request.path, LogSync);
        return;
    }
    // The item's version stays the one the upload was based on, so the
    // service's newer file still reads as newer.
    request.version.clear();
    request.status = RequestCommitted;
    SaveRequestStatus(request);

    const auto folders = Folders();
    const QString& root = folders->SyncFolder();
    const QString snapshot = UploadSnapshot::PathOf(folders->CacheDir(), request.key, request.rowid);
    bool keptHere = false;
    if (!copy.isEmpty() && LocalItem::Stat(root, snapshot).kind == LocalKind::Missing) {
        keptHere = FetchKeptCopy(copy);
        Log(QStringLiteral("[CommitSyncJournal]:kept by the service as ") + copy +
                (keptHere ? QStringLiteral(", fetched") : QStringLiteral(", not fetched")),
            LogGeneral);
    } else if (!copy.isEmpty()) {
        const QString full = Full(*folders, copy);
        status_.FileMon(copy, PeltaRequestObject::SelfChangeMark, false);
        int error = 0;
        if (SafeReplace::MoveNoReplace(root, snapshot, full, error)) {
            keptHere = true;
            // The snapshot is private to the cache folder; here it is a new
            // file of the user's.
            if (!LocalItem::SetMode(root, full, LocalItem::NewFileMode(), error))
                Log(QStringLiteral("[CommitSyncJournal]:cannot set the permissions of ") + copy + QLatin1Char(':') +
                        LocalItem::ErrorText(error),
                    LogGeneral);
            PeltaRecVfsSyncFile record;
            record.kind = XFSFile;
            record.path = copy;
            GetLocalInfo(record);
            FillRecordKeys(record);
            record.version = version;
            Guarded("[CommitSyncJournal]", [&] { db_->RecAdd(record, true); });
            SetIcon(copy, XICOSync);
            Log(QStringLiteral("[CommitSyncJournal]:kept by the service as ") + copy, LogGeneral);
        } else {
            Log(QStringLiteral("[CommitSyncJournal]:conflict copy not placed:") + copy + QLatin1Char(':') +
                    LocalItem::ErrorText(error),
                LogGeneral);
        }
        status_.FileMon(copy, 1, true);
    }
    RemoveUploadSnapshot(request);
    conflicts_.Remove(request.path);
    SendOverServiceVersion(request);
    if (keptHere)
        TakeAsKeptCopy(request.path, version);

    PeltaRecVfsSyncFile remote;
    remote.kind = XFSFile;
    remote.path = request.path;
    if (GetRemoteObject(remote))
        GetFileDirect(remote, false);
    evtRequestFileTransfer.Set();
}
