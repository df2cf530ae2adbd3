// The first run as a user sees it, against the fake service, with the
// storage's pause after each prepared statement as the program has it
// (100 ms): how long after start the first-run wizard is shown, and where
// the Done page's time goes, step by step, with the statements prepared in
// each stretch and how long the page's own thread was held.
//
//   first_run_bench [rounds]   (default 3; prints min/median/max)

#include "bench/support/BenchHome.h"
#include "bench/support/PreparedStatementCount.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/TestAccount.h"
#include "shell/control/TFrmControl.h"
#include "shell/settings/DebugFile.h"
#include "shell/tray/TrayView.h"
#include "shell/windows/FolderChooser.h"
#include "shell/windows/Prompter.h"
#include "shell/windows/TFrmWizard.h"

#include "foundation/ProcessState.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/text/Xi18n.h"
#include "platform/RegistryStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measures the first run through the real first-run wizard on an offscreen Qt platform. Each Round
// starts a fresh home and fake service and writes a debug file holding the fake's URLs. It then
// builds the control form, tray view and wizard and times how long until the wizard is visible.
// Next it fills in the sign-in, clicks through to Step1 and waits for statement preparing to go
// quiet. Finally it times the Done page step by step from the progress bar's value changes.
// Figures keeps one value per name per round, and main prints min/median/max after all rounds.
double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Agrees to every question (the default folder that exists already is used).
class YesPrompter : public Prompter {
public:
    bool AskYesNo(QWidget*, const QString&, const QString&) override { return true; }
    bool AskOkCancel(QWidget*, const QString&, const QString&) override { return true; }
    // Messages are printed to stderr instead of blocking on a dialog.
    void Tell(QWidget*, const QString& text) override { std::fprintf(stderr, "told: %s\n", qPrintable(text)); }
};

// Runs the event loop for up to 5 ms per pass and checks the condition after each pass. It returns
// false when the timeout, 60 s by default, passes first.
bool Pump(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (condition())
            return true;
    }
    return false;
}

// Waits until no statement has been prepared for a while (the work queued
// behind the sign-in has ended).
void Settle()
{
    // The quiet timer restarts whenever the count moves, so this returns after 600 ms without a
    // new prepare. It also returns after Pump's 60 s limit, whose result is ignored.
    long last = PreparedStatementCount::Now();
    auto quietSince = Clock::now();
    Pump([&] {
        const long now = PreparedStatementCount::Now();
        if (now != last) {
            last = now;
            quietSince = Clock::now();
        }
        return Clock::now() - quietSince > std::chrono::milliseconds(600);
    });
}

// One figure per round, by name, in the order first measured.
class Figures {
public:
    void Add(const std::string& name, double value)
    {
        // A name seen for the first time is appended to order_, which is what keeps Print in
        // first-measured order.
        if (!values_.count(name))
            order_.push_back(name);
        values_[name].push_back(value);
    }

