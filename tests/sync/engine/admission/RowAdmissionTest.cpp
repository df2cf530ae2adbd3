// The admission of a request row (an upload, a folder's add or move): one
// row of the table per mend its guards carry, and the order between them
// where two facts meet; and whether a deletion takes what the service holds
// under its name.

#include "sync/engine/admission/RowAdmission.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using Facts = RowAdmission::RowFacts;
using InUseFacts = RowAdmission::InUseFacts;
using Decision = RowAdmission::Decision;
using Reason = RowAdmission::Reason;
using Verdict = RowAdmission::Verdict;

constexpr Decision kSend{};

Decision Wait(Reason reason)
{
    return {Verdict::Wait, reason};
}

Decision End(Reason reason)
{
    return {Verdict::End, reason};
}

struct UploadCase {
    const char* mend;
    std::function<void(Facts&)> set;
    Decision expected;
};

std::ostream& operator<<(std::ostream& out, const UploadCase& row)
{
    return out << row.mend;
}

// A queued row of a recorded file that is here and nothing waits for.
Facts QueuedRow()
{
    Facts facts;
    facts.rowid = 7;
    return facts;
}

class UploadAdmissionTest : public testing::TestWithParam<UploadCase> {};

TEST_P(UploadAdmissionTest, Decides)
{
    Facts facts = QueuedRow();
    GetParam().set(facts);
    EXPECT_EQ(RowAdmission::Upload(facts), GetParam().expected) << GetParam().mend;
}

const UploadCase kUploadCases[] = {
    {"a recorded file here with nothing open around it goes", [](Facts&) {}, kSend},
    {"a name never synced ends", [](Facts& f) { f.ignoredName = true; }, End(Reason::IgnoredName)},
    {"a full path never synced ends", [](Facts& f) { f.ignoredFull = true; }, End(Reason::IgnoredName)},
    {"an unanswered store reads as a wait", [](Facts& f) { f.storeRead = false; }, Wait(Reason::StoreUnread)},
    {"a folder's move onto its names, open: sent first it would make the folder anew",
     [](Facts& f) { f.folderMoveOnto = true; }, Wait(Reason::FolderMoveOnto)},
    {"a folder's move or deletion away from its names, queued before: the row names a new item",
     [](Facts& f) { f.folderLeavesName = true; }, Wait(Reason::FolderLeavesName)},
    {"moved away here, not taken in: the file under the name is a later one",
     [](Facts& f) { f.movedAwayHere = true; }, Wait(Reason::MovedAwayHere)},
    {"the file is gone: the row ends (and its record goes the way of a removal)",
     [](Facts& f) { f.fileGone = true; }, End(Reason::FileGone)},
    {"no record at its path: its file left, the one now there is added anew",
     [](Facts& f) { f.noRecord = true; }, Decision{Verdict::Requeue, Reason::LeftFile}},
    {"a move onto its path queued before it, open: the service holds the moved item under its old name",
     [](Facts& f) { f.moveOntoBefore = true; }, Wait(Reason::MoveOnto)},
    {"its file moved away since, that move open: sent first its version would pass to the move",
     [](Facts& f) { f.moveAwayAfter = true; }, Wait(Reason::MoveFrom)},
    // Where two facts meet, the earlier mend holds.
    {"an ignored name ends before the store is asked",
     [](Facts& f) {
         f.ignoredName = true;
         f.storeRead = false;
     },
     End(Reason::IgnoredName)},
    {"a file gone under a name moved away waits for the move, which carries its record",
     [](Facts& f) {
         f.movedAwayHere = true;
         f.fileGone = true;
     },
     Wait(Reason::MovedAwayHere)},
    {"a folder's move onto it is waited for before a missing record ends the row",
     [](Facts& f) {
         f.folderMoveOnto = true;
         f.noRecord = true;
     },
     Wait(Reason::FolderMoveOnto)},
    {"a file gone ends before its missing record requeues it",
     [](Facts& f) {
         f.fileGone = true;
         f.noRecord = true;
     },
     End(Reason::FileGone)},
    {"a missing record requeues before a move onto it is waited for",
     [](Facts& f) {
         f.noRecord = true;
         f.moveOntoBefore = true;
     },
     Decision{Verdict::Requeue, Reason::LeftFile}},
    // A row not in the store yet has nothing queued around it.
    {"a row without a rowid is not held by what is queued or in flight",
     [](Facts& f) {
         f.rowid = 0;
         f.storeRead = false;
         f.folderMoveOnto = true;
         f.folderLeavesName = true;
         f.movedAwayHere = true;
         f.noRecord = true;
         f.moveOntoBefore = true;
         f.moveAwayAfter = true;
     },
     kSend},
    {"a row without a rowid still ends for a gone file",
     [](Facts& f) {
         f.rowid = 0;
         f.fileGone = true;
     },
     End(Reason::FileGone)},
};

INSTANTIATE_TEST_SUITE_P(Mends, UploadAdmissionTest, testing::ValuesIn(kUploadCases));

// A folder's add waits for the folders' moves around its name as an upload
// does; what holds an upload's file does not hold it.
class FolderAddAdmissionTest : public testing::TestWithParam<UploadCase> {};

TEST_P(FolderAddAdmissionTest, Decides)
{
    Facts facts = QueuedRow();
    GetParam().set(facts);
    EXPECT_EQ(RowAdmission::FolderAdd(facts), GetParam().expected) << GetParam().mend;
}

