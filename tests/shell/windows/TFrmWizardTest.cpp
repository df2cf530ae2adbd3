/*
 * Drives the setup wizard through its pages against a fake service: sign-in on a background
 * thread, binding a new or earlier agent, and the progress the binding reports. It also covers
 * refusing empty fields, stopping a hanging sign-in with Escape, closing after a question, the
 * activation path and a failed folder registration. The fixture builds the wizard over a fake
 * control and collects opened URLs in urls_. It destroys the wizard before the base fixture tears
 * down. The prompter's scripted answers and recorded questions stand in for the wizard's dialogs.
 */
#include "shell/windows/TFrmWizard.h"
#include "tests/shell/windows/WindowFixture.h"

#include "client/XApLogin.h"
#include "fakeservice/FakeFaults.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <chrono>

using namespace std::chrono_literals;

namespace {

class TFrmWizardTest : public WindowFixture {
protected:
    // The wizard is built only after MakeFakeControl, since it takes the control, the prompter and
    // the chooser by reference.
    void SetUp() override
    {
        WindowFixture::SetUp();
        MakeFakeControl();
        wizard_ = std::make_unique<TFrmWizard>(*control_, prompter_, *chooser_);
        // URLs are collected instead of opened, so the activation test can check what would have
        // been opened.
        wizard_->SetUrlOpener([this](const QString& url) { urls_ << url; });
    }

    void TearDown() override
    {
        // Reset before the base TearDown, so the wizard is gone before the fixture state it was
        // built over is torn down.
        wizard_.reset();
        WindowFixture::TearDown();
    }

    void Fill(const QString& login, const QString& password, const QString& name)
    {
        wizard_->LoginEdit()->setText(login);
        wizard_->PasswordEdit()->setText(password);
        wizard_->ComputerNameEdit()->setText(name);
    }

    // Pumps events until the wizard shows page; false if Pump gives up first.
    bool WaitForPage(const QString& page) { return Pump([&] { return wizard_->PageName() == page; }); }

