/*
 * Tests UpdateChecker, which starts the version check for a control form and acts on what it
 * reports: it asks or tells the user through the prompter and may start an updater or installer.
 * SetUp points the checker at the local UpdateServer. It also gives the checker a starter that
 * launches nothing; the starter records the program, the space-joined arguments and the working
 * folder, then returns startWorks_. The fixture's prompter_ supplies the scripted yes/no answers
 * and lists what was asked and told. Whether the control form is closing is how each test sees
 * that the agent ends.
 */
#include "shell/update/UpdateChecker.h"
#include "tests/shell/update/UpdateServer.h"
#include "tests/shell/windows/WindowFixture.h"

#include "foundation/settings/PeltaReg.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"
#include "tests/support/FileContents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

class UpdateCheckerTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(server_.Ready());
        MakeControl();
        UpdateChecker::Options options;
        options.listUrl = server_.PlainUrl("/checkVer.php?%d");
        options.caFile = server_.CaFile();
        options.starter = [this](const QString& program, const QStringList& arguments, const QString& folder) {
            started_ << QStringList{program, arguments.join(u' '), folder}.join(u'|');
            return startWorks_;
        };
        checker_ = std::make_unique<UpdateChecker>(*control_, prompter_, options);
    }

    void TearDown() override
    {
        // The checker was built from the base fixture's control_ and prompter_, so it is destroyed
        // before the base tears them down.
        checker_.reset();
        WindowFixture::TearDown();
    }

    // A file in the update folder.
    QString Put(const QString& name, const QByteArray& bytes)
    {
        // Creates the update folder if needed and returns the full path, which tests then expect
        // to see as the started program.
        const QString path = checker_->UpdateFolder() + u'/' + name;
        EXPECT_TRUE(QDir().mkpath(checker_->UpdateFolder()));
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    QString Started(const QString& program, const QString& arguments) const
    {
        // Started programs are expected to run in the install directory taken from the registry.
        return QStringList{program, arguments, control_->Reg().InstallDir()}.join(u'|');
    }

    QString Said(XText text, const QString& version) const
    {
        // The resource text formatted with the app name and the version, the exact string the
        // prompter should receive.
        return FormatText(Xi18n::Text(text), {Xi18n::Text(XText::_APPName), version});
    }

    UpdateServer server_;
    std::unique_ptr<UpdateChecker> checker_;
    QStringList started_;
    bool startWorks_ = true;
};

TEST_F(UpdateCheckerTest, OnlyOneCheckRunsAtATime)
{
    // Holding ReplaceLock while both Starts are made keeps the first check from getting past the
    // lock, so the second Start finds one running and returns false.
    std::unique_lock<std::mutex> replacing(PeltaCheckVersionThread::ReplaceLock());
    server_.Serve("/checkVer.php", "{}");
    ASSERT_TRUE(checker_->Start(true));
    EXPECT_FALSE(checker_->Start(true));
    replacing.unlock();
    ASSERT_TRUE(Pump([&] { return !prompter_.told.isEmpty(); }));
    // An empty list on a check started with true tells the user _ML0307 once, and the list was
    // requested once, so the refused Start sent nothing. Once the first check has ended,
    // Start(false) is accepted again.
    EXPECT_EQ(prompter_.told, QStringList{Xi18n::Text(XText::_ML0307)});
    EXPECT_EQ(server_.Requests("/checkVer.php"), 1);
    ASSERT_TRUE(Pump([&] { return !checker_->Running(); }));
    EXPECT_TRUE(checker_->Start(false));
}

TEST_F(UpdateCheckerTest, TheUpdaterStartsOnlyAfterTheUserAgreed)
{
    const QString updater = Put(QStringLiteral("Updater.exe"), "#!/bin/sh\n");
    prompter_.answers = {false};
    // On a "no" answer nothing is started and the form stays open. The same report with a "yes"
    // starts the updater with /updatedev and the form begins to close.
    checker_->OnReported(QStringLiteral("Tessaron"), QStringLiteral("9.0.0"));
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_EQ(prompter_.asked.front(), Said(XText::_ML0305, QStringLiteral("9.0.0")));
    EXPECT_FALSE(control_->Closing());

    prompter_.answers = {true};
    checker_->OnReported(QStringLiteral("Tessaron"), QStringLiteral("9.0.0"));
    EXPECT_EQ(started_, QStringList{Started(updater, QStringLiteral("/updatedev"))});
    EXPECT_TRUE(control_->Closing());
}

