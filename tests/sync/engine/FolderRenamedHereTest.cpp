// A folder made here and filled at once, then renamed here before its
// files' changes reached the service: every file ends recorded and on the
// service under the folder's new name, with its last content, whatever
// became of the rows queued under the old name.

#include "tests/sync/EngineServiceFixture.h"

#include "foundation/Constants.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <string>

namespace {

// Where the local-changes thread stands when the rename is taken in.
enum class Before {
    NothingRan,        // the folder and its files are recorded, no row ran yet
    FolderAddLanded,   // the folder's add reached the service, then the folder was gone here
    NothingRecorded,   // the monitor's reports of the old name were never taken in
    EditNotSent,       // everything is on the service, an edit of one file is still queued
    EditRunsBeforeTakenIn,  // the same edit's upload runs while the monitor has seen the rename, not the engine
    EditRegisteredBeforeTakenIn,  // the same, with the edit registered on the service before the rename
    FolderAddRetried,  // the folder's add failed and waits for its retry, so the old name's move goes first
    FolderAddBeforeRefusedMove,  // the same add lands first, and the new name is made there before the move
};

struct Case {
    const char* name;
    Before before;
};

QString ServicePath(const QString& relative)
{
    return QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

class FolderRenamedHereTest : public EngineServiceFixture {
protected:
    // The folder with its files, taken in as the case says.
    void MakeFilledFolder(const Case& c, const QString& folder, const QStringList& files)
    {
        MakeFolder(folder);
        if (c.before != Before::NothingRecorded)
            engine_->FileAdd(folder, 1, false, false);
        if (c.before == Before::FolderAddRetried || c.before == Before::FolderAddBeforeRefusedMove) {
            // Registered, but not committed: the service has no folder yet.
            service_.Faults().SetNext("commitSyncJournal", Fault::Http500());
            Drive(1);
        }
        for (const QString& file : files) {
            if (c.before == Before::NothingRecorded)
                MakeFile(folder + file, Content(c, file, false), 1000);
            else
                AddLocal(folder + file, Content(c, file, false), 1000);
        }
        if (c.before == Before::FolderAddLanded)
            Drive(1);
        if (EditsOne(c)) {
            DriveWithRetries();
            ModifyLocal(folder + files.front(), Content(c, files.front(), true), 2000);
        }
        if (c.before == Before::EditRegisteredBeforeTakenIn) {
            PeltaRecSyncRequest edit = LoadRow(int(Number(QStringLiteral("select rowid from sync_request where path='") +
                                                          folder + files.front() +
                                                          QStringLiteral("' and commit_time is null"))));
            RequestSteps::Tally tally;
            ASSERT_TRUE(steps_->Handle(edit, tally));
        }
    }

    static bool EditsOne(const Case& c)
    {
        return c.before == Before::EditNotSent || c.before == Before::EditRunsBeforeTakenIn ||
               c.before == Before::EditRegisteredBeforeTakenIn;
    }
    static bool EditRunsBeforeTakenIn(const Case& c)
    {
        return c.before == Before::EditRunsBeforeTakenIn || c.before == Before::EditRegisteredBeforeTakenIn;
    }

    static QByteArray Content(const Case& c, const QString& file, bool edited)
    {
        return (QString::fromUtf8(c.name) + file + (edited ? QStringLiteral(" edited") : QString())).toUtf8();
    }
};

TEST_F(FolderRenamedHereTest, TheFilesEndRecordedAndOnTheServiceUnderTheNewName)
{
    const Case cases[] = {
        {"nothing ran yet", Before::NothingRan},
        {"the folder's add landed, then the folder was gone", Before::FolderAddLanded},
        {"nothing recorded under the old name", Before::NothingRecorded},
        {"an edit inside not sent yet", Before::EditNotSent},
        {"an edit inside runs before the rename is taken in", Before::EditRunsBeforeTakenIn},
        {"an edit inside registered, then sent before the rename is taken in", Before::EditRegisteredBeforeTakenIn},
        {"the folder's add retried after the rename", Before::FolderAddRetried},
        {"the folder's add lands before the move, which finds the new name taken",
         Before::FolderAddBeforeRefusedMove},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const QString oldName = QStringLiteral("\\Old") + QString::number(number);
        const QString newName = QStringLiteral("\\A") + QString::number(number);
        const QStringList files = {QStringLiteral("\\a.txt"), QStringLiteral("\\notes.md")};

        MakeFilledFolder(c, oldName, files);
        Move(oldName, newName);
        if (c.before == Before::FolderAddLanded) {
            // What the worker does when an add lands for an item gone here:
            // the old name's records go, with a deletion.
            ASSERT_TRUE(ServiceItem(ServicePath(oldName)));
            engine_->FileRemove(oldName);
        }
        if (c.before == Before::FolderAddRetried || c.before == Before::FolderAddBeforeRefusedMove)
            ASSERT_FALSE(ServiceItem(ServicePath(oldName)));
        if (EditRunsBeforeTakenIn(c)) {
            // The edit's row waits for the rename: ended now, it would be
            // gone before the rename carries the folder's open uploads to the
            // new name, while the record moved there holds the edit's facts.
            flight_.Moves().Seen(oldName, newName);
            Drive();
            EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where path='") + oldName +
                             files.front() + QStringLiteral("' and commit_time is null and status<10")),
                      1)
                << Joined(RowStates());
        }
        EXPECT_TRUE(engine_->FileRename(oldName, newName));
        flight_.Moves().TakenIn(oldName, newName);
        if (c.before == Before::FolderAddBeforeRefusedMove) {
            // A file's upload under the new name makes its folder there at
            // once; then the old name's add is taken while the move is open.
            ASSERT_TRUE(engine_->SyncObjectNow(newName, XSYNCFolderAdd));
            const int add = int(Number(QStringLiteral("select rowid from sync_request where action=") +
                                       QString::number(XSYNCFolderAdd) + QStringLiteral(" and path='") + oldName +
                                       QStringLiteral("' and commit_time is null")));
            Run(QStringLiteral("update sync_request set err_count=0 where rowid=") + QString::number(add));
            PeltaRecSyncRequest row = LoadRow(add);
            RequestSteps::Tally tally;
            steps_->Drive(row, tally);
            ASSERT_TRUE(ServiceItem(ServicePath(oldName)));
        }
        DriveWithRetries();

        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            const bool edited = EditsOne(c) && file == files.front();
            EXPECT_EQ(ServiceContent(ServicePath(newName + file)).toStdString(), Content(c, file, edited).toStdString());
            const std::string record = FileRecord(newName + file);
            EXPECT_FALSE(record.empty() || record.front() == '|') << "record: " << record;
            EXPECT_EQ(FileRecord(oldName + file), "");
        }
        EXPECT_FALSE(ServiceItem(ServicePath(oldName)));
        EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where commit_time is null and status<10")),
                  0);
    }
}

