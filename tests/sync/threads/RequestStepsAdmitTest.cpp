// The log line and the outcome of a deletion's, a file move's and a folder's
// add's admission, applied by RequestSteps::Admit: each wait or end says what
// it always said. The rows are put into the store as queued, and the row
// under test is driven alone.

#include "sync/rules/MountedFolder.h"
#include "sync/threads/RequestSteps.h"
#include "tests/sync/EngineServiceFixture.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <vector>

namespace {

struct QueuedRow {
    int action;
    const char* path;
    const char* path2;
    const char* opt;
};

struct AdmitCase {
    const char* name;
    std::vector<QueuedRow> rows;  // the last one is driven
    const char* line;             // logged by its admission
    const char* after;            // "status|err_count" of the driven row
    bool fileHere = false;        // \a.txt here, as its record says
};

std::ostream& operator<<(std::ostream& out, const AdmitCase& item)
{
    return out << item.name;
}

class RequestStepsAdmitTest : public EngineServiceFixture, public testing::WithParamInterface<AdmitCase> {
protected:
    void SetUp() override
    {
        EngineServiceFixture::SetUp();
        // A deletion goes only while the sync folder, empty here, is mounted.
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    }

    int Queue(const QueuedRow& row)
    {
        Run(QStringLiteral("insert into sync_request (key, sn, path, path2, agent_key, action, opt, status, priority) "
                           "values ('0123456789abcdef0123456789abcdef', '700001', '%1', '%2', '%3', %4, '%5', 1, 0)")
                .arg(QString::fromUtf8(row.path), QString::fromUtf8(row.path2), AgentKey)
                .arg(row.action)
                .arg(QString::fromUtf8(row.opt)));
        return static_cast<int>(Number(QStringLiteral("select max(rowid) from sync_request")));
    }
};

TEST_P(RequestStepsAdmitTest, SaysWhatItAlwaysSaid)
{
    const AdmitCase& c = GetParam();
    if (c.fileHere) {
        MakeFile(QStringLiteral("\\a.txt"), "here", 1000);
        StoreFileRecord(QStringLiteral("\\a.txt"), QStringLiteral("1"), 1000, 4);
    }
    int driven = 0;
    for (const QueuedRow& row : c.rows)
        driven = Queue(row);
    TakeLog();
    PeltaRecSyncRequest row = LoadRow(driven);
    RequestSteps::Tally tally;
    steps_->Drive(row, tally);

    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.toStdString();
    EXPECT_EQ(StatusAndErrors(driven).toStdString(), c.after);
}

const AdmitCase kCases[] = {
    {"a file's deletion after its open add",
     {{XSYNCFileAdd, "\\a.txt", "", "{}"}, {XSYNCFileDel, "\\a.txt", "", "{}"}},
     "PeltaSync:CheckDeletion:waits for the add before it:\\a.txt", "1|1"},
    {"a folder's deletion after its open add",
     {{XSYNCFolderAdd, "\\F", "", "{}"}, {XSYNCFolderDel, "\\F", "", "{}"}},
     "PeltaSync:CheckDeletion:waits for the add before it:\\F", "1|1"},
    {"a file's deletion after a folder's move onto its folder",
     {{XSYNCFolderMove, "\\G", "\\F", "{}"}, {XSYNCFileDel, "\\G\\a.txt", "", "{}"}},
     "PeltaSync:XSYNCFileDel:waits for the folder's move that takes it there:\\G\\a.txt", "1|1"},
    {"a file's move out of a folder deleted before it",
     {{XSYNCFolderDel, "\\F", "", "{}"}, {XSYNCFileMove, "\\b.txt", "\\F\\a.txt", "{}"}},
     "PeltaSync:XSYNCFileMove:waits for the folder's move or deletion that leaves its name:\\b.txt", "1|1"},
    {"a file's deletion after a file's move onto it",
     {{XSYNCFileMove, "\\a.txt", "\\x.txt", "{}"}, {XSYNCFileDel, "\\a.txt", "", "{}"}},
     "PeltaSync:XSYNCFileDel:waits for the move onto it:\\a.txt", "1|1"},
    {"a file's move after a move onto its old name",
     {{XSYNCFileMove, "\\b.txt", "\\x.txt", "{}"}, {XSYNCFileMove, "\\c.txt", "\\b.txt", "{}"}},
     "PeltaSync:CheckFileMove:waits for the move onto its old name:\\b.txt,\\c.txt", "1|1"},
    {"a file's deletion whose file is here again",
     {{XSYNCFileDel, "\\a.txt", "", "{\"version\":\"1\"}"}},
     "PeltaSync:CheckDeletion:the file is here again as the service has it, not deleted:\\a.txt", "12|0", true},
};

INSTANTIATE_TEST_SUITE_P(Reasons, RequestStepsAdmitTest, testing::ValuesIn(kCases));

}  // namespace
