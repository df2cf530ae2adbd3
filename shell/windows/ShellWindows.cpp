/*
 * Owns the agent's windows and wires them to the control form. The wizard and the preferences
 * share one FolderChooser on the program folder, the login form can open the preferences, and the
 * control form holds the login form until destruction. In debug mode a PeltaLogThread feeds the
 * log window through a UiThreadPost bound to a private QObject receiver. Each line is posted to
 * the user-interface thread and dropped when the window is gone or closed.
 */
#include "shell/windows/ShellWindows.h"

#include "shell/control/TFrmControl.h"
#include "shell/control/UiThreadPost.h"
#include "shell/windows/PeltaLogThread.h"
#include "shell/windows/Prompter.h"
#include "shell/windows/TFrmLog.h"
#include "shell/windows/TFrmLogin.h"
#include "shell/windows/TFrmPreference.h"
#include "shell/windows/TFrmWizard.h"

#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaReg.h"

#include <QObject>
#include <QPointer>

// Members are made in their declared order, so chooser_ receives prompter_ after it is set. The
// log window's file is the program folder's "debug_" + startStamp + ".log".
ShellWindows::ShellWindows(TFrmControl& control, const QString& startStamp)
    : control_(control), prompter_(MessageBoxPrompter::Shared()), chooser_(prompter_, control.Reg().ProgramFolder()),
      receiver_(std::make_unique<QObject>()), post_(std::make_shared<UiThreadPost>(receiver_.get())),
      wizard_(std::make_unique<TFrmWizard>(control, prompter_, chooser_)),
      preference_(std::make_unique<TFrmPreference>(control, prompter_, chooser_)),
      login_(std::make_unique<TFrmLogin>(control, prompter_)),
      log_(std::make_unique<TFrmLog>(control, control.Reg().ProgramFolder() + QStringLiteral("/debug_") +
                                                  startStamp + QStringLiteral(".log")))
{
    login_->SetPreferenceOpener([this](int page) { ShowPreference(page); });
    control_.SetLoginForm(login_.get());
}

// The control form forgets the login form before login_ goes, and the poster is closed so no
// further lines are delivered. The log thread is stopped before the log window's display is saved,
// which happens in debug mode only.
ShellWindows::~ShellWindows()
{
    control_.SetLoginForm(nullptr);
    post_->Close();
    if (logThread_) {
        logThread_->StopAndJoin();
        log_->SetShown(false);
        if (DebugMode.load())
            log_->SaveLog(false);
    }
}

void ShellWindows::ShowWizard(int mode)
{
    // The preferences are hidden first so the wizard does not show beside them.
    preference_->hide();
    wizard_->ShowWizard(mode);
}

void ShellWindows::ShowPreference(int page)
{
    preference_->ShowAt(page);
}

bool ShellWindows::ShowLogWindow()
{
    // Outside debug mode nothing is shown and true is returned.
    if (!DebugMode.load())
        return true;
    log_->show();
    log_->PlaceOnScreen();
    // A second call only shows and places the window again; the running log thread is kept.
    if (logThread_)
        return true;
    logThread_ = std::make_unique<PeltaLogThread>(
        AppLog, evtLog, [post = post_, window = QPointer<TFrmLog>(log_.get())](const QString& text) {
            post->Post([window, text] {
                if (window && window->Shown())
                    window->AddLog(text);
            });
        });
    return logThread_->Start();
}

bool ShellWindows::LogThreadRunning() const
{
    return logThread_ && logThread_->Running();
}

// The thread object stays in logThread_, so a later ShowLogWindow returns true without starting a
// new thread.
void ShellWindows::StopLogThread()
{
    if (!logThread_)
        return;
    logThread_->StopAndJoin();
    log_->SetShown(false);
}
