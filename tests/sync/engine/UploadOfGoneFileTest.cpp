// A file written here and gone before its upload ran, while the service
// holds another computer's file under the same name: the service's file is
// not the one that went here, so it stays on the service and comes here.

#include "tests/sync/EngineServiceFixture.h"

#include "foundation/db/PeltaDb.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

namespace {

class UploadOfGoneFileTest : public EngineServiceFixture {};

// The other computer's file came here only as a conflict copy beside the
// file written here (nothing queued for it any more), or its download is
// still queued behind the upload. Either way the record the upload leaves
// behind has never been on the service.
TEST_F(UploadOfGoneFileTest, TheServicesFileUnderTheNameComesHereInsteadOfBeingForgotten)
{
    struct Case {
        const char* name;
        bool downloadQueued;
    };
    const Case cases[] = {
        {"kept as a conflict copy before", false},
        {"download queued behind the upload", true},
    };
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("f%1.dat").arg(++number);
        const QString relative = QLatin1Char('\\') + name;
        const QString servicePath = QLatin1Char('/') + name;
        AddLocal(relative, "written here", 1000);
        ASSERT_TRUE(service_.State().SeedFile(UserId, servicePath, "written there, longer", 2000));
        if (c.downloadQueued) {
            PeltaRecVfsSyncFile record;
            record.kind = XFSFile;
            record.path = relative;
            ASSERT_TRUE(engine_->Db().RecGet(record));
            ASSERT_TRUE(engine_->Db().AddSyncRequest(record, XSYNCFileGet, false));
        }
        // Its removal never reaches the engine (lost in a restart, say).
        Remove(relative);
        DriveWithRetries();

        EXPECT_EQ(ServiceContent(servicePath), "written there, longer");
        EXPECT_EQ(ReadFileBytes(Local(relative)), "written there, longer");
        EXPECT_EQ(FileRecord(relative), (ServiceVersion(servicePath) + QStringLiteral("|2000|21")).toStdString());
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

}  // namespace
