// The programs tessaron and tessaron-bind as a user starts them: one agent
// per data folder, the updater's start, stop signals, an unusable data
// folder, and a binding without the wizard against the fake service.

#include "fakeservice/FakeService.h"
#include "fakeservice/TestAccount.h"
#include "shell/settings/DebugFile.h"
#include "tests/support/FileContents.h"
#include "tests/support/PatternData.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

// One started program with what it wrote to standard error so far.
class Program {
public:
    // Separate channels keep standard error apart from standard output, so Says and Errors see
    // only standard error. The start's outcome is not checked here; a failed start shows up later
    // as a failed Says or Ends.
    Program(const QString& name, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(TESSARON_PROGRAM_DIR "/") + name, arguments);
        process_.waitForStarted(10000);
    }

    // A program still running when its object goes, after a failed assertion for instance, is
    // killed. It then cannot hold on to the data folder in later tests.
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Waits until standard error holds the text.
    bool Says(const QString& text, std::chrono::milliseconds timeout = 60s)
    {
        // Each poll waits up to 20 ms for output and appends everything read so far to errors_. It
        // then searches the whole collected text, so a line split across two reads still matches.
        return WaitUntil(
            [this, &text] {
                process_.waitForReadyRead(20);
                errors_ += QString::fromUtf8(process_.readAllStandardError());
                return errors_.contains(text);
            },
            timeout);
    }

    bool Ends(std::chrono::milliseconds timeout = 60s)
    {
        // Whatever standard error still holds is read after the wait, so Errors includes the last
        // messages even when Says was never called.
        const bool ended = process_.waitForFinished(static_cast<int>(timeout.count()));
        errors_ += QString::fromUtf8(process_.readAllStandardError());
        return ended;
    }

    // Sends a POSIX signal to the child's process id. Whether it arrived is left to the caller's
    // Ends or Says.
    void Signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    bool Running() const { return process_.state() == QProcess::Running; }
    int ExitCode() const { return process_.exitCode(); }
    bool Crashed() const { return process_.exitStatus() == QProcess::CrashExit; }
    const QString& Errors() const { return errors_; }
    QString Output() { return QString::fromUtf8(process_.readAllStandardOutput()); }

private:
    QProcess process_;
    QString errors_;
};

}  // namespace

class ProgramTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder. HOME and the XDG folders point into it, so
    // autostart entries and icons land there. The data folder is not made here; the program has to
    // make it. The offscreen platform lets the GUI program run without a display.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("home"))));
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("TESSARON_HOME"), dir_.filePath(QStringLiteral("data")));
        environment_.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("share")));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    std::unique_ptr<Program> Start(const QStringList& arguments = {})
    {
        return std::make_unique<Program>(QStringLiteral("tessaron"), arguments, environment_);
    }

    QString DataPath(const QString& name) const { return dir_.filePath(QStringLiteral("data/") + name); }

    QTemporaryDir dir_;
    QProcessEnvironment environment_;
};

TEST_F(ProgramTest, SecondStartEndsAtOnceAndTheFirstKeepsRunning)
{
    auto first = Start();
    // Waiting for the login step makes sure the first agent has claimed the data folder before the
    // second start.
    ASSERT_TRUE(first->Says(QStringLiteral("GotoStep::XGOLogin"))) << first->Errors().toStdString();

    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("/home")}}) {
        auto second = Start(arguments);
        // With and without the /home argument, the second start ends at once with code 0 and says
        // the agent runs already.
        ASSERT_TRUE(second->Ends());
        EXPECT_EQ(second->ExitCode(), 0);
        EXPECT_TRUE(second->Errors().contains(QStringLiteral("runs already"))) << second->Errors().toStdString();
    }
    EXPECT_TRUE(first->Running());

    // SIGINT ends the agent normally with code 0, not as a crash.
    first->Signal(SIGINT);
    ASSERT_TRUE(first->Ends(10s));
    EXPECT_FALSE(first->Crashed());
    EXPECT_EQ(first->ExitCode(), 0);
}

