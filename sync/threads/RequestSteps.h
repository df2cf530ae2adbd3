#pragma once

// The steps that drive one request row by its status: registration with the
// service (setSyncJournal), the transfer, and the commit (commitSyncJournal).
// The request worker owns one, takes the rows and calls Handle for each; a
// row passes from registration through transfer to commit in one go, since
// Handle asks for the row again while it has more to do at once.
//
// A row whose status has no handling for its action (for instance a
// folder's row at a transfer status) is ended (cancelled) with a log line,
// so it is never taken again without end. A row that needs no transfer is
// stored at RequestCommit only when its commit went unanswered: it keeps
// its key and commits that key again, after its registration's checks,
// rather than registering anew while the first key could still land.
//
// Runs on the worker's thread, on the worker's engine.

#include "foundation/db/PeltaRecSyncRequest.h"
#include "sync/engine/PeltaSync.h"
#include "sync/engine/ServiceSubtree.h"
#include "sync/engine/admission/RowAdmission.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

class RequestSteps {
public:
    // What one batch did, for the worker's end-of-batch notice and icons.
    struct Tally {
        PeltaSync::ActionCounts actionCounts{};
        QString lastPath;      // of the last row finished
        int unfinished = 0;    // rows left for a later attempt
        PeltaSync::ParentCounter parents;

        void Reset();
    };

    explicit RequestSteps(PeltaSync& sync);

    // Called after each commit the service accepted (the worker sends the
    // push notice there).
    void SetOnCommitted(std::function<void()> onCommitted);

    // Handles the row by its status; true when it is to be handled again at
    // once (it moved on to another status that has work now).
    bool Handle(PeltaRecSyncRequest& request, Tally& tally);
    // Handles the row until it has nothing more to do now.
    void Drive(PeltaRecSyncRequest& request, Tally& tally);

    // Registration. True when the row is to be committed next (status 3 in
    // memory); false otherwise - also when it moved on to its transfer
    // (status 5), which Handle takes as "again".
    bool SetSyncJournal(PeltaRecSyncRequest& request);
    // Commit; always false (the row is finished, counted or left).
    bool CommitSyncJournal(PeltaRecSyncRequest& request);

