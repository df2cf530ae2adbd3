// The step machine against the fake service: the stored login, its results
// and back-off, the agent check and the start of the engine.

#include "tests/shell/ControlFixture.h"
#include "tests/support/WaitUntil.h"

#include "shell/settings/DebugFile.h"

#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A shorthand for the translated text of a message name.
QString Text(XText name)
{
    return Xi18n::Text(name);
}

}  // namespace

class TFrmControlStepsTest : public ControlFixture {};

TEST_F(TFrmControlStepsTest, BoundComputerSignsInVerifiesTheAgentAndStartsTheEngine)
{
    BindAndRestart();
    StartToMain();

    // With no stored first_sync_time, the single start is a FullSync.
    EXPECT_EQ(engine_->calls, QStringList{QStringLiteral("Start:FullSync")});
    EXPECT_TRUE(QFileInfo::exists(DataPath(QStringLiteral(".ShellCache/.tessaron"))));
    EXPECT_EQ(AppState.load(), XAPPOnline);
    EXPECT_TRUE(control_->Reg().bound);
    // A successful login changes last_login_time from "0".
    EXPECT_NE(control_->Settings().Get(QStringLiteral("last_login_time")), QStringLiteral("0"));
    EXPECT_EQ(view_.quotaCaption, Text(XText::_QuotaUsed) + Text(XText::_Colon) + Text(XText::_Querying));
    EXPECT_GE(service_.CallCount("login2"), 1u);
    EXPECT_EQ(service_.CallCount("getAgentInfo"), 1u);
    EXPECT_EQ(ServerProfile, QStringLiteral("DEV"));
}

TEST_F(TFrmControlStepsTest, FirstCommandFollowsTheStoredSyncState)
{
    // A stored service time stamp: the start-up resync, with the resync item
    // disabled while it runs.
    BindAndRestart();
    // A decimal service time stamp makes the first command AppStart rather than FullSync.
    control_->SetSetting(QStringLiteral("first_sync_time"), QStringLiteral("1700000000.25"));
    StartToMain();
    EXPECT_EQ(engine_->calls, QStringList{QStringLiteral("Start:AppStart")});
    EXPECT_FALSE(view_.resyncEnabled);
    EXPECT_EQ(view_.resyncCaption, Text(XText::_MenuResync_Syncing));
}

TEST_F(TFrmControlStepsTest, UnboundComputerGoesToTheBindingPagesWithoutCallingTheService)
{
    MakeControl();
    control_->GotoStep(XGOSplash);

    // Mode 0 is the binding page an unbound computer opens with. A refused password later leads to
    // mode 10.
    EXPECT_EQ(view_.bindingPages, QList<int>{0});
    EXPECT_FALSE(view_.quotaEnabled);
    EXPECT_EQ(view_.quotaCaption, Text(XText::_ML0303));
    EXPECT_EQ(RequestObject.Message(), Text(XText::_Connecting));
    // Unbound, the splash step contacts the service not at all, and makes no engine.
    EXPECT_TRUE(service_.Calls().empty());
    EXPECT_EQ(engine_->made, 0);
}

TEST_F(TFrmControlStepsTest, DebugModeShowsTheLogWindowAtTheSplashStepWhateverFollows)
{
    struct Case {
        bool debugFile;
        bool windowWorks;
        int shown;
        bool told;  // "init debug dialog fail !!" logged and shown
    };
    // No debug file: no window. Debug file with a working window: shown once, no message. Debug
    // file with a failing window: shown once, and the failure is both logged and shown.
    for (const Case& c : {Case{false, true, 0, false}, Case{true, true, 1, false}, Case{true, false, 1, true}}) {
        // The data folder outlives each case, so the debug file is removed before the case decides
        // whether to write it.
        QFile::remove(DataPath(DebugFile::FileName));
        if (c.debugFile)
            WriteDebugFile({QStringLiteral("#")});
        // A fresh view per case keeps counts and messages from adding up across cases.
        view_ = RecordingView();
        view_.logWindowWorks = c.windowWorks;
        MakeControl();
        TakeLog();
        control_->GotoStep(XGOSplash);  // not bound: the binding pages follow
        EXPECT_EQ(view_.logWindowShown, c.shown);
        EXPECT_EQ(view_.messages.contains(QStringLiteral("init debug dialog fail !!")), c.told);
        EXPECT_EQ(TakeLog().contains(QStringLiteral("init debug dialog fail !!")), c.told);
        EXPECT_EQ(view_.bindingPages, QList<int>{0});
    }
}

