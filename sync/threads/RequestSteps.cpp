#include "sync/threads/RequestSteps.h"

#include "client/PeltaAPI.h"
#include "foundation/Interleave.h"
#include "foundation/ProcessState.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/text/PeltaJSON.h"
#include "sync/engine/FolderDeletionNote.h"
#include "sync/engine/RequestOptions.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/MountedFolder.h"

#include <utility>

namespace {

// A handled row never asks for more rounds than registration, transfer and
// commit take.
constexpr int kMaxRounds = 6;

bool IsUpload(int action)
{
    return action == XSYNCFileAdd || action == XSYNCFileMod;
}

bool IsTransfer(int action)
{
    return IsUpload(action) || action == XSYNCFileGet;
}

bool IsScalarText(const QString& text)
{
    return !text.isEmpty() && !text.startsWith(QLatin1Char(':'));
}

void Log(const QString& text, int category = LogGeneral)
{
    PeltaSync::Log(text, category);
}

}  // namespace

void RequestSteps::Tally::Reset()
{
    actionCounts.fill(0);
    lastPath.clear();
    unfinished = 0;
    parents.clear();
}

RequestSteps::RequestSteps(PeltaSync& sync) : sync_(sync) {}

void RequestSteps::SetOnCommitted(std::function<void()> onCommitted)
{
    onCommitted_ = std::move(onCommitted);
}

int RequestSteps::UploadMethodOf(const QString& opt)
{
    const QString type = PeltaSync::Field(PeltaJSON::ParseToMap(opt), "upload_type");
    if (type == QLatin1String("putFile"))
        return UploadMethodPutFile;
    if (type == QLatin1String("postFile2"))
        return UploadMethodPostFile2;
    return UploadMethodPostFile;
}

// ---- Dispatch by status -------------------------------------------------------------

void RequestSteps::Drive(PeltaRecSyncRequest& request, Tally& tally)
{
    Interleave::Point("request.taken");
    // A row that needs no transfer taken at RequestCommit holds the key of a
    // registration whose commit went unanswered: it passes its
    // registration's checks again and then commits that key (SetSyncJournal).
    heldKeyRowid_ =
        request.status == PeltaSync::RequestCommit && !IsTransfer(request.action) ? request.rowid : 0;
    if (heldKeyRowid_ != 0)
        request.status = PeltaSync::RequestRegister;
    for (int round = 0; round < kMaxRounds && Handle(request, tally); ++round) {
    }
}

bool RequestSteps::Handle(PeltaRecSyncRequest& request, Tally& tally)
{
    if (request.status != PeltaSync::RequestTransfer)
        registered_.reset();
    switch (request.status) {
    case PeltaSync::RequestRegister: {
        if (IsTransfer(request.action)) {
            sync_.SetIcon(request.path, XICOResync);
            sync_.SetParentIcon(request.path, tally.parents);
        }
        const bool commitNext = SetSyncJournal(request);
        if (request.status == PeltaSync::RequestRegister)
            ++tally.unfinished;
        return commitNext || request.status == PeltaSync::RequestTransfer;
    }
    case PeltaSync::RequestTransfer:
        sync_.SetIcon(request.path, XICOResync);
        sync_.SetParentIcon(request.path, tally.parents);
        return Transfer(request, tally);
    case PeltaSync::RequestTransferAlt:
        return Transfer(request, tally);
    case PeltaSync::RequestFetched:
        if (request.action != XSYNCFileGet) {
            EndUnhandled(request);
            return false;
        }
        if (sync_.GetFileCheck(request, true))
            Finished(request, tally);
        return false;
    case PeltaSync::RequestCommit:
        Interleave::Point("commit.sending");
        CommitSyncJournal(request);
        Interleave::Point("commit.answered");
        if (request.status != PeltaSync::RequestCommitted) {
            ++tally.unfinished;
            return false;
        }
        Finished(request, tally);
        if (request.action == XSYNCFileDel || request.action == XSYNCFolderDel)
            sync_.SetIcon(request.path, XICODel);
        FollowWithDeletion(request);
        FollowWithEdit(request);
        return false;
    default:
        return false;
    }
}

bool RequestSteps::Transfer(PeltaRecSyncRequest& request, Tally& tally)
{
    // Only the registration of this very row, just before, is current.
    const std::optional<PeltaSync::RegisteredNow> now =
        registeredRowid_ == request.rowid && request.status == PeltaSync::RequestTransfer ? registered_
                                                                                           : std::nullopt;
    registered_.reset();
    if (IsUpload(request.action)) {
        request.uploadMethod = UploadMethodOf(request.opt);
        if (sync_.PostFile(request, now ? &*now : nullptr))
            return true;
        ++tally.unfinished;
        return false;
    }
    if (request.action == XSYNCFileGet) {
        if (sync_.GetFileCheck(request, true))
            Finished(request, tally);
        else
            ++tally.unfinished;
        return false;
    }
    EndUnhandled(request);
    return false;
}

void RequestSteps::Finished(const PeltaRecSyncRequest& request, Tally& tally)
{
    if (request.action >= 0 && request.action < int(tally.actionCounts.size()))
        ++tally.actionCounts[std::size_t(request.action)];
    tally.lastPath = request.path;
}