// A folder the service has, renamed here, and a new folder made here at
// once under its old name, while the rename's first try failed: the new
// folder's rows must not land in the service's old folder, which the rename
// then takes along to the new name. Each side ends with the renamed folder's
// content under the new name and the new folder's under the old one.
TEST_F(FolderRenamedHereTest, ANewFolderUnderTheOldNameStaysApartFromTheRenamedOne)
{
    struct NewFolderCase {
        const char* name;
        const char* inside;  // a folder below the new one that holds its file, or ""
    };
    const NewFolderCase cases[] = {
        {"a file in it", ""},
        {"a file in a folder of its own", "\\Sub"},
    };
    int number = 0;
    for (const NewFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const QString oldName = QStringLiteral("\\Old") + QString::number(number);
        const QString newName = QStringLiteral("\\A") + QString::number(number);
        const QString inside = QString::fromLatin1(c.inside);
        const QString file = oldName + inside + QStringLiteral("\\a.txt");
        MakeFolder(oldName);
        engine_->FileAdd(oldName, 1, false, false);
        AddLocal(oldName + QStringLiteral("\\kept.txt"), "kept", 1000);
        DriveWithRetries();
        ASSERT_EQ(ServiceContent(ServicePath(oldName + QStringLiteral("\\kept.txt"))), "kept");

        Move(oldName, newName);
        ASSERT_TRUE(engine_->FileRename(oldName, newName));
        service_.Faults().SetNext("setSyncJournal", Fault::Http500());
        Drive(1);
        ASSERT_TRUE(ServiceItem(ServicePath(oldName))) << "the rename's first try failed";
        MakeFolder(oldName);
        engine_->FileAdd(oldName, 1, false, false);
        if (!inside.isEmpty()) {
            MakeFolder(oldName + inside);
            engine_->FileAdd(oldName + inside, 1, false, false);
        }
        AddLocal(file, "new", 2000);
        Drive();
        DriveWithRetries();

        EXPECT_EQ(ServiceContent(ServicePath(newName + QStringLiteral("\\kept.txt"))), "kept");
        EXPECT_EQ(ServiceContent(ServicePath(file)), "new");
        EXPECT_FALSE(ServiceItem(ServicePath(newName + inside + QStringLiteral("\\a.txt"))));
        EXPECT_FALSE(ServiceItem(ServicePath(oldName + QStringLiteral("\\kept.txt"))));
        EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where commit_time is null and status<10")),
                  0)
            << Joined(RowStates());
    }
}

// A file deleted here, then its folder renamed here while the deletion's
// first turn was put off (the rename was seen, not yet taken in): the
// deletion names the file where the service has it until the folder's move
// is done there, so it goes first. Sent after a move whose answer was lost,
// it would find nothing under the old name and end, and the file would stay
// on the service under the new name.
TEST_F(FolderRenamedHereTest, AFileDeletedBeforeTheRenameGoesFromTheService)
{
    MakeFolder(QStringLiteral("\\Old"));
    engine_->FileAdd(QStringLiteral("\\Old"), 1, false, false);
    AddLocal(QStringLiteral("\\Old\\gone.txt"), "gone", 1000);
    AddLocal(QStringLiteral("\\Old\\kept.txt"), "kept", 1000);
    DriveWithRetries();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/Old/gone.txt")));

    Remove(QStringLiteral("\\Old\\gone.txt"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\Old\\gone.txt")));
    Move(QStringLiteral("\\Old"), QStringLiteral("\\A"));
    flight_.Moves().Seen(QStringLiteral("\\Old"), QStringLiteral("\\A"));
    Drive();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/Old/gone.txt"))) << "the deletion waits for the rename to be taken in";
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Old"), QStringLiteral("\\A")));
    flight_.Moves().TakenIn(QStringLiteral("\\Old"), QStringLiteral("\\A"));
    // The folder's move is new, the deletion's retry not due yet; the move's
    // commit, if it goes now, is carried out and its answer lost, so the
    // rows below do not learn of it before the deletion's next turn.
    service_.Faults().SetNext("commitSyncJournal", Fault::DropBeforeReply());
    Drive();
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/A/gone.txt")));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Old")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/A/kept.txt")), "kept");
    EXPECT_EQ(FileRecord(QStringLiteral("\\A\\gone.txt")), "");
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

}  // namespace