TEST_F(TFrmControlStepsTest, TheFirstWindowDoesNotWaitForTheLocalDatabase)
{
    // Preparing "profile.db" takes seconds; the binding pages come first,
    // and the agent check (and so the engine) only after it.
    std::atomic<bool> release{false};
    std::atomic<bool> prepared{false};
    TFrmControl::Options options;
    // The database step blocks until release is set, or up to 10 s, standing in for a slow
    // preparation.
    options.prepareDatabase = [&](PeltaSyncAgentSetting&) {
        WaitUntil([&] { return release.load(); }, 10s);
        prepared = true;
    };
    QElapsedTimer timer;
    timer.start();
    MakeControl(options);
    control_->GotoStep(XGOSplash);
    EXPECT_EQ(view_.bindingPages, QList<int>{0});
    EXPECT_LT(timer.elapsed(), 5000);
    release = true;
    ASSERT_TRUE(Pump([&] { return prepared.load(); }));

    // The second phase, now bound, reuses the same hook with reset flags.
    release = false;
    prepared = false;
    BindAndRestart();
    MakeControl(options);
    control_->GotoStep(XGOSplash);
    // While the preparation is held, neither the engine nor the agent check starts, even after a
    // second of pumping.
    EXPECT_FALSE(Pump([&] { return engine_->running; }, 1s));
    EXPECT_EQ(service_.CallCount("getAgentInfo"), 0u);
    release = true;
    ASSERT_TRUE(Pump([&] { return engine_->running; })) << TakeLog().toStdString();
    EXPECT_TRUE(prepared.load());
}

TEST_F(TFrmControlStepsTest, AnyFailureWhilePreparingTheLocalDatabaseIsSwallowed)
{
    BindAndRestart();
    TFrmControl::Options options;
    // The hook throws, yet the step machine still reaches the main step, and the message of the
    // exception is logged.
    options.prepareDatabase = [](PeltaSyncAgentSetting&) { throw std::runtime_error("disk on fire"); };
    MakeControl(options);
    StartToMain();  // the thread that prepared it goes on with the agent check
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("preparing profile.db failed: disk on fire")));
}

TEST_F(TFrmControlStepsTest, RefusedPasswordShowsTheMessageAndTheLoginPageAMomentLater)
{
    // A wrong stored password is refused. The message names the application, and the login page
    // (mode 10) follows.
    BindAndRestart(QStringLiteral("not-the-password"));
    control_->GotoStep(XGOSplash);

    ASSERT_TRUE(Pump([this] { return !view_.bindingPages.isEmpty(); }));
    EXPECT_EQ(view_.messages, QStringList{FormatText(Text(XText::_ML0319), {Text(XText::_APPName)})});
    EXPECT_EQ(view_.bindingPages, QList<int>{10});
    EXPECT_EQ(engine_->made, 0);
}

TEST_F(TFrmControlStepsTest, UnreachableServiceRetriesWithBackOffAndNeverHoldsTheUserInterface)
{
    BindAndRestart();
    // Every login attempt fails, because the connection is dropped before any reply.
    service_.Faults().SetAlways("invoke_auth", Fault::DropBeforeReply());

    QElapsedTimer clock;
    clock.start();
    control_->GotoStep(XGOSplash);
    EXPECT_LT(clock.elapsed(), 1000);  // the login runs on its own thread

    // Each failure arms the login timer; its tick runs the stored login again.
    // The tick comes at once after each result, while the login thread may
    // still be finishing the login that reported.
    const QList<int> waits{2000, 2000, 2000, 2000, 2000, 4000};
    for (qsizetype i = 0; i < waits.size(); ++i) {
        ASSERT_TRUE(Pump([this] { return control_->LoginTimerActive(); })) << "failure " << i + 1;
        EXPECT_EQ(control_->LoginTimerMs(), waits[i]);
        // The last failure is not ticked, so no seventh login starts before the message is
        // checked.
        if (i + 1 < waits.size())
            control_->TimerLoginTimer();
    }
    EXPECT_EQ(RequestObject.Message(),
              Text(XText::_ConnectFail) + Text(XText::_Comma) + Text(XText::_ConfirmNetwork));
    EXPECT_EQ(engine_->made, 0);
}

