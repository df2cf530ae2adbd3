/*
 * Decides whether this process may run, then builds and runs the tray agent. Run reads the command
 * line and, when no display exists and no platform was chosen, switches Qt to offscreen before
 * creating the application. It then checks the data folder and takes the instance lock. The tray
 * view, the control form and, with a display only, the shell windows and the update checker are
 * built in that order. Options lambdas reach the windows and the checker through unique_ptrs that
 * are filled after the control exists. The event loop runs from the splash step until the control
 * closes, and teardown happens afterwards.
 */
#include "shell/entry/ProgramEntry.h"

#include "shell/control/TFrmControl.h"
#include "shell/entry/CommandLine.h"
#include "shell/entry/InstanceLock.h"
#include "shell/entry/QtTranslations.h"
#include "shell/entry/StopSignals.h"
#include "shell/tray/DesktopOpener.h"
#include "shell/tray/SessionDesktopBus.h"
#include "shell/tray/TrayView.h"
#include "shell/update/UpdateChecker.h"
#include "shell/windows/Prompter.h"
#include "shell/windows/ShellWindows.h"
#ifdef TESSARON_HAVE_SYNC_ENGINE
#include "shell/engine/SyncEngineControl.h"
#endif

#include "foundation/Constants.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/AutoStart.h"
#include "foundation/settings/DataFolder.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/text/Xi18n.h"
#include "platform/RegistryStore.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

void Say(const QString& text)
{
    // Goes both to stderr and to the log, so a start without a tray still reports why it ended.
    std::fprintf(stderr, "tessaron: %s\n", qPrintable(text));
    AppLog.Write(QStringLiteral("ProgramEntry: ") + text, LogGeneral);
}

// Without a display the agent runs on Qt's offscreen platform: no tray, no
// windows, the log on the terminal.
bool NoDisplay()
{
    // A display counts as missing only when both the X11 and the Wayland variables are empty.
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The sync folder as the registry holds it; empty when there is none.
QString RegistrySyncFolder()
{
    // A missing value reads as an empty string.
    return RegistryStore::Shared().ReadString(ProgramRegKey, QStringLiteral("sync_folder")).value_or(QString());
}

// Waits briefly for the file manager: a second start ends right after.
void ShowHomeFolder()
{
    const QString folder = RegistrySyncFolder();
    // Only an existing directory is shown. The call waits for the file manager, as the comment
    // above says.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        DesktopOpener::ShowFolderAndWait(SessionDesktopBus::Shared(), folder);
}

bool DataFolderUsable()
{
    const QFileInfo data(DataFolder());
    if (data.isDir() && data.isWritable())
        return true;
    Say(QStringLiteral("the data folder %1 cannot be made or written; the agent cannot run").arg(data.filePath()));
    return false;
}

TFrmControl::Options ControlOptions(bool logToTerminal)
{
    // The engine factory is set only when built with TESSARON_HAVE_SYNC_ENGINE; without it,
    // StartEngine logs that nothing is synchronised.
    TFrmControl::Options options;
    options.logToTerminal = logToTerminal;
#ifdef TESSARON_HAVE_SYNC_ENGINE
    options.engineFactory = [](PeltaReg& reg, PeltaSyncAgentSetting& settings, std::shared_ptr<EngineNotices> notices) {
        return std::make_unique<SyncEngineControl>(reg, settings, std::move(notices));
    };
#endif
    return options;
}

}  // namespace

void ProgramEntry::SetUpApplication(QtTranslations& translations)
{
    QApplication::setOrganizationName(QStringLiteral("Pelta"));
    QApplication::setApplicationName(QStringLiteral("Tessaron"));
    QApplication::setQuitOnLastWindowClosed(false);
    translations.Load(Xi18n::Language());
}

int ProgramEntry::Run(int argc, char** argv)
{
    const CommandLine commandLine(argc, argv);
    // Headless applies only when the user has not chosen a platform. The variable must be set
    // before QApplication is constructed, because the platform is chosen there.
    const bool headless = NoDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    QtTranslations translations;
    SetUpApplication(translations);

    if (!DataFolderUsable())
        return 1;
    InstanceLock lock;
    if (commandLine.mode() == CommandLine::Mode::Update) {
        // An update start waits up to UpdateWaitSeconds for the old instance to release the lock.
        // Other starts give up at once, and a second start still shows the home folder in /home
        // mode and then returns 0.
        if (!lock.WaitAndAcquire(std::chrono::seconds(UpdateWaitSeconds))) {
            Say(QStringLiteral("the running agent did not end within %1 s; this start ends").arg(UpdateWaitSeconds));
            return 1;
        }
    } else if (!lock.TryAcquire()) {
        if (commandLine.mode() == CommandLine::Mode::Home)
            ShowHomeFolder();
        Say(QStringLiteral("the agent runs already (%1)").arg(lock.Path()));
        return 0;
    } else if (commandLine.mode() == CommandLine::Mode::Home) {
        ShowHomeFolder();
    }

    // Offscreen can also come from a user-set QT_QPA_PLATFORM while a display exists.
    const bool offscreen = QApplication::platformName() == QLatin1String("offscreen");
    TrayView view(TrayView::Options{!offscreen, !offscreen});
    std::unique_ptr<ShellWindows> windows;
    std::unique_ptr<UpdateChecker> updates;
    TFrmControl::Options options = ControlOptions(!view.HasTray());
    if (!offscreen) {
        // These lambdas capture windows and updates by reference and run only after the pointers
        // are filled below. The null checks cover calls that come earlier.
        options.showPreference = [&windows](int page) {
            if (windows)
                windows->ShowPreference(page);
        };
        options.versionCheck = [&updates](bool reportNone) {
            if (updates)
                updates->Start(reportNone);
        };
        options.versionCheckThread = {[&updates] { return updates && updates->Running(); },
                                      [&updates] { updates->Stop(); }};
        options.logThread = {[&windows] { return windows && windows->LogThreadRunning(); },
                             [&windows] { windows->StopLogThread(); }};
    }
    // Tray, view binding and autostart repair happen before any step runs.
    TFrmControl control(view, std::move(options));
    view.Bind(control);
    view.TellWhenNoTray(control.Reg().CachedSyncFolder());
    // An autostart entry that starts another program (one an earlier
    // binding program wrote for itself) starts the agent again.
    if (AutoStartEntryExists())
        control.Reg().SetAutoStart(true);
    if (!offscreen) {
        // The windows need a display; without one the agent runs from its
        // stored binding (tessaron-bind) only.
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));
        windows = std::make_unique<ShellWindows>(control, stamp);
        updates = std::make_unique<UpdateChecker>(control, MessageBoxPrompter::Shared(), UpdateChecker::Options{});
        view.SetBindingPagesHandler([&windows](int mode) { windows->ShowWizard(mode); });
        view.SetLogWindowHandler([&windows] { return windows->ShowLogWindow(); });
    }
    // SIGTERM and SIGINT go through the exit step, so closing follows the same timer path as the
    // menu's exit.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &control,
                     [&control](int) { control.GotoStep(XGOExit); });
    AppLog.Write(QStringLiteral("From Create Success"), LogGeneral);
    if (headless)
        AppLog.Write(QStringLiteral("ProgramEntry: no display; the agent runs without a tray"), LogGeneral);

    control.GotoStep(XGOSplash);
    QApplication::exec();
    // windows and updates are declared before control, so without these resets they would be
    // destroyed after it. The explicit resets reverse that order.
    control.FormClose();
    updates.reset();
    windows.reset();
    return 0;
}