void RequestSteps::EndUnhandled(PeltaRecSyncRequest& request)
{
    Log(QStringLiteral("QueueSub:row(id=") + QString::number(request.rowid) + QStringLiteral(") ") +
        XSYNCName(request.action) + QStringLiteral(" has no handling at status ") + QString::number(request.status) +
        QStringLiteral(", ended:") + request.path);
    sync_.CancelRequest(request);
}

// ---- Registration --------------------------------------------------------------------

bool RequestSteps::SetSyncJournal(PeltaRecSyncRequest& request)
{
    registered_.reset();
    if (IsUpload(request.action) && !PrepareUpload(request))
        return false;
    if (request.action == XSYNCFolderAdd && !AdmitFolderAdd(request))
        return false;
    if (PeltaSync::IsIgnoredFile(request.path))
        return Admit(request, {RowAdmission::Verdict::End, RowAdmission::Reason::IgnoredName});
    if (request.action == XSYNCFileDel && !AdmitFileRemoval(request))
        return false;
    if (request.action == XSYNCFolderDel && !AdmitFolderDeletion(request))
        return false;
    checkedOldName_.Clear();
    checkedRowid_ = request.rowid;
    if (request.action == XSYNCFileMove && !AdmitFileRemoval(request))
        return false;
    if (heldKeyRowid_ == request.rowid && request.rowid > 0 && !request.sync_journal_key.isEmpty()) {
        Log(QStringLiteral("QueueSub:row(id=") + QString::number(request.rowid) +
                QStringLiteral(") its last commit went unanswered, the same key is committed again:") + request.path,
            LogSync);
        request.status = PeltaSync::RequestCommit;
        return true;
    }
    if (request.action == XSYNCFolderMove && !AdmitFolderMove(request))
        return false;

    QString url;
    QString body;
    QString reply;
    PeltaRecSyncRequest sent = request;
    sent.opt = RequestOptions::Sent(request.action, request.opt);
    if (!sync_.Api().BuildSetSyncJournal(sent, url, body)) {
        Log(QStringLiteral("[setSyncJournal]:request refused:") + request.path);
        sync_.IncRequestErrCount(request);
        return false;
    }
    if (sync_.Api().CallAgentAPI(url, body, true, reply)) {
        const bool keyed = PeltaSync::ReadJournalReply(reply, request);
        if (IsTransfer(request.action) && keyed && request.rowid > 0) {
            // The journal key, the status and the options that describe the
            // snapshot, together; not for a row ended meanwhile. What it
            // read serves the transfer that follows at once.
            std::optional<PeltaSync::RegisteredNow> now;
            if (!sync_.StoreJournalForTransfer(request, now)) {
                EndReplaced(request);
                return false;
            }
            registered_ = now;
            registeredRowid_ = request.rowid;
            return false;
        }
        if (ReplacedMeanwhile(request))
            return false;
        if (!keyed) {
            Log(QStringLiteral("[setSyncJournal]:reply without its sync_journal key:") + request.path);
            sync_.IncRequestErrCount(request);
            return false;
        }
        request.status = PeltaSync::RequestRegister;
        sync_.SaveRequestStatus(request);
        if (IsTransfer(request.action)) {
            request.status = PeltaSync::RequestTransfer;
            sync_.ResetRequest(request);
            return false;
        }
        request.status = PeltaSync::RequestCommit;
        return true;
    }
    JournalRefused(request, reply);
    // Checked once the refusal is handled: from here on the row no longer
    // looks not started.
    ReplacedMeanwhile(request);
    return false;
}

void RequestSteps::JournalRefused(PeltaRecSyncRequest& request, const QString& reply)
{
    PeltaSync::JournalErrorEffect effect = PeltaSync::JournalErrorEffect::None;
    if (sync_.HandleJournalError(request, reply, &effect)) {
        if (!reply.isEmpty())
            Log(QStringLiteral("[setSyncJournal]: 錯誤訊息：") + reply);
        if (effect != PeltaSync::JournalErrorEffect::Cancelled)
            sync_.IncRequestErrCount(request);
        return;
    }
    Log(QStringLiteral("[setSyncJournal]:") + reply);
    if (effect == PeltaSync::JournalErrorEffect::Settled) {
        FinishSettled(request);
        FollowWithDeletion(request);
        FollowWithEdit(request);
    } else if (effect == PeltaSync::JournalErrorEffect::Register)
        sync_.IncRequestErrCount(request);
}

// A newer change of the file may end an upload row that is being
// registered (the store replaces a modification that has not started), after
// its snapshot was taken: until the row's status or count changes, it looks
// not started. The row stays ended - a status written now would open it
// again - and its snapshot goes with it, whatever the service answered.
bool RequestSteps::ReplacedMeanwhile(PeltaRecSyncRequest& request)
{
    if (!IsUpload(request.action) || sync_.RowOpen(request))
        return false;
    EndReplaced(request);
    return true;
}

void RequestSteps::EndReplaced(PeltaRecSyncRequest& request)
{
    if (!IsUpload(request.action))
        return;
    Log(QStringLiteral("QueueSub:row(id=") + QString::number(request.rowid) +
        QStringLiteral(") ended during its registration, its snapshot goes:") + request.path);
    sync_.RemoveUploadSnapshot(request);
}

