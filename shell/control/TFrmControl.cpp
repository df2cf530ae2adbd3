// Construction (the wiring of the process) and the close handler.

#include "shell/control/TFrmControl.h"

#include "shell/control/ControlView.h"
#include "shell/control/ShellMessageSink.h"
#include "shell/control/ShellNotices.h"
#include "shell/control/UiThreadPost.h"
#include "shell/threads/PeltaTransferStatusThread.h"
#include "shell/threads/ServiceCallThread.h"
#include "shell/threads/TerminalLogThread.h"

#include "client/PeltaAPI.h"
#include "client/PeltaLoginThread.h"
#include "client/XApLogin.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaProxy.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/Xi18n.h"
#include "platform/RegistryStore.h"
#include "sync/engine/EngineNotices.h"

#include <QDateTime>

TFrmControl::TFrmControl(ControlView& view, Options options) : view_(view), options_(std::move(options))
{
    // The post object and the notices exist before WireProcess runs, because WireProcess installs
    // notices_ and a message sink built on post_, and starts threads whose callbacks capture
    // post_.
    post_ = std::make_shared<UiThreadPost>(this);
    notices_ = std::make_shared<ShellNotices>(*this, post_);
    timer1_.setInterval(Timer1Ms);
    connect(&timer1_, &QTimer::timeout, this, &TFrmControl::Timer1Timer);
    // timerLogin_ gets no interval here; only its handler is connected.
    connect(&timerLogin_, &QTimer::timeout, this, &TFrmControl::TimerLoginTimer);
    WireProcess();
}

TFrmControl::~TFrmControl()
{
    // FormClose returns at once once closed_ is set, so an explicit close followed by destruction
    // shuts down only once.
    FormClose();
}

void TFrmControl::WireProcess()
{
    // Both flags start off; ReadDebugFile turns them on only when the debug file is present.
    DebugMode = false;
    ShowLogWindow = false;
    const QDateTime started = QDateTime::currentDateTime();
    // Twelve digits, year down to minute, with no seconds.
    startStamp_ = started.toString(QStringLiteral("yyyyMMddHHmm"));
    InitProcessState();  // profile, endpoints, key and secret, counters, events
    BalloonTime = SteadyTime{};
    QuotaNoticeTime = SteadyTime{};
    QuotaUsed = 0;
    QuotaTotal = 0;
    QuotaMaxFileSize = 0;

    // Options::registry replaces the shared store; ApplyProxy makes the same choice, so both read
    // one store.
    RegistryStore& registry = options_.registry ? *options_.registry : RegistryStore::Shared();
    reg_ = std::make_unique<PeltaReg>(registry);
    // Must follow the creation of reg_, since the file is looked up in reg_'s program folder, and
    // must precede the log file, since it sets DebugMode.
    ReadDebugFile();
    if (DebugMode) {
        debugLogPath_ = PeltaLog::DebugFileName(reg_->ProgramFolder(), started);
        // A log file that cannot be opened is only logged; wiring continues.
        if (!AppLog.OpenFile(debugLogPath_))
            AppLog.Write(QStringLiteral("FrmControl: cannot open the debug log file ") + debugLogPath_, LogGeneral);
    }
    // Cleared first so that only the entries filled now remain.
    ApiMethodMap.clear();
    PeltaReg::FillApiMethodMap(ApiMethodMap);

    settings_ = std::make_unique<PeltaSyncAgentSetting>();
    // The settings are loaded before PeltaAPI and AgentService are made, since both are given the
    // store and the facade.
    reg_->LoadSettings(*settings_);
    api_ = std::make_unique<PeltaAPI>(reg_.get(), settings_.get());
    agent_ = std::make_unique<AgentService>(*api_, *reg_, *settings_);

    view_.SetLogItemVisible(DebugMode);
    // dev_update counts only in debug mode; when it holds, the stored agent version is kept
    // instead of being replaced by the file version.
    DevUpdate = DebugMode && settings_->Get(QStringLiteral("dev_update")) == QLatin1String("1");
    if (!DevUpdate)
        reg_->SetAgentVer(reg_->GetFileVersion(QString(), 3));
    // Runs after SetAgentVer, so the tip shows the version just stored.
    RebuildTipText();
    trayState_ = TrayIdle;
    view_.SetTrayIcon(0);
    view_.SetToolTip(tipText_);

    ResyncRunning = false;
    UploadBitRate = 0;
    DownloadBitRate = 0;
    UploadMethod = UploadMethodPostFile2;
    AppProxy.Set(reg_->Proxy());  // LoadSettings read it from the registry
    IconRefreshDone = false;
    SyncStartTime = SteadyClock::now();

    // Installed before any thread starts, so a worker's first notice already reaches this form;
    // FormClose uninstalls both only after every thread is joined.
    EngineNotices::Install(notices_);
    UserMessageSink::Install(std::make_shared<ShellMessageSink>(*this, post_));
    StartOwnThreads();
}

void TFrmControl::ReadDebugFile()
{
    debug_ = DebugFile::Read(reg_->ProgramFolder() + u'/' + DebugFile::FileName);
    // Without the file, DebugMode and ShowLogWindow stay false and nothing is applied.
    if (!debug_.present)
        return;
    DebugMode = true;
    ShowLogWindow = true;
    // A problem in the file is logged but does not stop debug mode.
    for (const QString& problem : debug_.problems)
        AppLog.Write(QStringLiteral("FrmControl: ") + DebugFile::FileName + QStringLiteral(": ") + problem, LogGeneral);
    debug_.ApplyToProcess();
}