const UploadCase kFolderAddCases[] = {
    {"a folder's add with nothing open around it goes", [](Facts&) {}, kSend},
    {"an ignored name ends", [](Facts& f) { f.ignoredName = true; }, End(Reason::IgnoredName)},
    {"an unanswered store reads as a wait", [](Facts& f) { f.storeRead = false; }, Wait(Reason::StoreUnread)},
    {"a folder's move onto its names, open: sent first it would make the folder anew, empty",
     [](Facts& f) { f.folderMoveOnto = true; }, Wait(Reason::FolderMoveOnto)},
    {"a folder's move or deletion away from its name, queued before: the add names a new folder",
     [](Facts& f) { f.folderLeavesName = true; }, Wait(Reason::FolderLeavesName)},
    {"a file's facts do not hold a folder's add",
     [](Facts& f) {
         f.movedAwayHere = true;
         f.fileGone = true;
         f.noRecord = true;
         f.moveOntoBefore = true;
         f.moveAwayAfter = true;
     },
     kSend},
    {"a row without a rowid is not held by what is queued",
     [](Facts& f) {
         f.rowid = 0;
         f.storeRead = false;
         f.folderMoveOnto = true;
     },
     kSend},
};

INSTANTIATE_TEST_SUITE_P(Mends, FolderAddAdmissionTest, testing::ValuesIn(kFolderAddCases));

struct FolderMoveCase {
    const char* mend;
    RowAdmission::FolderMoveFacts facts;
    Decision expected;
};

std::ostream& operator<<(std::ostream& out, const FolderMoveCase& row)
{
    return out << row.mend;
}

class FolderMoveAdmissionTest : public testing::TestWithParam<FolderMoveCase> {};

TEST_P(FolderMoveAdmissionTest, Decides)
{
    EXPECT_EQ(RowAdmission::FolderMove(GetParam().facts), GetParam().expected) << GetParam().mend;
}

// FolderMoveFacts: rowid, storeRead, changeBelowBefore.
const FolderMoveCase kFolderMoveCases[] = {
    {"a folder's move with nothing open below its old name goes", {7, true, false}, kSend},
    {"a deletion or move below its old name queued before it, open: sent after the move it would find nothing",
     {7, true, true}, Wait(Reason::ChangeBelowBefore)},
    {"an unanswered store reads as a wait", {7, false, false}, Wait(Reason::StoreUnread)},
    {"a move without a rowid has nothing queued before it", {0, false, true}, kSend},
};

INSTANTIATE_TEST_SUITE_P(Mends, FolderMoveAdmissionTest, testing::ValuesIn(kFolderMoveCases));

struct InUseCase {
    const char* mend;
    InUseFacts facts;
    Decision expected;
};

std::ostream& operator<<(std::ostream& out, const InUseCase& row)
{
    return out << row.mend;
}

class InUseAdmissionTest : public testing::TestWithParam<InUseCase> {};

TEST_P(InUseAdmissionTest, Decides)
{
    EXPECT_EQ(RowAdmission::InUse(GetParam().facts), GetParam().expected) << GetParam().mend;
}

// InUseFacts: conflictCopy, otherAddOpen, readFailed, locked.
const InUseCase kInUseCases[] = {
    {"a readable file not in use goes", {false, false, false, false}, kSend},
    {"a file that cannot be read waits, marked in use", {false, false, true, false}, Wait(Reason::InUse)},
    {"a file in use waits, marked in use", {false, false, false, true}, Wait(Reason::InUse)},
    {"a conflict copy's name with another add open ends: that add sends it",
     {true, true, false, false}, End(Reason::ConflictAddOpen)},
    {"a conflict copy in use waits", {true, false, false, true}, Wait(Reason::ConflictCopyLocked)},
    {"a conflict copy whose facts could not be read goes: the copy was made here",
     {true, false, true, false}, kSend},
};

INSTANTIATE_TEST_SUITE_P(Mends, InUseAdmissionTest, testing::ValuesIn(kInUseCases));

// Whether a deletion (or a move from the name) takes what the service holds
// under the name: only the file this side knew.
struct ServiceFileCase {
    const char* mend;
    RowAdmission::ServiceFileFacts facts;
    Decision expected;
};

std::ostream& operator<<(std::ostream& out, const ServiceFileCase& row)
{
    return out << row.mend;
}

class ServiceFileAdmissionTest : public testing::TestWithParam<ServiceFileCase> {};

TEST_P(ServiceFileAdmissionTest, Decides)
{
    EXPECT_EQ(RowAdmission::TakesServiceFile(GetParam().facts), GetParam().expected) << GetParam().mend;
}

// ServiceFileFacts: lookedUp, listed, knownVersion, knownTime, serviceVersion, serviceTime.
const ServiceFileCase kServiceFileCases[] = {
    {"the version known, of the time known, goes", {true, true, "3", 1000, "3", 1000}, kSend},
    {"the version known, with no time kept, goes", {true, true, "3", std::nullopt, "3", 4000}, kSend},
    {"nothing there goes: the service's answer settles the row", {true, false, "3", 1000, "", 0}, kSend},
    {"a look that failed waits", {false, false, "3", 1000, "", 0}, Wait(Reason::ServiceUnread)},
    {"another version there stays", {true, true, "3", 1000, "4", 1000}, End(Reason::OtherVersion)},
    {"no version known leaves whatever is there", {true, true, "", std::nullopt, "1", 1000},
     End(Reason::OtherVersion)},
    {"the version known of another time is a file that took the name since: it stays",
     {true, true, "1", 1000, "1", 3000}, End(Reason::OtherFile)},
};

INSTANTIATE_TEST_SUITE_P(Mends, ServiceFileAdmissionTest, testing::ValuesIn(kServiceFileCases));

}  // namespace