// The upload's admission: its facts read (the store once, the disk, what is
// in flight), decided in one place, the decision applied; the service's
// file under the name and the file's lock are looked at only for a row
// that passes the rest.
bool RequestSteps::PrepareUpload(PeltaRecSyncRequest& request)
{
    RowAdmission::RowFacts facts;
    facts.rowid = request.rowid;
    facts.ignoredName = PeltaSync::IsIgnoredFile(request.path);
    if (facts.ignoredName)
        return Admit(request, RowAdmission::Upload(facts));
    // An upload's checks ask the store once for all of them.
    const std::optional<PeltaSync::UploadChecks> checks = sync_.ReadUploadChecks(request);
    PeltaRecVfsSyncFile copy;
    copy.path = request.path;
    const int read = sync_.GetLocalInfo(copy);
    const QString full = sync_.ToLocalPath(request.path);
    ReadRowFacts(request, checks, facts);
    facts.fileGone = read == PeltaSync::InfoMissing || (read == PeltaSync::InfoFound && copy.kind != XFSFile);
    facts.goneWaited = sync_.GoneWaited(request.rowid);
    facts.ignoredFull = PeltaSync::IsIgnoredFile(full);
    if (!Admit(request, RowAdmission::Upload(facts)))
        return false;
    if (!Admit(request, RowAdmission::InUse(ReadInUseFacts(request, read == PeltaSync::InfoFailed, full))))
        return false;
    PeltaRecVfsSyncFile tracked;
    if (sync_.Conflicts().Get(request.path, tracked) && tracked.path == request.path)
        sync_.Conflicts().Remove(request.path);
    // Asked only once the file here can be read: while it is in use, the
    // service's file cannot come here beside it either.
    if (checks && !AdmitAddOver(request, *checks))
        return false;

    XMap opt = PeltaJSON::ParseToMap(request.opt);
    const int method = UploadMethod.load();
    opt[QStringLiteral("upload_type")] = QString::fromLatin1(
        UploadMethodNames[method == UploadMethodPutFile    ? std::size_t(UploadMethodPutFile)
                          : method == UploadMethodPostFile2 ? std::size_t(UploadMethodPostFile2)
                                                            : std::size_t(UploadMethodPostFile)]);

    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = request.path;
    if (checks)
        stored = checks->file;
    else
        sync_.Db().RecGet(stored);
    copy.version = stored.version;
    if (!sync_.TakeUploadSnapshot(request, copy)) {
        sync_.IncRequestErrCount(request);
        return false;
    }
    const QString size = QString::number(copy.size);
    const QString mtime = QString::number(copy.mtime);
    Log(QStringLiteral("[setSyncJournal]file info:") + request.path + QStringLiteral(":FS,") + size +
            QLatin1Char(',') + stored.version + QStringLiteral(":mm,") + PeltaSync::Field(opt, "size") +
            QLatin1Char(',') + PeltaSync::Field(opt, "version"),
        LogDebug);

    bool changed = false;
    // An edit without a version replaces whatever the service holds under
    // the name. With no version known here the content goes up as an add,
    // which the service keeps beside another file of that name.
    if (request.action == XSYNCFileMod && copy.version.isEmpty()) {
        Log(QStringLiteral("QueueSub:setSyncJournal:no version known, sent as an add:") + request.path, LogSync);
        request.action = XSYNCFileAdd;
        opt.erase(QStringLiteral("version"));
        changed = true;
    }
    if (PeltaSync::Field(opt, "local_mtime") == QLatin1String("0") || stored.mtime == 0) {
        if (stored.found)
            sync_.Db().RecUpdateFields(stored.key, XFSFile,
                                       XMap{{QStringLiteral("mtime"), mtime}, {QStringLiteral("size"), size}});
        changed = true;
    }
    // The registration describes exactly the snapshot that will be sent.
    const bool hasVersion = opt.contains(QStringLiteral("version")) || !copy.version.isEmpty();
    if (changed || PeltaSync::Field(opt, "size") != size || PeltaSync::Field(opt, "local_mtime") != mtime ||
        (hasVersion && PeltaSync::Field(opt, "version") != copy.version)) {
        opt[QStringLiteral("size")] = size;
        opt[QStringLiteral("local_mtime")] = mtime;
        if (hasVersion)
            opt[QStringLiteral("version")] = copy.version;
        changed = true;
    }
    if (changed)
        request.opt = PeltaJSON::MapToJson(opt);
    return true;
}

// An upload row not in the store has no checks, and nothing to wait for.
bool RequestSteps::AdmitAddOver(PeltaRecSyncRequest& request, const PeltaSync::UploadChecks& checks)
{
    RowAdmission::AddOverFacts facts;
    facts.versionKnown = checks.file.found && !checks.file.version.isEmpty();
    facts.incoming = sync_.Flight().Fetches().Has(request.path) || checks.downloadOpen;
    facts.waitedEnough = sync_.ServiceFileWaitedEnough(request.rowid);
    const RowAdmission::Decision decision = RowAdmission::AddOver(facts);
    if (decision.verdict != RowAdmission::Verdict::Ask)
        return Admit(request, decision);
    Looked looked;
    facts.looked = true;
    facts.there = sync_.LookUpServiceFile(request.path, looked.serviceFile);
    if (facts.there == RowAdmission::There::Listed) {
        PeltaRecVfsSyncFile local;
        local.path = request.path;
        facts.sameAsHere = sync_.GetLocalInfo(local) == PeltaSync::InfoFound &&
                           local.size == looked.serviceFile.size && local.mtime == looked.serviceFile.mtime;
    }
    return Admit(request, RowAdmission::AddOver(facts), &looked);
}