void TFrmControl::PrepareDatabase()
{
    // Whatever goes wrong here, the agent still starts: the database classes
    // report their own errors when the engine uses the file.
    try {
        // A supplied preparer replaces the local preparation entirely, including the open and
        // close below.
        if (options_.prepareDatabase) {
            options_.prepareDatabase(*settings_);
            return;
        }
        PeltaDb db(*settings_);  // creates or upgrades the schema
        db.Open();
        db.Close();
    } catch (const Lithos::SQLiteException& failure) {
        AppLog.Write(QStringLiteral("FrmControl: preparing profile.db failed: ") +
                         PeltaSQLite3::FormatSQLiteException(failure),
                     LogDB);
    } catch (const std::exception& failure) {
        AppLog.Write(QStringLiteral("FrmControl: preparing profile.db failed: ") + QString::fromLocal8Bit(failure.what()),
                     LogDB);
    } catch (...) {
        AppLog.Write(QStringLiteral("FrmControl: preparing profile.db failed"), LogDB);
    }
}

void TFrmControl::StartOwnThreads()
{
    // Started before the database job is queued, and the agent check is queued behind that job.
    serviceCalls_ = std::make_unique<ServiceCallThread>(*api_);
    serviceCalls_->Start();
    // The schema of "profile.db" takes a few seconds (each statement pauses);
    // prepared here, the first window does not wait for it. The engine, the
    // file's user, starts only after the agent check, which is queued
    // behind it.
    serviceCalls_->Queue([this] { PrepareDatabase(); });
    // The status text is read on the status thread. Its result reaches ShowTransferTip only
    // through post_, so it runs on this thread and is dropped once FormClose has closed post_.
    transferStatus_ = std::make_unique<PeltaTransferStatusThread>(
        evtTrayIconMsn, [] { return RequestObject.GetStatusText(); },
        [this, post = post_](const QString& text) { post->Post([this, text] { ShowTransferTip(text); }); });
    transferStatus_->Start();
    // Made only when asked for; StopThreads checks it for null.
    if (options_.logToTerminal) {
        terminalLog_ = std::make_unique<TerminalLogThread>(AppLog, evtLog);
        terminalLog_->Start();
    }
}

void TFrmControl::RebuildTipText()
{
    // App name, agent version and server profile, separated by single spaces.
    tipText_ = Xi18n::Text(XText::_APPName) + u' ' + reg_->AgentVer() + u' ' + ServerProfile;
    view_.SetHomePageCaption(Xi18n::Text(XText::_APPName) + u' ' + Xi18n::Text(XText::_HomePage));
}

// ---- Shutdown ----------------------------------------------------------------------

void TFrmControl::FormClose()
{
    if (closed_)
        return;
    closed_ = true;
    // closing_ makes RunInBackground, ChangeSyncFolder and QueryMetadata refuse new work from here
    // on.
    closing_ = true;
    AppState = XAPPExit;
    post_->Close();  // workers' hand-overs are dropped from now on
    timer1_.stop();
    timerLogin_.stop();
    // A folder change still waiting for the service is rolled back now, because its answer would
    // be dropped by the closed post.
    if (folderChangePending_)
        RestorePreviousFolder();
    SetRunningMarker(false);
    StopThreads();
    EngineNotices::Install(nullptr);
    UserMessageSink::Install(nullptr);
    // The view's event loop ends last, after every thread has been joined and both sinks
    // uninstalled.
    view_.Quit();
}

void TFrmControl::StopThreads()
{
    // Tell and wake every thread first, then join them; nothing they use is
    // released before the last one has ended.
    if (loginThread_)
        loginThread_->Terminate();
    if (serviceCalls_)
        serviceCalls_->Terminate();
    // A side thread's stop both ends and joins it, so it has ended before the engine is stopped.
    StopSideThread(options_.versionCheckThread, "CheckVersion");
    if (engine_)
        engine_->Stop();  // the engine's threads, in their own order, joined there
    StopSideThread(options_.logThread, "LogThread");
    if (transferStatus_)
        transferStatus_->Terminate();
    if (loginThread_)
        loginThread_->Join();
    if (serviceCalls_)
        serviceCalls_->Join();
    if (transferStatus_)
        transferStatus_->Join();
    AppLog.Write(QStringLiteral("FrmControl: every thread has ended"), LogGeneral);
    // Stopped after the final log line, the last of all threads.
    if (terminalLog_) {
        terminalLog_->Terminate();
        terminalLog_->Join();
    }

    // Release order: the login thread before login_, the engine before agent_, and agent_ before
    // api_, which it holds by reference.
    loginThread_.reset();
    login_.reset();
    serviceCalls_.reset();
    transferStatus_.reset();
    terminalLog_.reset();
    engine_.reset();
    agent_.reset();
    api_.reset();
}

void TFrmControl::StopSideThread(const SideThread& thread, const char* name)
{
    // An empty running function means no such thread; so does one reporting that the thread has
    // ended.
    if (!thread.running || !thread.running())
        return;
    AppLog.Write(QStringLiteral("Stop Thread:") + QLatin1String(name), LogGeneral);
    if (thread.stop)
        thread.stop();
}