TEST_F(ProgramTest, AnAutostartEntryThatStartsAnotherProgramStartsTheAgentAfterTheNextStart)
{
    const QString entry = dir_.filePath(QStringLiteral("config/autostart/tessaron.desktop"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).absolutePath()));
    // The entry starts tessaron-bind and names a folder icon. After one agent start it must name
    // tessaron instead, without that icon line.
    ASSERT_TRUE(WriteFileBytes(entry, "[Desktop Entry]\nType=Application\nName=Tessaron\n"
                                      "Exec=\"" TESSARON_PROGRAM_DIR "/tessaron-bind\"\nIcon=folder\n"));
    auto agent = Start();
    ASSERT_TRUE(agent->Says(QStringLiteral("GotoStep::XGOLogin"))) << agent->Errors().toStdString();
    agent->Signal(SIGINT);
    ASSERT_TRUE(agent->Ends(10s));
    const QByteArray text = ReadFileBytes(entry);
    EXPECT_TRUE(text.contains("\nExec=\"" TESSARON_PROGRAM_DIR "/tessaron\"\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("Icon=folder")) << text.toStdString();
}

TEST_F(ProgramTest, UpdaterStartWaitsForTheRunningAgentAndThenHoldsTheLock)
{
    auto old = Start();
    ASSERT_TRUE(old->Says(QStringLiteral("GotoStep::XGOLogin")));
    auto updated = Start({QStringLiteral("/update")});
    ASSERT_TRUE(updated->Running());
    // While the old agent runs, the /update start keeps waiting and has not logged "From Create
    // Success".
    EXPECT_FALSE(updated->Errors().contains(QStringLiteral("From Create Success")));

    old->Signal(SIGTERM);
    ASSERT_TRUE(old->Ends(10s));
    ASSERT_TRUE(updated->Says(QStringLiteral("GotoStep::XGOLogin"))) << updated->Errors().toStdString();

    // Once the updated agent holds the data folder, a later plain start is refused like any second
    // start.
    auto later = Start();
    ASSERT_TRUE(later->Ends());
    EXPECT_TRUE(later->Errors().contains(QStringLiteral("runs already")));

    updated->Signal(SIGTERM);
    ASSERT_TRUE(updated->Ends(10s));
    EXPECT_EQ(updated->ExitCode(), 0);
}

TEST_F(ProgramTest, DataFolderThatCannotBeMadeEndsTheStartWithAMessage)
{
    ASSERT_TRUE(WriteFileBytes(dir_.filePath(QStringLiteral("file")), "x"));
    // The data folder lies under a regular file, so it cannot be made. The start ends with code 1
    // and says so.
    environment_.insert(QStringLiteral("TESSARON_HOME"), dir_.filePath(QStringLiteral("file/data")));
    auto agent = Start();
    ASSERT_TRUE(agent->Ends());
    EXPECT_EQ(agent->ExitCode(), 1);
    EXPECT_TRUE(agent->Errors().contains(QStringLiteral("cannot be made or written"))) << agent->Errors().toStdString();
}

TEST_F(ProgramTest, UnreadableRegistryIsLeftAsItIs)
{
    // registry.json is a folder. The agent still reaches the login step and ends with 0, and the
    // folder is left in place.
    ASSERT_TRUE(QDir().mkpath(DataPath(QStringLiteral("registry.json"))));
    auto agent = Start();
    ASSERT_TRUE(agent->Says(QStringLiteral("GotoStep::XGOLogin"))) << agent->Errors().toStdString();
    agent->Signal(SIGTERM);
    ASSERT_TRUE(agent->Ends(10s));
    EXPECT_EQ(agent->ExitCode(), 0);
    EXPECT_TRUE(QFileInfo(DataPath(QStringLiteral("registry.json"))).isDir());
}

TEST_F(ProgramTest, BoundWithoutTheWizardTheAgentSyncsAndStopsQuicklyWhateverTheServiceHolds)
{
    FakeService service;
    ASSERT_TRUE(service.IsRunning());
    ASSERT_TRUE(service.State().AddAccount(TestAccount::Spec()));
    ASSERT_TRUE(QDir().mkpath(DataPath(QString())));
    // The debug file in the data folder lists the fake service's addresses, one per line. Both
    // programs read their endpoints from it.
    ASSERT_TRUE(WriteFileBytes(
        DataPath(DebugFile::FileName),
        QStringList{QString::fromStdString(service.BaseUrl()), QStringLiteral("-"),
                    QString::fromStdString(service.UploadUrl()), QString::fromStdString(service.PushUrl()),
                    QStringLiteral("DEV"),
                    QStringLiteral("account_server=") + QString::fromStdString(service.AccountUrl()),
                    QStringLiteral("signed_api=") + QString::fromStdString(service.ApiUrl())}
                .join(u'\n')
            .toUtf8()));
    const QString syncFolder = dir_.filePath(QStringLiteral("home/demo"));

    Program bind(QStringLiteral("tessaron-bind"),
                 {QStringLiteral("--login"), TestAccount::Login, QStringLiteral("--password"), TestAccount::Password,
                  QStringLiteral("--sync-folder"), syncFolder},
                 environment_);
    // Binding may take up to 120 s. It must end with 0, leave exactly one agent registered for the
    // user and create the sync folder.
    ASSERT_TRUE(bind.Ends(120s));
    ASSERT_EQ(bind.ExitCode(), 0) << bind.Errors().toStdString();
    ASSERT_EQ(service.State().Agents(TestAccount::UserId).size(), 1u);
    EXPECT_TRUE(QFileInfo(syncFolder).isDir());
    // The binding program turned autostart on: the entry starts the agent,
    // with the program's icon.
    const QByteArray autostart = ReadFileBytes(dir_.filePath(QStringLiteral("config/autostart/tessaron.desktop")));
    EXPECT_TRUE(autostart.contains("\nExec=\"" TESSARON_PROGRAM_DIR "/tessaron\"\n")) << autostart.toStdString();
    EXPECT_FALSE(autostart.contains("Icon=folder")) << autostart.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir_.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/tessaron.svg"))));

    // The agent signs in with what was stored, verifies the agent, makes its
    // first full sync and marks itself running: a file dropped into the
    // folder reaches the service.
    auto agent = Start();
    ASSERT_TRUE(agent->Says(QStringLiteral("PeltaSyncThread Start"))) << agent->Errors().toStdString();
    // This file exists while the agent runs and is gone after a clean stop, as checked after
    // SIGINT below.
    ASSERT_TRUE(QFileInfo::exists(DataPath(QStringLiteral(".ShellCache/.tessaron"))));
    ASSERT_TRUE(WriteFileBytes(syncFolder + QStringLiteral("/dropped.txt"), "dropped into the folder"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::optional<FakeItem> item = service.State().LiveFile(TestAccount::UserId, QStringLiteral("/dropped.txt"));
            return item && item->content.Bytes() == "dropped into the folder";
        },
        60s))
        << agent->Errors().toStdString();
    agent->Signal(SIGINT);
    ASSERT_TRUE(agent->Ends(20s));
    EXPECT_FALSE(agent->Crashed());
    EXPECT_EQ(agent->ExitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(DataPath(QStringLiteral(".ShellCache/.tessaron"))));

    // Started again while the service holds an upload and the push channel's
    // long poll: every thread is told, woken and joined within 3 s; the
    // process itself then ends (slower under the sanitizers).
    service.Push().SetHoldTime(20s);
    // The push channel holds each check for 20 s and every upload is delayed 20 s, so both are in
    // flight when SIGTERM arrives. uploadsBefore lets the wait below see a new upload rather than
    // one from the first run.
    service.Faults().SetAlways("postFile2", Fault::Delay(20000ms));
    const std::size_t uploadsBefore = service.CallCount("postFile2");
    agent = Start();
    ASSERT_TRUE(agent->Says(QStringLiteral("PeltaSyncThread Start"))) << agent->Errors().toStdString();
    // 300 * 1024 = 307200 bytes of pattern data, enough to trigger the delayed upload call.
    ASSERT_TRUE(WriteFileBytes(syncFolder + QStringLiteral("/held.bin"), PatternData(300 * 1024)));
    ASSERT_TRUE(WaitUntil([&] { return service.CallCount("postFile2") > uploadsBefore; }, 60s))
        << agent->Errors().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return service.Push().HeldChecks() >= 1; }, 60s));
    QElapsedTimer stopping;
    stopping.start();
    agent->Signal(SIGTERM);
    ASSERT_TRUE(agent->Says(QStringLiteral("every thread has ended"), 10s)) << agent->Errors().toStdString();
    // The 3000 ms are counted from sending SIGTERM to the log line, not to the process's end,
    // which Ends waits for separately.
    EXPECT_LT(stopping.elapsed(), 3000) << agent->Errors().toStdString();
    ASSERT_TRUE(agent->Ends(10s));
    EXPECT_FALSE(agent->Crashed());
    EXPECT_EQ(agent->ExitCode(), 0);
    EXPECT_TRUE(agent->Errors().contains(QStringLiteral("StopSignals: signal 15")));
}