// A folder's add reads what it waits for in the registration's one read of
// the store, as an upload does; one that may have landed then waits for the
// journal's replay, and reads whether that renamed it.
bool RequestSteps::AdmitFolderAdd(PeltaRecSyncRequest& request)
{
    RowAdmission::RowFacts facts;
    facts.rowid = request.rowid;
    facts.ignoredName = PeltaSync::IsIgnoredFile(request.path);
    facts.keyHeld = !request.sync_journal_key.isEmpty();
    if (!facts.ignoredName) {
        const std::optional<PeltaSync::UploadChecks> checks = sync_.ReadUploadChecks(request);
        ReadRowFacts(request, checks, facts);
        facts.addLandedBefore = checks && checks->folderAddLanded;
    }
    const RowAdmission::Decision decision = RowAdmission::FolderAdd(facts);
    if (decision.verdict != RowAdmission::Verdict::Ask)
        return Admit(request, decision);
    RowAdmission::ReplayFacts replay;
    replay.caughtUp = sync_.JournalReplayedPast(request);
    replay.renamed = replay.caughtUp && sync_.RowRenamed(request);
    return Admit(request, RowAdmission::FolderAddReplayed(replay));
}

bool RequestSteps::AdmitFolderMove(PeltaRecSyncRequest& request)
{
    RowAdmission::FolderMoveFacts facts;
    facts.rowid = request.rowid;
    const std::optional<PeltaSync::FolderMoveChecks> checks = sync_.ReadFolderMoveChecks(request);
    facts.storeRead = checks.has_value();
    if (checks) {
        facts.changeBelowBefore = checks->changeBelowBefore;
        facts.folderMoveOnto = checks->folderMoveOnto;
    }
    return Admit(request, RowAdmission::FolderMove(facts));
}

void RequestSteps::ReadRowFacts(const PeltaRecSyncRequest& request,
                                const std::optional<PeltaSync::UploadChecks>& checks, RowAdmission::RowFacts& facts)
{
    // A row not yet in the store has no checks, and nothing to wait for.
    facts.storeRead = checks.has_value() || request.rowid <= 0;
    if (checks) {
        facts.folderMoveOnto = checks->folderMoveOnto;
        facts.folderLeavesName = checks->folderLeavesName;
        facts.noRecord = !checks->file.found && !checks->folderRecord;
        facts.moveOntoBefore = checks->folderMoveOntoBefore || checks->fileMoveOntoBefore;
        facts.moveAwayAfter = checks->fileMoveAwayAfter;
    }
    const InFlight::View now = sync_.Flight().Look();
    facts.movedAwayHere = now.MovedAway(request.path) || (!request.path2.isEmpty() && now.MovedAway(request.path2));
}

RowAdmission::InUseFacts RequestSteps::ReadInUseFacts(const PeltaRecSyncRequest& request, bool readFailed,
                                                      const QString& full)
{
    RowAdmission::InUseFacts facts;
    facts.readFailed = readFailed;
    facts.conflictCopy = sync_.Conflicts().Exists(request.path);
    if (facts.conflictCopy)
        facts.otherAddOpen = sync_.RequestOpen(request.path, XSYNCFileAdd, request.rowid);
    const bool lockDecides = facts.conflictCopy ? !facts.otherAddOpen : !facts.readFailed;
    facts.locked = lockDecides && sync_.IsFileLocked(full);
    return facts;
}

// A file's deletion goes after its file's record is compared with the disk
// and the store's rows around it; a move's old name is where the service has
// the file. The service's file is looked at last, and only for a row that
// kept the version it knew.
bool RequestSteps::AdmitFileRemoval(PeltaRecSyncRequest& request)
{
    const bool move = request.action == XSYNCFileMove;
    const bool queued = request.rowid > 0;
    // A move not yet in the store has nothing queued around it.
    const std::optional<PeltaSync::RemovalChecks> checks =
        queued || !move ? sync_.ReadRemovalChecks(request) : std::optional<PeltaSync::RemovalChecks>{};
    RowAdmission::RowFacts facts = ReadRemovalFacts(request, checks);
    facts.storeRead = checks.has_value() || (move && !queued);
    if (!move && checks)
        facts.hereAsRecorded = sync_.FileHereAsRecorded(request.path, checks->file, checks->uploadOpen);
    const std::optional<QString> kept = PeltaSync::KeptVersion(request);
    facts.versionKept = kept.has_value();
    facts.versionKeptNone = kept && kept->isEmpty();
    const RowAdmission::Decision decision = move ? RowAdmission::FileMove(facts) : RowAdmission::FileDeletion(facts);
    if (decision.verdict != RowAdmission::Verdict::Ask)
        return Admit(request, decision);

    Looked looked;
    looked.keptVersion = kept.value_or(QString());
    RowAdmission::ServiceFacts there;
    there.there = sync_.LookUpServiceFile(move ? request.path2 : request.path, looked.serviceFile);
    there.listedKept = !looked.keptVersion.isEmpty() && looked.serviceFile.version == looked.keptVersion;
    looked.keptTime = PeltaSync::KeptTime(request);
    there.otherTime = looked.keptTime && *looked.keptTime != looked.serviceFile.mtime;
    const RowAdmission::Decision answer = RowAdmission::ServiceFile(there);
    if (move && answer.verdict == RowAdmission::Verdict::Send && looked.serviceFile.found)
        checkedOldName_ = looked.serviceFile;
    return Admit(request, answer, &looked);
}