    std::unique_ptr<TFrmWizard> wizard_;
};

TEST_F(TFrmWizardTest, ANewComputerSignsInChoosesTheDefaultFolderAndIsBound)
{
    wizard_->ShowWizard(TFrmWizard::ModeNormal);
    ASSERT_EQ(wizard_->PageName(), QStringLiteral("Login"));
    Fill(TestAccount::Login, TestAccount::Password, QStringLiteral("laptop"));

    // Enter in the password field starts the sign-in, as the Next button does.
    PressEnter(wizard_->PasswordEdit());
    EXPECT_TRUE(wizard_->LoginBusy());  // the sign-in runs on its thread, the window goes on
    EXPECT_FALSE(wizard_->NextButton()->isEnabled());
    EXPECT_EQ(wizard_->LoginStatus()->text(), Xi18n::Text(XText::_Connecting));

    // Step1 appears only after the sign-in thread finishes, hence the pumping; the collected log
    // is printed if it never does.
    ASSERT_TRUE(WaitForPage(QStringLiteral("Step1"))) << TakeLog().toStdString();
    EXPECT_FALSE(wizard_->LoginBusy());
    EXPECT_FALSE(wizard_->BackButton()->isVisible());
    EXPECT_TRUE(wizard_->NormalButton()->isChecked());

    // The binding's storage pauses after each statement; the page shows each
    // step as it comes and the window does not wait for the storage.
    QList<int> steps;
    QObject::connect(wizard_->Progress(), &QProgressBar::valueChanged, [&steps](int value) { steps << value; });
    // With each statement pausing 25 ms, storage work done on the click's thread would show in the
    // time measured around the click.
    Lithos::SQLiteStatement::SetPauseDuration(25ms);
    prompter_.answers = {true};  // the default folder exists already: use it
    const auto start = std::chrono::steady_clock::now();
    wizard_->NextButton()->click();
    // The click returns within a second although the storage is slowed, so the binding goes on
    // after it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    // The only question asked is the one about the existing folder, formatted with the program's
    // name.
    EXPECT_EQ(prompter_.asked, QStringList{FormatText(Xi18n::Text(XText::_ML0510), {Xi18n::Text(XText::_APPName)})});
    ASSERT_EQ(wizard_->PageName(), QStringLiteral("Done"));
    // Right after the click the Done page shows _ML0503; _ML0504 only comes once the storage work
    // ends, so it is pumped for.
    EXPECT_EQ(wizard_->DoneStatus()->text(), Xi18n::Text(XText::_ML0503));
    ASSERT_TRUE(Pump([&] { return wizard_->DoneStatus()->text() == Xi18n::Text(XText::_ML0504); }))
        << TakeLog().toStdString();
    // Restores the short pause so later tests are not slowed.
    Lithos::SQLiteStatement::SetPauseDuration(1ms);
    // Each of the four progress values was seen on its own and in order, not just the last.
    EXPECT_EQ(steps, (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(wizard_->NextButton()->isEnabled());
    EXPECT_EQ(wizard_->NextButton()->text(), Xi18n::Text(XText::_ML0502));

    const PeltaSyncAgentSetting& settings = control_->Settings();
    EXPECT_EQ(settings.Get(QStringLiteral("login")), TestAccount::Login);
    EXPECT_EQ(settings.Get(QStringLiteral("agent_name")), QStringLiteral("laptop"));
    EXPECT_EQ(settings.Get(QStringLiteral("sync_folder")), HomePath(ProgramName));
    EXPECT_TRUE(service_.State().Agent(UserId, settings.Get(QStringLiteral("agent_key"))).has_value());
    EXPECT_TRUE(control_->Reg().bound);
    // The engine starts after the binding on its own time, so it is waited for.
    ASSERT_TRUE(Pump([&] { return engine_->running; })) << TakeLog().toStdString();

    wizard_->NextButton()->click();
    EXPECT_TRUE(wizard_->Finished());
    EXPECT_FALSE(wizard_->isVisible());
    EXPECT_EQ(prompter_.asked.size(), 1);  // finishing does not ask to leave
    // Finishing opens the sync folder in the view.
    EXPECT_TRUE(view_.opened.contains(HomePath(ProgramName)));
}

TEST_F(TFrmWizardTest, TheSameAccountAndComputerNameMayReuseTheEarlierBinding)
{
    // The wizard is rebuilt after BindAndRestart so it starts from the binding stored by that
    // earlier run.
    wizard_.reset();
    BindAndRestart();
    wizard_ = std::make_unique<TFrmWizard>(*control_, prompter_, *chooser_);
    wizard_->ShowWizard(TFrmWizard::ModeWrongPassword);
    EXPECT_EQ(wizard_->LoginEdit()->text(), TestAccount::Login);  // the stored binding fills the fields
    EXPECT_EQ(wizard_->ComputerNameEdit()->text(), QStringLiteral("laptop"));
    wizard_->NextButton()->click();
    ASSERT_TRUE(WaitForPage(QStringLiteral("Setting"))) << TakeLog().toStdString();
    const QString agentKey = control_->Settings().Get(QStringLiteral("agent_key"));

    // Choosing reuse must keep the earlier agent key, checked below.
    wizard_->ReuseButton()->setChecked(true);
    wizard_->NextButton()->click();
    ASSERT_EQ(wizard_->PageName(), QStringLiteral("Done"));
    EXPECT_EQ(wizard_->DoneStatus()->text(), Xi18n::Text(XText::_ML0503));  // at once, before the storage
    // Reuse reports two steps, not the four of a new binding: 1 at once, 2 when the storage ends.
    EXPECT_EQ(wizard_->Progress()->value(), 1);
    ASSERT_TRUE(Pump([&] { return wizard_->DoneStatus()->text() == Xi18n::Text(XText::_ML0504); }))
        << TakeLog().toStdString();
    EXPECT_EQ(wizard_->Progress()->value(), 2);
    EXPECT_EQ(control_->Settings().Get(QStringLiteral("agent_key")), agentKey);  // no new agent
    ASSERT_TRUE(Pump([&] { return engine_->running; })) << TakeLog().toStdString();
}

TEST_F(TFrmWizardTest, AWrongPasswordIsToldAndTheUserMayTryAgain)
{
    wizard_->ShowWizard(TFrmWizard::ModeNormal);
    Fill(TestAccount::Login, QStringLiteral("wrong"), QStringLiteral("laptop"));
    wizard_->NextButton()->click();
    // The refusal comes back from the sign-in thread, so the test waits for it to stop before
    // checking the page.
    ASSERT_TRUE(Pump([&] { return !wizard_->LoginBusy(); }));
    EXPECT_EQ(wizard_->PageName(), QStringLiteral("Login"));
    EXPECT_EQ(wizard_->LoginStatus()->text(), Xi18n::Text(XText::_ML0514));
    EXPECT_TRUE(wizard_->NextButton()->isEnabled());
    // A refused password leaves the computer unbound.
    EXPECT_FALSE(control_->Reg().bound);
}

TEST_F(TFrmWizardTest, EmptyFieldsAreRefusedBeforeAnyNetworkCall)
{
    wizard_->ShowWizard(TFrmWizard::ModeNormal);
    const std::size_t calls = service_.Calls().size();
    Fill(TestAccount::Login, QString(), QStringLiteral("laptop"));
    // Called directly with no pumping: the refusal happens before any call to the service, as the
    // call count below confirms.
    wizard_->btnNextClick();
    // A name of spaces only is refused like a missing password.
    Fill(TestAccount::Login, TestAccount::Password, QStringLiteral("   "));
    wizard_->btnNextClick();
    // One message per refusal, in the order the two attempts were made.
    EXPECT_EQ(prompter_.told, (QStringList{Xi18n::Text(XText::_ML0506), Xi18n::Text(XText::_ML0507)}));
    EXPECT_FALSE(wizard_->LoginBusy());
    EXPECT_EQ(service_.Calls().size(), calls);
}

TEST_F(TFrmWizardTest, EscapeStopsASignInThatHangsAndTheWindowStaysUsable)
{
    // The password request hangs: the wizard shows that it authenticates
    // just before sending it, so Escape comes while the request hangs,
    // however slowly this thread reaches it.
    service_.Faults().SetNext("ClientAuthentication", Fault::Delay(30000ms));
    wizard_->ShowWizard(TFrmWizard::ModeNormal);
    Fill(TestAccount::Login, TestAccount::Password, QStringLiteral("laptop"));
    wizard_->NextButton()->click();
    ASSERT_TRUE(Pump([&] { return wizard_->LoginStatus()->text() == Xi18n::Text(XText::_ML0513); }));

    const auto start = std::chrono::steady_clock::now();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent straight to the wizard, as a key press on the window would be.
    QCoreApplication::sendEvent(wizard_.get(), &escape);
    ASSERT_TRUE(Pump([&] { return !wizard_->LoginBusy(); }, 5s));
    // The 30-second delay is cut short: the sign-in stops within 2.5 s of Escape.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_TRUE(wizard_->isVisible());
    EXPECT_TRUE(prompter_.asked.isEmpty());  // stopping the sign-in is not leaving
    EXPECT_TRUE(wizard_->NextButton()->isEnabled());
    EXPECT_EQ(wizard_->PageName(), QStringLiteral("Login"));
}

TEST_F(TFrmWizardTest, ClosingAsksFirstAndOkEndsTheProgram)
{
    wizard_->ShowWizard(TFrmWizard::ModeNormal);
    // The first close is answered false and refused, the second answered true and accepted.
    prompter_.answers = {false, true};
    wizard_->close();
    EXPECT_TRUE(wizard_->isVisible());
    // After a refused close no step is deferred; after the accepted one the deferred step is
    // XGOExit.
    EXPECT_EQ(control_->DeferredStep(), XGONone);
    wizard_->close();
    EXPECT_FALSE(wizard_->isVisible());
    EXPECT_EQ(prompter_.asked.size(), 2);
    EXPECT_EQ(prompter_.asked.front(),
              QStringLiteral("%1 %2").arg(Xi18n::Text(XText::_ML0517), Xi18n::Text(XText::_APPName)));
    EXPECT_EQ(control_->DeferredStep(), XGOExit);
}

TEST_F(TFrmWizardTest, AnAccountWithoutTheServiceSwitchesToActivation)
{
    wizard_->ShowWizard(TFrmWizard::ModeNotActivated);
    Fill(TestAccount::Login, TestAccount::Password, QStringLiteral("laptop"));
    EXPECT_EQ(wizard_->NextButton()->text(), Xi18n::Text(XText::_ML0516));
    wizard_->NextButton()->click();
    // In ModeNotActivated the Next button opens the web sync page instead of signing in, then
    // takes a new caption.
    EXPECT_EQ(urls_, QStringList{WebSyncPageUrl});
    EXPECT_EQ(wizard_->NextButton()->text(), Xi18n::Text(XText::_ML0509));
    EXPECT_FALSE(wizard_->LoginBusy());
}

TEST_F(TFrmWizardTest, AFailedFolderRegistrationStartsOverAtTheLogin)
{
    // Every setAgentInfo call fails, so the folder registration after Step1 cannot succeed.
    service_.Faults().SetAlways("setAgentInfo", Fault::Message(QStringLiteral("refused")));
    wizard_->ShowWizard(TFrmWizard::ModeNormal);
    Fill(TestAccount::Login, TestAccount::Password, QStringLiteral("laptop"));
    wizard_->NextButton()->click();
    ASSERT_TRUE(WaitForPage(QStringLiteral("Step1"))) << TakeLog().toStdString();
    prompter_.fallback = true;
    wizard_->NextButton()->click();
    ASSERT_TRUE(Pump([&] { return prompter_.told.contains(Xi18n::Text(XText::_ML0505)); })) << TakeLog().toStdString();
    // The failure resets the progress to 0 and defers a return to the login step.
    EXPECT_EQ(wizard_->Progress()->value(), 0);
    EXPECT_EQ(control_->DeferredStep(), XGOLogin);
}

TEST(TFrmWizardFolderPlaceTest, TheDefaultFolderIsShownAsThePlaceItIsMadeIn)
{
    // FolderPlace drops a last component tessaron, matched in any case and with or without a
    // trailing slash; other paths only lose the trailing slash, and /tessaron gives the root.
    EXPECT_EQ(TFrmWizard::FolderPlace(QStringLiteral("/home/u/tessaron")), QStringLiteral("/home/u"));
    EXPECT_EQ(TFrmWizard::FolderPlace(QStringLiteral("/home/u/TESSARON/")), QStringLiteral("/home/u"));
    EXPECT_EQ(TFrmWizard::FolderPlace(QStringLiteral("/home/u/sync/")), QStringLiteral("/home/u/sync"));
    EXPECT_EQ(TFrmWizard::FolderPlace(QStringLiteral("/tessaron")), QStringLiteral("/"));
}

}  // namespace