TEST_F(UpdateCheckerTest, TheDevelopmentBuildIsHandedToTheUpdaterWithUpdate)
{
    const QString updater = Put(QStringLiteral("Updater.exe"), "#!/bin/sh\n");
    prompter_.answers = {true};
    // A type with a .DEV suffix and a four-part version is asked with _ML0306, and the updater
    // gets /update instead of /updatedev.
    checker_->OnReported(QStringLiteral("tessaron.DEV"), QStringLiteral("9.0.0.1"));
    EXPECT_EQ(prompter_.asked, QStringList{Said(XText::_ML0306, QStringLiteral("9.0.0.1"))});
    EXPECT_EQ(started_, QStringList{Started(updater, QStringLiteral("/update"))});
    EXPECT_TRUE(control_->Closing());
}

// Missing or failing to start, the updater is reported and the agent ends
// all the same: the user agreed to close it.
TEST_F(UpdateCheckerTest, WithoutAnUpdaterTheUserIsToldAndTheAgentEnds)
{
    prompter_.answers = {true};
    // With no Updater.exe in the folder the starter is never called; the user gets _ML0317, yet
    // the form closes.
    checker_->OnReported(QStringLiteral("Tessaron"), QStringLiteral("9.0.0"));
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_EQ(prompter_.told, QStringList{FormatText(Xi18n::Text(XText::_ML0317), {Xi18n::Text(XText::_APPName)})});
    EXPECT_TRUE(control_->Closing());
}

TEST_F(UpdateCheckerTest, AFullInstallerRunsDetachedAndTheAgentEnds)
{
    // The installer path is the update folder plus a name built from the version, with the .exe
    // ending even on this system.
    const QString installer = checker_->InstallerPath(QStringLiteral("9.1.0"));
    EXPECT_EQ(installer, checker_->UpdateFolder() + QStringLiteral("/tessaron_9.1.0.exe"));
    // The bytes begin with the ELF magic, so the file counts as runnable here. The checker marks
    // it executable and starts it with no arguments.
    Put(QFileInfo(installer).fileName(), "\x7f" "ELF and the rest of a program");
    checker_->OnReported(QStringLiteral("BaseInstall"), QStringLiteral("9.1.0"));
    EXPECT_EQ(prompter_.told, QStringList{Said(XText::_ML0316, QStringLiteral("9.1.0"))});
    EXPECT_EQ(started_, QStringList{Started(installer, QString())});
    EXPECT_TRUE(QFileInfo(installer).isExecutable());
    EXPECT_TRUE(control_->Closing());
}

// An installer this system cannot run (one for another system, or none at
// all) is told as such: no reinstall is promised and the agent goes on.
TEST_F(UpdateCheckerTest, AnInstallerThatCannotRunHereIsToldWithoutPromisingAReinstall)
{
    const struct {
        const char* name;
        QByteArray bytes;  // empty: no file
    } cases[] = {{"another system's program", "MZ\x90\x00 a program for another system"}, {"no file", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter_.told.clear();
        QFile::remove(checker_->InstallerPath(QStringLiteral("9.2.0")));
        if (!c.bytes.isEmpty())
            Put(QStringLiteral("tessaron_9.2.0.exe"), c.bytes);
        // The lower-case type is still taken as the installer report, so the type is matched
        // without regard to case.
        checker_->OnReported(QStringLiteral("baseinstall"), QStringLiteral("9.2.0"));
        EXPECT_EQ(prompter_.told, QStringList{Said(XText::_ML0320, QStringLiteral("9.2.0"))});
        EXPECT_TRUE(started_.isEmpty());
        EXPECT_FALSE(control_->Closing());
    }
}

TEST_F(UpdateCheckerTest, TheListComesFromTheDebugFilesUpdateServer)
{
    // An empty update server gives the built-in CheckVersionUrl. A given base URL is kept as the
    // prefix, and checkVer.php?%d is the tail.
    EXPECT_EQ(UpdateChecker::ListUrl(QString()), CheckVersionUrl);
    const QString url = UpdateChecker::ListUrl(QStringLiteral("http://127.0.0.1:9000/"));
    EXPECT_TRUE(url.startsWith(QStringLiteral("http://127.0.0.1:9000/"))) << url.toStdString();
    EXPECT_TRUE(url.endsWith(QStringLiteral("checkVer.php?%d"))) << url.toStdString();
}

}  // namespace