bool RequestSteps::AdmitFolderDeletion(PeltaRecSyncRequest& request)
{
    // A deletion not yet in the store has nothing queued around it.
    const std::optional<PeltaSync::RemovalChecks> checks =
        request.rowid > 0 ? sync_.ReadRemovalChecks(request) : std::optional<PeltaSync::RemovalChecks>{};
    RowAdmission::RowFacts facts = ReadRemovalFacts(request, checks);
    facts.storeRead = checks.has_value() || request.rowid <= 0;
    const RowAdmission::Decision decision = RowAdmission::FolderDeletion(facts);
    if (decision.verdict != RowAdmission::Verdict::Ask)
        return Admit(request, decision);

    RowAdmission::FolderFacts folder = ReadFolderFacts(request);
    const RowAdmission::Decision here = RowAdmission::FolderThere(folder);
    if (here.verdict != RowAdmission::Verdict::Ask)
        return Admit(request, here);
    Looked looked;
    looked.knownFiles = FolderDeletionNote::Read(request.opt).value_or(std::map<QString, QString>{});
    folder.listing = looked.folder.Read(sync_.Api(), request.path) ? RowAdmission::Listing::Read
                                                                    : RowAdmission::Listing::Unread;
    for (const auto& [path, entry] : looked.folder.Files()) {
        if (!PeltaSync::IsKnownFile(looked.knownFiles, path, entry.version))
            folder.unknownFilesThere = true;
    }
    return Admit(request, RowAdmission::FolderThere(folder), &looked);
}

RowAdmission::RowFacts RequestSteps::ReadRemovalFacts(const PeltaRecSyncRequest& request,
                                                      const std::optional<PeltaSync::RemovalChecks>& checks)
{
    RowAdmission::RowFacts facts;
    facts.rowid = request.rowid;
    facts.syncFolderAway = !MountedFolder(sync_.SyncFolder()).IsMounted();
    if (checks) {
        facts.addOpenBefore = checks->addOpenBefore;
        facts.folderMoveOnto = checks->folderMoveOnto;
        facts.folderLeavesName = checks->folderLeavesName;
        facts.moveOntoBefore = checks->folderMoveOnto || checks->moveOntoBefore;
        facts.moveOntoOldName = checks->moveOntoOldName;
        facts.rowEnded = checks->ended;
    }
    if (request.rowid > 0) {
        const InFlight::View now = sync_.Flight().Look();
        facts.movedAwayHere =
            now.MovedAway(request.path) || (!request.path2.isEmpty() && now.MovedAway(request.path2));
    }
    return facts;
}

RowAdmission::FolderFacts RequestSteps::ReadFolderFacts(const PeltaRecSyncRequest& request)
{
    RowAdmission::FolderFacts facts;
    facts.rowid = request.rowid;
    facts.caughtUp = sync_.JournalReplayedPast(request);
    if (!facts.caughtUp)
        return facts;
    // A fetch under way queues its row before it ends, so it is asked first.
    const bool underWay = sync_.Flight().Fetches().AnyBelow(request.path);
    const std::optional<PeltaSync::FolderDeletionChecks> checks = sync_.ReadFolderDeletionChecks(request);
    facts.storeRead = checks.has_value();
    facts.downloadInto = underWay || (checks && checks->downloadInto);
    facts.folderHere = sync_.LocalFolderExists(request.path);
    if (checks) {
        facts.renamed = checks->renamed;
        facts.addOpen = checks->addOpen;
        facts.holdsServiceFiles = checks->holdsServiceFiles;
    }
    facts.knownFilesKept = FolderDeletionNote::Read(request.opt).has_value();
    return facts;
}

