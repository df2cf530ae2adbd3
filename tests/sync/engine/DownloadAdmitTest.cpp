// The log line and the outcome of a download row's admission, applied by
// PeltaSync::AdmitDownload: each wait or end says what it always said. The
// service holds \a.txt; the row is put into the store as queued and driven
// once.

#include "tests/sync/EngineServiceFixture.h"

#include "foundation/Constants.h"
#include "sync/engine/flight/InFlight.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

namespace {

enum class Setup {
    NoRecord,         // no record of the file
    FolderMovedOnto,  // recorded below \G, onto which a folder's move made here is open
    MovedAwayHere,    // recorded, moved away here (the move not taken in), nothing under the name
};

struct SaysCase {
    const char* name;
    Setup setup;
    const char* path;
    const char* line;   // logged by its admission
    const char* after;  // "status|err_count" of the row
};

std::ostream& operator<<(std::ostream& out, const SaysCase& item)
{
    return out << item.name;
}

class DownloadAdmitTest : public EngineServiceFixture, public testing::WithParamInterface<SaysCase> {
protected:
    int Queue(const QString& path)
    {
        Run(QStringLiteral("insert into sync_request (key, sn, path, path2, agent_key, action, opt, status, priority) "
                           "values ('0123456789abcdef0123456789abcdef', '700001', '%1', '', '%2', %3, '{}', 1, 0)")
                .arg(path, AgentKey)
                .arg(XSYNCFileGet));
        return static_cast<int>(Number(QStringLiteral("select max(rowid) from sync_request")));
    }
};

TEST_P(DownloadAdmitTest, SaysWhatItAlwaysSaid)
{
    const SaysCase& c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    QString servicePath = path;
    servicePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    ASSERT_TRUE(service_.State().SeedFile(UserId, servicePath, "there", 900));
    if (c.setup != Setup::NoRecord)
        StoreFileRecord(path, QString(), 0, 0);
    if (c.setup == Setup::FolderMovedOnto)
        Run(QStringLiteral("insert into sync_request (key, sn, path, path2, agent_key, action, opt, status, priority) "
                           "values ('fedcba9876543210fedcba9876543210', '700002', '\\G', '\\F', '%1', %2, '{}', 1, 0)")
                .arg(AgentKey)
                .arg(XSYNCFolderMove));
    if (c.setup == Setup::MovedAwayHere)
        engine_->Flight().Moves().Seen(path, QStringLiteral("\\b.txt"));
    const int driven = Queue(path);
    TakeLog();
    PeltaRecSyncRequest row = LoadRow(driven);
    EXPECT_FALSE(engine_->GetFileCheck(row, true));

    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.toStdString();
    EXPECT_EQ(StatusAndErrors(driven).toStdString(), c.after);
}

const SaysCase kCases[] = {
    {"a download whose record went ends", Setup::NoRecord, "\\a.txt", "GetFileCheck:msg:\\a.txt not in db", "12|0"},
    {"a download carried by a folder's move not on the service yet waits", Setup::FolderMovedOnto, "\\G\\a.txt",
     "PeltaSync:GetFileCheck:\\G\\a.txt:waits for the move of its folder here", "1|1"},
    {"a download whose file moved away here waits for the move, its fetch kept", Setup::MovedAwayHere, "\\a.txt",
     "PeltaSync:GetFileCheck:\\a.txt:moved here, waits", "7|1"},
};

INSTANTIATE_TEST_SUITE_P(Reasons, DownloadAdmitTest, testing::ValuesIn(kCases));

}  // namespace
