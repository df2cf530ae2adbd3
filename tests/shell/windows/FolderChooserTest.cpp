/*
 * Tests FolderChooser with a scripted prompter and a browser function. The browser records each
 * dialog's title and start folder, then returns the queued choices in order, or an empty string
 * once the queue is empty. The temporary directory holds "data", the chooser's data folder, and
 * "places/a", an ordinary target. Sync-folder selection appends ProgramName to the chosen place.
 * When a choice is refused, the user is told and the browser opens again, so tests queue the
 * refused choices ahead of a good one. Refusal is also called on its own: an empty result means
 * the place is accepted.
 */
#include "shell/windows/FolderChooser.h"
#include "tests/shell/windows/ScriptedPrompter.h"

#include "foundation/Constants.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>
#include <unistd.h>

namespace {

class FolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("data"))));
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("places/a"))));
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // The browser function captures this, so a chooser made here must not outlive the fixture.
    FolderChooser MakeChooser()
    {
        return FolderChooser(prompter_, Path(QStringLiteral("data")),
                             [this](QWidget*, const QString& title, const QString& start) {
                                 titles_ << title;
                                 starts_ << start;
                                 if (choices_.empty())
                                     return QString();
                                 const QString choice = choices_.front();
                                 choices_.pop_front();
                                 return choice;
                             });
    }

    QTemporaryDir dir_;
    ScriptedPrompter prompter_;
    std::deque<QString> choices_;
    QStringList titles_;
    QStringList starts_;
};

TEST_F(FolderChooserTest, TheSyncFolderIsTheChosenPlacePlusTheProgramFolder)
{
    // The result is the chosen path, trailing slash included, followed directly by ProgramName.
    // Choosing a new sync folder asks the user nothing.
    choices_ = {Path(QStringLiteral("places/a/"))};
    FolderChooser chooser = MakeChooser();
    QString out;
    ASSERT_TRUE(chooser.SelectNewSyncFolder(nullptr, QStringLiteral("/start"), out));
    EXPECT_EQ(out, Path(QStringLiteral("places/a/")) + ProgramName);
    EXPECT_EQ(titles_, QStringList{FormatText(Xi18n::Text(XText::_ML0701), {Xi18n::Text(XText::_APPName)})});
    EXPECT_EQ(starts_, QStringList{QStringLiteral("/start")});
    EXPECT_TRUE(prompter_.asked.isEmpty());
}

TEST_F(FolderChooserTest, CancelReturnsFalseAndKeepsTheStartFolder)
{
    FolderChooser chooser = MakeChooser();
    QString out = QStringLiteral("unchanged");
    // The empty queue makes the browser return an empty string, taken as cancel. out is then set
    // to the start folder rather than left as it was.
    EXPECT_FALSE(chooser.SelectSyncFolder(nullptr, QStringLiteral("/start"), QString(), out));
    EXPECT_EQ(out, QStringLiteral("/start"));
}

TEST_F(FolderChooserTest, TheInstallationFolderIsRefusedAndTheBrowserOpensAgain)
{
    // The third argument is the install folder. Choosing "places" would make the sync folder the
    // install folder itself, so the chooser tells _ML0705 and opens the browser a second time.
    const QString install = Path(QStringLiteral("places/") + ProgramName);
    ASSERT_TRUE(QDir().mkpath(install));
    choices_ = {Path(QStringLiteral("places")), Path(QStringLiteral("places/a"))};
    FolderChooser chooser = MakeChooser();
    QString out;
    ASSERT_TRUE(chooser.SelectSyncFolder(nullptr, QString(), install, out));
    EXPECT_EQ(prompter_.told, QStringList{Xi18n::Text(XText::_ML0705)});
    EXPECT_EQ(titles_.size(), 2);
    EXPECT_EQ(out, Path(QStringLiteral("places/a/")) + ProgramName);
}

TEST_F(FolderChooserTest, AnExistingSyncFolderIsTakenOnlyAfterYes)
{
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("places/a/")) + ProgramName));
    // places/a/ProgramName already exists, so each pick asks _ML0703. The first "no" reopens the
    // browser and the second answer, "yes", accepts the place.
    choices_ = {Path(QStringLiteral("places/a")), Path(QStringLiteral("places/a"))};
    prompter_.answers = {false, true};
    FolderChooser chooser = MakeChooser();
    QString out;
    ASSERT_TRUE(chooser.SelectSyncFolder(nullptr, QString(), QString(), out));
    EXPECT_EQ(prompter_.asked.size(), 2);
    EXPECT_EQ(prompter_.asked.front(), FormatText(Xi18n::Text(XText::_ML0703), {Xi18n::Text(XText::_APPName)}));
    EXPECT_EQ(titles_.size(), 2);
    EXPECT_EQ(out, Path(QStringLiteral("places/a/")) + ProgramName);
}