// The one place an admission's decision acts on the row, with the log line
// its reason has always had.
bool RequestSteps::Admit(PeltaRecSyncRequest& request, const RowAdmission::Decision& decision, const Looked* looked)
{
    using Reason = RowAdmission::Reason;
    switch (decision.verdict) {
    case RowAdmission::Verdict::Send:
        if (decision.reason == Reason::NothingInTheWay)
            sync_.EndServiceFileWaits(request.rowid);
        if (decision.reason == Reason::ServiceFileLate)
            Log(QStringLiteral("PeltaSync:") + XSYNCName(request.action) + QLatin1Char(':') +
                    RowAdmission::WaitText(decision.reason) + QLatin1Char(':') + request.path,
                LogSync);
        return true;
    case RowAdmission::Verdict::Ask:
        return true;
    case RowAdmission::Verdict::Wait: {
        // Registered again before the fetch is queued: its key is left to
        // lapse uncommitted, and the row waits behind the download.
        if (decision.reason == Reason::LandedBeforeCommit)
            sync_.RegisterAgain(request);
        if ((decision.reason == Reason::ServiceFileHeld || decision.reason == Reason::LandedBeforeCommit) &&
            looked != nullptr) {
            PeltaRecVfsSyncFile there = looked->serviceFile;
            sync_.KeepServiceFile(request, there);
        }
        if (decision.reason == Reason::GoneUnreported)
            sync_.CountGoneWait(request.rowid);
        if (decision.reason == Reason::ServiceFileComing || decision.reason == Reason::AddOverUnasked ||
            decision.reason == Reason::ServiceFileHeld || decision.reason == Reason::LandedBeforeCommit)
            sync_.CountServiceFileWait(request.rowid);
        const QString text = RowAdmission::WaitText(decision.reason);
        const QString check = RowAdmission::CheckText(decision.reason);
        if (!text.isEmpty())
            Log(QStringLiteral("PeltaSync:") + XSYNCName(request.action) + QLatin1Char(':') + text +
                    QLatin1Char(':') + request.path,
                LogSync);
        else if (decision.reason == Reason::MoveOntoOldName)
            Log(QStringLiteral("PeltaSync:") + check + QLatin1Char(':') + request.path2 + QLatin1Char(',') +
                    request.path,
                LogSync);
        else if (!check.isEmpty())
            Log(QStringLiteral("PeltaSync:") + check + QLatin1Char(':') + request.path, LogSync);
        sync_.IncRequestErrCount(request);
        if (decision.reason == Reason::InUse)
            sync_.SetFileMessage(request.path, PeltaSync::FileStateInUse);
        return false;
    }
    case RowAdmission::Verdict::End: {
        const QString line = EndLine(request, decision.reason, looked);
        if (!line.isEmpty())
            Log(line, LogSync);
        sync_.CancelRequest(request);
        FollowEnd(request, decision.reason, looked);
        return false;
    }
    case RowAdmission::Verdict::Requeue:
        Log(QStringLiteral("PeltaSync:") + XSYNCName(request.action) +
                QStringLiteral(":its file left here, the file now under the name is added anew:") + request.path,
            LogSync);
        sync_.CancelRequest(request);
        sync_.FileAdd(request.path, 1, false, false);
        return false;
    }
    return false;
}

QString RequestSteps::EndLine(const PeltaRecSyncRequest& request, RowAdmission::Reason reason, const Looked* looked)
{
    if (reason == RowAdmission::Reason::OtherVersionThere && looked != nullptr) {
        const QString& there = looked->serviceFile.version;
        const QString& kept = looked->keptVersion;
        if (request.action == XSYNCFileMove)
            return QStringLiteral("PeltaSync:CheckFileMove:the service holds version ") + there +
                   QStringLiteral(", moved here was ") + kept + QStringLiteral(", fetched again:") + request.path2 +
                   QStringLiteral(", goes up as a new file:") + request.path;
        return QStringLiteral("PeltaSync:CheckDeletion:the service holds version ") + there +
               QStringLiteral(", deleted here was ") + (kept.isEmpty() ? QStringLiteral("none") : kept) +
               QStringLiteral(", fetched again:") + request.path;
    }
    if (reason == RowAdmission::Reason::ChangedBeforeCommit && looked != nullptr)
        return QStringLiteral("PeltaSync:CheckDeletion:before the commit the service holds version ") +
               looked->serviceFile.version + QStringLiteral(" of time ") +
               QString::number(looked->serviceFile.mtime) + QStringLiteral(", deleted here was ") +
               (looked->keptVersion.isEmpty() ? QStringLiteral("none") : looked->keptVersion) +
               (looked->keptTime ? QStringLiteral(" of time ") + QString::number(*looked->keptTime) : QString()) +
               QStringLiteral(", not committed, fetched again:") + request.path;
    if (reason == RowAdmission::Reason::OtherFile && looked != nullptr && looked->keptTime)
        return QStringLiteral("PeltaSync:the service's file of version ") + looked->serviceFile.version +
               QStringLiteral(" has the time ") + QString::number(looked->serviceFile.mtime) +
               QStringLiteral(", known was ") + QString::number(*looked->keptTime) +
               QStringLiteral(": another file took the name:") + looked->serviceFile.path;
    const QString check = RowAdmission::CheckText(reason);
    return check.isEmpty() ? QString() : QStringLiteral("PeltaSync:") + check + QLatin1Char(':') + request.path;
}