    // The upload method of a row's options ("upload_type"): putFile 0,
    // postFile2 2, anything else postFile 1.
    static int UploadMethodOf(const QString& opt);

private:
    // The upload's part of the registration: the local file checked, a fresh
    // snapshot taken and the options made to describe it. False when the row
    // is not to be registered now.
    // Its admission is decided by RowAdmission on the facts read here.
    bool PrepareUpload(PeltaRecSyncRequest& request);
    // The row's facts from the registration's read of the store (checks)
    // and what is in flight.
    void ReadRowFacts(const PeltaRecSyncRequest& request, const std::optional<PeltaSync::UploadChecks>& checks,
                      RowAdmission::RowFacts& facts);
    // An upload that goes as an add, over a file of the service's under its
    // name (RowAdmission::AddOver): false when the row waits for it.
    bool AdmitAddOver(PeltaRecSyncRequest& request, const PeltaSync::UploadChecks& checks);
    // A folder's add: its name and the folders' moves around it decided as
    // for an upload; false when the row is not to be registered now.
    bool AdmitFolderAdd(PeltaRecSyncRequest& request);
    // A folder's move not registered yet waits for the deletions and moves
    // below its old name queued before it (RowAdmission::FolderMove).
    bool AdmitFolderMove(PeltaRecSyncRequest& request);
    // Whether the file can be copied: read only as far as the decision needs.
    RowAdmission::InUseFacts ReadInUseFacts(const PeltaRecSyncRequest& request, bool readFailed, const QString& full);
    // A file's deletion or move: what holds it here, read in one statement
    // with what is in flight and the disk's look at the file; then, for a
    // row that kept the service's version, the service's file under the
    // name it takes away. False when the row is not to be registered now.
    bool AdmitFileRemoval(PeltaRecSyncRequest& request);
    // A folder's deletion: what holds it here as for a file's; then the
    // journal's replay past it, the store, the disk and, for a folder gone
    // here whose row kept what it knew there, the service's folder.
    bool AdmitFolderDeletion(PeltaRecSyncRequest& request);
    // A deletion's or move's facts from the registration's read of the
    // store (checks) and what is in flight.
    RowAdmission::RowFacts ReadRemovalFacts(const PeltaRecSyncRequest& request,
                                            const std::optional<PeltaSync::RemovalChecks>& checks);
    // What decides a folder's deletion once nothing queued holds it, read
    // only as far as the decision needs: nothing past a journal not
    // replayed yet.
    RowAdmission::FolderFacts ReadFolderFacts(const PeltaRecSyncRequest& request);
    // What the row's looks beyond the store found, for the log line of a
    // decision taken on them and what it does next.
    struct Looked {
        PeltaRecVfsSyncFile serviceFile;  // under the name a deletion or move takes away
        QString keptVersion;              // the version the row kept
        std::optional<std::int64_t> keptTime;  // the service's time of it, where the row kept it
        ServiceSubtree folder;            // the service's folder a deletion takes away
        std::map<QString, QString> knownFiles;  // the files the folder's deletion knew there
    };
    // Applies an admission's decision to the row (logged, ended, put off or
    // queued anew); true when the row goes on.
    bool Admit(PeltaRecSyncRequest& request, const RowAdmission::Decision& decision, const Looked* looked = nullptr);
    // The log line of a decision that ends the row, said before it ends;
    // empty for one that says nothing then.
    static QString EndLine(const PeltaRecSyncRequest& request, RowAdmission::Reason reason, const Looked* looked);
    // What an ended row's reason does after the row is cancelled.
    void FollowEnd(PeltaRecSyncRequest& request, RowAdmission::Reason reason, const Looked* looked);
    // True when the upload row was ended by another thread during its
    // registration; EndReplaced then.
    bool ReplacedMeanwhile(PeltaRecSyncRequest& request);
    // A row ended by another thread during its registration stays ended:
    // nothing more is written for it, and an upload's snapshot is removed.
    void EndReplaced(PeltaRecSyncRequest& request);
    // What a registration the service did not answer with a journal key
    // does to the row.
    void JournalRefused(PeltaRecSyncRequest& request, const QString& reply);
    // Just before the commit of an add (an edit sent as one, and one resumed
    // at its transfer, included) or of a file's deletion that kept the
    // service's version: the service's file under the name looked at again
    // (RowAdmission::BeforeCommit); false when the row is not committed now.
    // Nothing of the store's runs between that look and the commit.
    bool AdmitCommit(PeltaRecSyncRequest& request);
    bool Transfer(PeltaRecSyncRequest& request, Tally& tally);
    void CommitAccepted(PeltaRecSyncRequest& request, const QString& reply);
    // A commit that no answer came for; the key is kept for the next run.
    void CommitUnanswered(PeltaRecSyncRequest& request);
    // A commit the service refused: its message handled. heldKey: the key
    // committed is one whose earlier commit went unanswered.
    void CommitRefused(PeltaRecSyncRequest& request, const QString& reply, bool heldKey);
    // After a file move's commit: the service's file at the new name when the
    // move took it along in place of the one checked (nothing when the move
    // carried that one).
    std::optional<PeltaRecVfsSyncFile> TakenAlong(const PeltaRecSyncRequest& request);
    // Ends a row that the service needs nothing more for.
    void FinishSettled(PeltaRecSyncRequest& request);
    // After an add landed: the item gone here meanwhile is deleted there too.
    void FollowWithDeletion(const PeltaRecSyncRequest& request);
    // After an upload landed: content written here since its snapshot goes
    // up as an edit of what was sent.
    void FollowWithEdit(const PeltaRecSyncRequest& request);
    void EndUnhandled(PeltaRecSyncRequest& request);
    void Finished(const PeltaRecSyncRequest& request, Tally& tally);

    PeltaSync& sync_;
    std::function<void()> onCommitted_;
    // The service's file that a file move's check found under the old name,
    // for the commit that follows the registration.
    PeltaRecVfsSyncFile checkedOldName_;
    int checkedRowid_ = 0;
    // What the registration of row registeredRowid_ wrote and read, for its
    // transfer that follows at once; used once.
    std::optional<PeltaSync::RegisteredNow> registered_;
    int registeredRowid_ = 0;
    // The row being driven when it holds the key of a registration whose
    // commit went unanswered (taken at RequestCommit); 0 otherwise.
    int heldKeyRowid_ = 0;
};