TEST_F(FolderChooserTest, PlacesThatCannotHoldTheSyncFolderAreRefusedWithAMessage)
{
    // Each refused choice shows a message and the browser again; the last
    // choice is a good one.
    choices_ = {Path(QStringLiteral("data")),            // the data folder
                Path(QStringLiteral("data/inner")),      // a folder inside it
                QStringLiteral("/"),                     // the root folder
                Path(QStringLiteral("unplugged/disk")),  // a place that is gone
                Path(QStringLiteral("places/a"))};
    // Expected: the data folder and a folder inside it both get _ML0705, while the root and a
    // place that does not exist get _MkdirFail. No ProgramName folder is left inside data.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("data/inner"))));
    FolderChooser chooser = MakeChooser();
    QString out;
    ASSERT_TRUE(chooser.SelectSyncFolder(nullptr, QString(), QString(), out));
    // Each refusal is shown in the program's resource texts.
    const QString programFolder = Xi18n::Text(XText::_ML0705);
    const QString cannotMake = Xi18n::Text(XText::_MkdirFail);
    EXPECT_EQ(prompter_.told, (QStringList{programFolder, programFolder, cannotMake, cannotMake}))
        << prompter_.told.join(u'\n').toStdString();
    EXPECT_EQ(out, Path(QStringLiteral("places/a/")) + ProgramName);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("data/")) + ProgramName));
}

TEST_F(FolderChooserTest, AFolderThatHoldsTheDataFolderIsRefused)
{
    const QString data = Path(QStringLiteral("places/a/")) + ProgramName + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(data));
    // Refusal takes the target, the install folder and the data folder. A target that contains the
    // data folder is refused, while the same target with the data folder elsewhere is accepted.
    EXPECT_FALSE(FolderChooser::Refusal(Path(QStringLiteral("places/a/")) + ProgramName, QString(), data).isEmpty());
    EXPECT_TRUE(FolderChooser::Refusal(Path(QStringLiteral("places/a/")) + ProgramName, QString(),
                                       Path(QStringLiteral("data")))
                    .isEmpty());
}

// Refused for every user, the superuser included: the process file system
// takes no new folder and no new file, whatever its mode bits say.
TEST_F(FolderChooserTest, AFolderThatCannotBeWrittenIsRefused)
{
    const QString data = Path(QStringLiteral("data"));
    const QString refusal = Xi18n::Text(XText::_MkdirFail);
    EXPECT_EQ(FolderChooser::Refusal(QStringLiteral("/proc/") + ProgramName, QString(), data), refusal);
    EXPECT_EQ(FolderChooser::Refusal(QStringLiteral("/proc/sys"), QString(), data), refusal);
    // Probing /proc creates nothing: ProgramName still does not exist there afterwards.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + ProgramName));

    // A folder the user may not write into (the superuser may, and is not
    // refused).
    const QString locked = Path(QStringLiteral("places/locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // With owner write removed, the result depends on the effective user: the refusal is empty
    // only when running as the superuser. Write permission is put back afterwards so the temporary
    // directory can be removed.
    EXPECT_EQ(FolderChooser::Refusal(locked + u'/' + ProgramName, QString(), data).isEmpty(), ::geteuid() == 0);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A writable place is accepted and the probe leaves nothing behind.
    EXPECT_TRUE(FolderChooser::Refusal(Path(QStringLiteral("places/a/")) + ProgramName, QString(), data).isEmpty());
    // Both a target that does not exist yet and one that does are accepted. Afterwards places/a
    // holds no entries at all, hidden ones included, so the probe removes whatever it made.
    EXPECT_TRUE(FolderChooser::Refusal(Path(QStringLiteral("places/a")), QString(), data).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("places/a/")) + ProgramName));
    EXPECT_EQ(QDir(Path(QStringLiteral("places/a"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(FolderChooserTest, AnExistingFolderIsReturnedAsItIsAndRemembered)
{
    choices_ = {Path(QStringLiteral("places/a"))};
    FolderChooser chooser = MakeChooser();
    QString out;
    // In ExistingFolderMode the choice comes back as it is, without ProgramName, under the _ML0702
    // title. InitialSelection keeps the start folder.
    ASSERT_TRUE(chooser.SelectFolder(nullptr, Path(QStringLiteral("places")), out, FolderChooser::ExistingFolderMode));
    EXPECT_EQ(out, Path(QStringLiteral("places/a")));
    EXPECT_EQ(titles_, QStringList{Xi18n::Text(XText::_ML0702)});
    EXPECT_EQ(chooser.InitialSelection(), Path(QStringLiteral("places")));
}

TEST_F(FolderChooserTest, AnExistingFolderOutsideTheStartFolderIsRefusedAndTheBrowserOpensAgain)
{
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("places/a"))));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("elsewhere"))));
    // The second choice begins with the start folder's path but leads out of it through "..", and
    // it is refused just like the plain outside path. Every reopened browser starts from the same
    // start folder, and two refusals are told before places/a is taken.
    choices_ = {Path(QStringLiteral("elsewhere")), Path(QStringLiteral("places")) + QStringLiteral("/../elsewhere"),
                Path(QStringLiteral("places/a"))};
    FolderChooser chooser = MakeChooser();
    QString out;
    ASSERT_TRUE(chooser.SelectFolder(nullptr, Path(QStringLiteral("places")), out, FolderChooser::ExistingFolderMode));
    EXPECT_EQ(out, Path(QStringLiteral("places/a")));
    EXPECT_EQ(starts_, QStringList(3, Path(QStringLiteral("places"))));
    EXPECT_EQ(prompter_.told.size(), 2);
}

}  // namespace