void RequestSteps::FollowEnd(PeltaRecSyncRequest& request, RowAdmission::Reason reason, const Looked* looked)
{
    using Reason = RowAdmission::Reason;
    switch (reason) {
    case Reason::FileGone:
        Log(QStringLiteral("QueueSub:setSyncJournal:cancel:") + request.path + QStringLiteral(":file not exists"));
        sync_.UploadOfGoneFileCancelled(request);
        break;
    case Reason::OtherVersionThere:
    case Reason::OtherFile:
    case Reason::ChangedBeforeCommit:
        if (looked != nullptr) {
            PeltaRecVfsSyncFile there = looked->serviceFile;
            sync_.KeepServiceFile(request, there);
        }
        break;
    case Reason::FolderHereAgain:
        sync_.KeepFolderHereAgain(request.path);
        break;
    case Reason::UnknownFilesThere:
        if (looked != nullptr)
            sync_.KeepUnknownFilesThere(request, looked->folder, looked->knownFiles);
        break;
    default:
        break;
    }
}

std::optional<PeltaRecVfsSyncFile> RequestSteps::TakenAlong(const PeltaRecSyncRequest& request)
{
    if (request.action != XSYNCFileMove || request.rowid != checkedRowid_ || !checkedOldName_.found)
        return std::nullopt;
    PeltaRecVfsSyncFile there;
    if (!sync_.MoveTookOtherFile(request, checkedOldName_, there))
        return std::nullopt;
    return there;
}

void RequestSteps::FinishSettled(PeltaRecSyncRequest& request)
{
    if (request.action == XSYNCFolderAdd) {
        PeltaRecVfsSyncFile folder;
        folder.kind = XFSFolder;
        folder.path = request.path;
        if (sync_.GetRemoteObject(folder))
            request.version = folder.version;
    }
    request.status = PeltaSync::RequestCommitted;
    sync_.SaveRequestStatus(request);
}

// An add that landed on the service for an item that is gone here meanwhile
// (its removal may have been seen before, or lost in a restart): the item's
// deletion follows the add, and its record goes. A folder's move that landed
// on a name gone here likewise (moved on here, and that later move refused
// and the folder sent anew under its last name). Nothing is taken for
// deleted unless the sync folder is mounted.
void RequestSteps::FollowWithDeletion(const PeltaRecSyncRequest& request)
{
    const bool makesItem =
        IsUpload(request.action) || request.action == XSYNCFolderAdd || request.action == XSYNCFolderMove;
    if (request.status != PeltaSync::RequestCommitted || !makesItem)
        return;
    const QString root = sync_.SyncFolder();
    if (LocalItem::Stat(root, sync_.ToLocalPath(request.path)).kind != LocalKind::Missing ||
        !MountedFolder(root).IsMounted())
        return;
    Log(QStringLiteral("QueueSub:") + XSYNCName(request.action) +
        QStringLiteral(" landed for an item gone here, its deletion follows:") + request.path);
    if (IsUpload(request.action) && sync_.DeleteLandedUpload(request))
        return;
    if ((request.action == XSYNCFolderAdd || request.action == XSYNCFolderMove) && sync_.DeleteLandedFolder(request))
        return;
    sync_.FileRemove(request.path);
}

// ---- Commit ------------------------------------------------------------------------------

// An upload sends the snapshot its registration took. The file may have
// changed since: the monitor's change of a file whose add is open, and a
// rescan's of a file with any open row, are left to that row, which sends the
// older snapshot. Its record now holds what was sent, so the file is
// compared with it as for any change made here.
void RequestSteps::FollowWithEdit(const PeltaRecSyncRequest& request)
{
    if (request.status != PeltaSync::RequestCommitted || !IsUpload(request.action))
        return;
    PeltaRecVfsSyncFile local;
    local.path = request.path;
    if (sync_.GetLocalInfo(local) != PeltaSync::InfoFound || local.kind != XFSFile)
        return;
    const XMap sent = PeltaJSON::ParseToMap(request.opt);
    if (PeltaSync::Field(sent, "size") == QString::number(local.size) &&
        PeltaSync::Field(sent, "local_mtime") == QString::number(local.mtime))
        return;
    Log(QStringLiteral("QueueSub:") + XSYNCName(request.action) +
        QStringLiteral(" landed, the file changed here since its snapshot:") + request.path);
    sync_.FileModify(request.path);
}

bool RequestSteps::CommitSyncJournal(PeltaRecSyncRequest& request)
{
    if (PeltaSync::IsIgnoredFile(request.path)) {
        sync_.CancelRequest(request);
        return false;
    }
    QString url;
    QString body;
    QString reply;
    if (!sync_.Api().BuildCommitSyncJournal(request, url, body)) {
        Log(QStringLiteral("[CommitSyncJournal]:request refused:") + request.path);
        sync_.IncRequestErrCount(request);
        return false;
    }
    const bool heldKey = heldKeyRowid_ == request.rowid && request.rowid > 0;
    heldKeyRowid_ = 0;
    if (!AdmitCommit(request))
        return false;
    if (sync_.Api().CallAgentAPI(url, body, true, reply)) {
        CommitAccepted(request, reply);
        return false;
    }
    if (reply.isEmpty()) {
        CommitUnanswered(request);
        return false;
    }
    CommitRefused(request, reply, heldKey);
    // Answered: the key is of no further use; the row, still open, is
    // registered anew.
    if (heldKey && request.status == PeltaSync::RequestCommit && sync_.RowOpen(request)) {
        request.status = PeltaSync::RequestRegister;
        sync_.SaveRequestStatus(request);
    }
    return false;
}