TEST_F(TFrmControlStepsTest, AgentCheckRunsOffTheUserInterfaceThread)
{
    BindAndRestart();
    service_.Faults().SetNext("getAgentInfo", Fault::Delay(2000ms));
    control_->GotoStep(XGOSplash);

    // While the service holds its answer, every turn of the event loop is
    // short: the check waits on its own thread.
    qint64 longestTurn = 0;
    // The predicate runs processEvents itself and times each turn. A 2 s delay in the check must
    // never show as a turn of a second or more.
    ASSERT_TRUE(Pump([this, &longestTurn] {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longestTurn = std::max(longestTurn, turn.elapsed());
        return engine_->running;
    }));
    EXPECT_LT(longestTurn, 1000);
    EXPECT_FALSE(control_->AgentCheckPending());
}

TEST_F(TFrmControlStepsTest, AgentCheckOutcomes)
{
    struct Case {
        const char* name;
        std::function<void(TFrmControl&, FakeService&)> arrange;
        XText message;
        bool loginPage;
        bool passwordCleared;
    };
    const Case cases[] = {
        // The service does not know this key: the agent registers itself, and
        // the service's copy then differs from the local one.
        {"another agent key", [](TFrmControl& control, FakeService&) {
             control.SetSetting(QStringLiteral("agent_key"), QStringLiteral("1111"));
         },
         XText::_ML0309, true, true},
        {"another sync folder", [](TFrmControl& control, FakeService&) {
             control.SetSetting(QStringLiteral("sync_folder_md5sum"), QStringLiteral("ffff"));
         },
         XText::_ML0310, false, false},
        {"not registered and refused", [](TFrmControl&, FakeService& service) {
             service.Faults().SetNext("getAgentInfo", Fault::Message(QStringLiteral("user agent not register")));
             service.Faults().SetNext("setAgentInfo", Fault::Message(QStringLiteral("refused")));
         },
         XText::_ML0318, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh engine log and view per case, so running state and messages belong to that case
        // alone.
        engine_ = std::make_shared<EngineLog>();
        view_ = RecordingView();
        BindAndRestart();
        c.arrange(*control_, service_);
        control_->GotoStep(XGOSplash);
        ASSERT_TRUE(Pump([this] { return !view_.messages.isEmpty() && !control_->AgentCheckPending(); }));
        EXPECT_EQ(view_.messages.value(0), Text(c.message));
        // A case either shows the login page or runs the engine, never both.
        EXPECT_EQ(!view_.bindingPages.isEmpty(), c.loginPage);
        EXPECT_EQ(engine_->running, !c.loginPage);
        // Only the unknown agent key clears the stored password.
        EXPECT_EQ(control_->Reg().GetPass().isEmpty(), c.passwordCleared);
        control_.reset();
    }
}

TEST_F(TFrmControlStepsTest, AgentCheckNetworkFailureRetriesTheLoginWithTheBackOffStep)
{
    BindAndRestart();
    // SetNext fails only the first agent check with HTTP 500. It counts as a network failure:
    // back-off step 1, a 2000 ms timer, and no engine.
    service_.Faults().SetNext("getAgentInfo", Fault::Http500());
    control_->GotoStep(XGOSplash);
    ASSERT_TRUE(Pump([this] { return control_->LoginTimerActive(); }));
    EXPECT_EQ(control_->Backoff().Step(), 1);
    EXPECT_EQ(control_->LoginTimerMs(), 2000);
    EXPECT_EQ(RequestObject.Message(), Text(XText::_ConnectFail));
    EXPECT_FALSE(engine_->running);

    control_->TimerLoginTimer();  // the stored login again, then the main step
    ASSERT_TRUE(Pump([this] { return engine_->running; }));
}

TEST_F(TFrmControlStepsTest, ReloginReusesTheRunningEngineAndOnlyWakesIt)
{
    BindAndRestart();
    StartToMain();
    // Relogin sets the relogin flag and arms the login timer at 2000 ms, without stopping the
    // engine.
    control_->Relogin();
    EXPECT_TRUE(control_->Reg().relogin);
    EXPECT_EQ(control_->LoginTimerMs(), 2000);

    control_->TimerLoginTimer();
    ASSERT_TRUE(Pump([this] { return engine_->calls.size() == 2; }));
    // The second start is AppStart on the same engine (made stays 1), and the relogin flag is
    // cleared.
    EXPECT_EQ(engine_->calls, (QStringList{QStringLiteral("Start:FullSync"), QStringLiteral("Start:AppStart")}));
    EXPECT_EQ(engine_->made, 1);
    EXPECT_FALSE(control_->Reg().relogin);
}

TEST_F(TFrmControlStepsTest, WorkersStoppedByAnUnbindingStartAgainAtTheNextMainStep)
{
    BindAndRestart();
    StartToMain();
    // Unbinding stops the engine, returns to the login state and leaves the registry unconfigured.
    control_->UnbindAccount();
    EXPECT_EQ(engine_->calls.last(), QStringLiteral("Stop"));
    EXPECT_EQ(AppState.load(), XAPPLogin);
    EXPECT_FALSE(control_->Reg().IsConfigured());
    ASSERT_TRUE(Pump([this] { return !view_.bindingPages.isEmpty(); }));

    // Bound again (as the wizard would), the main step starts the same engine.
    control_->SaveBinding(TestAccount::Login, TestAccount::Password, QStringLiteral("laptop"));
    control_->ImportRegistrySettings();
    const PeltaSyncAgentSetting& settings = control_->Settings();
    // The service must know the new agent key and folder digest, or the agent check would report a
    // mismatch.
    service_.State().RegisterAgent(UserId, FakeAgent{settings.Get(QStringLiteral("agent_key")), QString(),
                                                     settings.Get(QStringLiteral("sync_folder_md5sum")), QString()});
    control_->GotoStep(XGODoLogin);
    ASSERT_TRUE(Pump([this] { return engine_->running; }));
    // The engine stopped by the unbinding is started again, so made stays 1.
    EXPECT_EQ(engine_->made, 1);
    EXPECT_EQ(engine_->calls.last(), QStringLiteral("Start:FullSync"));
    EXPECT_EQ(AppState.load(), XAPPOnline);
}

TEST_F(TFrmControlStepsTest, DeferredStepRunsOnceAndALaterRequestWhileItWaitsIsIgnored)
{
    MakeControl();
    control_->DeferGotoStep(XGOLogin);
    // A second deferral while one is waiting is ignored, so XGOLogin stays the deferred step.
    control_->DeferGotoStep(XGOMain);
    EXPECT_EQ(control_->DeferredStep(), XGOLogin);
    // The tick runs the deferred step, showing binding page 0, and stops Timer1.
    control_->Timer1Timer();
    EXPECT_EQ(view_.bindingPages, QList<int>{0});
    EXPECT_FALSE(control_->Timer1Active());
    // A further tick finds nothing deferred, so no second page is shown.
    control_->Timer1Timer();
    EXPECT_EQ(view_.bindingPages.size(), 1);
}

TEST_F(TFrmControlStepsTest, ExitStepClosesTheFormAtTheNextTick)
{
    MakeControl();
    // The exit step marks the form as closing and the state as exit at once. Closed and Quit
    // follow only at the next tick.
    control_->GotoStep(XGOExit);
    EXPECT_TRUE(control_->Closing());
    EXPECT_EQ(AppState.load(), XAPPExit);
    EXPECT_FALSE(control_->Closed());
    ASSERT_TRUE(Pump([this] { return control_->Closed(); }));
    EXPECT_EQ(view_.quits, 1);

    // Results that arrive afterwards change nothing.
    control_->OnLoginResult(5, QString());
    EXPECT_EQ(engine_->made, 0);
}