    void Print() const
    {
        std::printf("\n%-48s %9s %9s %9s\n", "figure", "min", "median", "max");
        for (const std::string& name : order_) {
            // This sorts a copy, then takes the upper median. A name added in fewer rounds uses
            // only its own values, and every name has at least one.
            std::vector<double> v = values_.at(name);
            std::sort(v.begin(), v.end());
            std::printf("%-48s %9.2f %9.2f %9.2f\n", name.c_str(), v.front(), v[v.size() / 2], v.back());
        }
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> values_;
};

bool Round(Figures& figures)
{
    // Every round gets a fresh home folder and a fresh service, so rounds don't share state.
    BenchHome home;
    FakeService service;
    if (!home.IsValid() || !service.IsRunning() || !service.State().AddAccount(TestAccount::Spec()))
        return false;
    const QString data = home.FilePath(QStringLiteral("data"));
    QDir().mkpath(data);
    QFile debug(data + u'/' + DebugFile::FileName);
    if (!debug.open(QIODevice::WriteOnly))
        return false;
    const QStringList lines{QString::fromStdString(service.BaseUrl()),
                            QString(),
                            QString::fromStdString(service.UploadUrl()),
                            QString::fromStdString(service.PushUrl()),
                            QStringLiteral("DEV"),
                            QStringLiteral("account_server=") + QString::fromStdString(service.AccountUrl()),
                            QStringLiteral("signed_api=") + QString::fromStdString(service.ApiUrl())};
    // The debug file is written before any of the program's objects are made.
    debug.write(lines.join(u'\n').toUtf8() + '\n');
    debug.close();

    std::unique_ptr<RegistryStore> registry = RegistryStore::InMemory();
    YesPrompter prompter;
    FolderChooser chooser(prompter, data);
    TrayView view(TrayView::Options{false, false, nullptr});
    std::unique_ptr<TFrmWizard> wizard;
    // The lambda captures the pointer by reference and so uses the wizard made further down; it
    // must not be called before that.
    view.SetBindingPagesHandler([&wizard](int mode) { wizard->ShowWizard(mode); });

    // As the program starts: the control form, the windows, the splash step.
    const long atStart = PreparedStatementCount::Now();
    const auto start = Clock::now();
    TFrmControl::Options options;
    options.registry = registry.get();
    TFrmControl control(view, options);
    view.Bind(control);
    wizard = std::make_unique<TFrmWizard>(control, prompter, chooser);
    control.GotoStep(XGOSplash);
    // The wizard must be visible right after GotoStep returns, or the round fails.
    if (!wizard->isVisible())
        return false;
    figures.Add("start -> wizard shown (s)", Seconds(start));
    figures.Add("  statements on the way (all threads)", double(PreparedStatementCount::Now() - atStart));

    wizard->LoginEdit()->setText(TestAccount::Login);
    wizard->PasswordEdit()->setText(TestAccount::Password);
    wizard->ComputerNameEdit()->setText(QStringLiteral("laptop"));
    // The same click both submits the sign-in and moves on, and the round fails if Step1 is not
    // reached within 60 s.
    wizard->NextButton()->click();
    if (!Pump([&] { return wizard->PageName() == QLatin1String("Step1"); }))
        return false;
    // Waiting here keeps the statements of work queued behind the sign-in out of the Done page's
    // counts.
    Settle();

    // The Done page: each progress step with its time and statements.
    const long atDone = PreparedStatementCount::Now();
    long atStep = atDone;
    const auto done = Clock::now();
    auto stepStart = done;
    // Values 0 and 1 are skipped. Value 3, for example, records "step 2 -> 3" with the time and
    // statements since the previous step. stepStart begins at the click, so the first recorded
    // step also holds everything before it.
    QObject::connect(wizard->Progress(), &QProgressBar::valueChanged, [&](int value) {
        if (value <= 1)
            return;
        const std::string step = "  Done page step " + std::to_string(value - 1) + " -> " + std::to_string(value);
        figures.Add(step + " (s)", Seconds(stepStart));
        figures.Add(step + " statements", double(PreparedStatementCount::Now() - atStep));
        stepStart = Clock::now();
        atStep = PreparedStatementCount::Now();
    });
    wizard->NextButton()->click();  // Step1 -> Done: the binding starts
    // Measured as soon as click() returns, so this is how long the click kept the window's thread.
    figures.Add("Done page: window held by the click (s)", Seconds(done));
    // Finishing is detected when the status label shows the translated _ML0504 text.
    if (!Pump([&] { return wizard->DoneStatus()->text() == Xi18n::Text(XText::_ML0504); }))
        return false;
    figures.Add("Done page -> \"" + Xi18n::Text(XText::_ML0504).toStdString() + "\" (s)", Seconds(done));
    figures.Add("  statements in all", double(PreparedStatementCount::Now() - atDone));
    // This is statements times the configured pause, e.g. 30 statements at 100 ms give 3.00 s.
    figures.Add("  of it the pause after each (s)",
                double(PreparedStatementCount::Now() - atDone) *
                    std::chrono::duration<double>(Lithos::SQLiteStatement::PauseDuration()).count());
    // The wizard goes first, taking its progress bar and the handler that refers to this round's
    // locals with it, then the control form is closed.
    wizard.reset();
    control.FormClose();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Offscreen is forced only when no platform is set, so the bench runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Figures figures;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d of %d\n", round, rounds);
        std::fflush(stdout);
        // The first failed round ends the program with 1, and no figures are printed.
        if (!Round(figures)) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
    }
    std::printf("\npause after each prepared statement: %lld ms\n",
                static_cast<long long>(Lithos::SQLiteStatement::PauseDuration().count()));
    figures.Print();
    return 0;
}