// An add is told by its action: an edit that went with no version known
// was registered as an add, and a row resumed at its transfer keeps the
// action it was registered with. A deletion that never kept the version it
// knew has nothing to compare with, and is committed as its admission let it.
bool RequestSteps::AdmitCommit(PeltaRecSyncRequest& request)
{
    RowAdmission::CommitFacts facts;
    Looked looked;
    if (request.action == XSYNCFileDel) {
        const std::optional<QString> kept = PeltaSync::KeptVersion(request);
        if (!kept)
            return true;
        facts.row = RowAdmission::Committing::Deletion;
        looked.keptVersion = *kept;
        looked.keptTime = PeltaSync::KeptTime(request);
    } else if (request.action != XSYNCFileAdd) {
        return true;
    }
    facts.there = sync_.LookUpServiceFile(request.path, looked.serviceFile);
    if (facts.there == RowAdmission::There::Listed) {
        const PeltaRecVfsSyncFile& there = looked.serviceFile;
        const XMap sent = PeltaJSON::ParseToMap(request.opt);
        facts.ownFile = facts.row == RowAdmission::Committing::Add &&
                        PeltaSync::Field(sent, "size") == QString::number(there.size) &&
                        PeltaSync::Field(sent, "local_mtime") == QString::number(there.mtime);
        facts.listedKept = !looked.keptVersion.isEmpty() && there.version == looked.keptVersion;
        facts.otherTime = looked.keptTime && *looked.keptTime != there.mtime;
    }
    return Admit(request, RowAdmission::BeforeCommit(facts), &looked);
}

// No answer came: the service may have carried the commit out, or may still
// do so while the key lives. A row that needs no transfer keeps its key
// (RequestCommit stored) and commits that key again next time, after the
// checks of its registration, instead of leaving it to land whenever behind
// a new registration; an upload's row keeps its transfer status, whose next
// run checks what the service holds and commits the same key. A call cut
// short by the engine's own stop (or a change of the sync folder) is no
// failure: the row goes again at once, before a later change of its item.
void RequestSteps::CommitUnanswered(PeltaRecSyncRequest& request)
{
    if (!IsTransfer(request.action) && request.rowid > 0) {
        request.status = PeltaSync::RequestCommit;
        sync_.ResetRequest(request);
    }
    if (!sync_.Api().Aborted() && !sync_.AbortRaised())
        sync_.IncRequestErrCount(request);
}

void RequestSteps::CommitRefused(PeltaRecSyncRequest& request, const QString& reply, bool heldKey)
{
    PeltaSync::JournalErrorEffect effect = PeltaSync::JournalErrorEffect::None;
    if (sync_.HandleJournalError(request, reply, &effect)) {
        Log(QStringLiteral("[CommitSyncJournal]: 錯誤訊息：") + reply);
        if (effect != PeltaSync::JournalErrorEffect::Cancelled)
            sync_.IncRequestErrCount(request);
        return;
    }
    switch (effect) {
    case PeltaSync::JournalErrorEffect::Settled:
        FinishSettled(request);
        break;
    case PeltaSync::JournalErrorEffect::Register:
        // Not a success with an empty version: only the service's state
        // tells whether this commit already happened.
        if (!sync_.SettleFromService(request))
            sync_.IncRequestErrCount(request);
        else if (heldKey)
            // The key spent is the one whose commit went unanswered: what
            // the service holds under the row's name is what that commit
            // made.
            request.server_response = 1;
        break;
    case PeltaSync::JournalErrorEffect::Cancelled:
    case PeltaSync::JournalErrorEffect::None:
        break;
    }
}

void RequestSteps::CommitAccepted(PeltaRecSyncRequest& request, const QString& reply)
{
    const XMap answer = PeltaJSON::ParseToMap(reply);
    const QString version = PeltaSync::Field(answer, "version");
    const bool carriesVersion = IsUpload(request.action) || request.action == XSYNCFolderAdd;
    if (carriesVersion && !IsScalarText(version)) {
        Log(QStringLiteral("[CommitSyncJournal]:reply without version:") + request.path);
        sync_.IncRequestErrCount(request);
        return;
    }
    request.server_response = 1;
    if (IsUpload(request.action) && PeltaSync::Field(answer, "conflict") == QLatin1String("1")) {
        sync_.PlaceCommitConflict(request, PeltaSync::Field(answer, "my_base64_full_path_name"), version);
    } else {
        request.version = IsScalarText(version) ? version : QString();
        // The record keeps the version its file was moved in when the move
        // took another file there along.
        std::optional<PeltaRecVfsSyncFile> takenAlong = TakenAlong(request);
        if (takenAlong)
            request.version = checkedOldName_.version;
        request.status = PeltaSync::RequestCommitted;
        sync_.SaveRequestStatus(request);
        if (takenAlong)
            sync_.FetchTakenAlong(request, *takenAlong);
        if (IsUpload(request.action)) {
            // A download that waited for this file is older than what was
            // just sent.
            if (sync_.Conflicts().Exists(request.path))
                sync_.DropWaitingDownload(request.path, request.key);
            sync_.RemoveUploadSnapshot(request);
        }
    }
    if (onCommitted_)
        onCommitted_();
}
