// The main step's services: settings in their three places, the sync
// folder, shortcuts, quota, bandwidth, proxy, the running marker, unbinding.

#include "shell/control/TFrmControl.h"

#include "shell/control/ControlView.h"
#include "shell/control/LoginFormView.h"
#include "shell/control/UiThreadPost.h"
#include "shell/settings/Bandwidth.h"
#include "shell/settings/QuotaCaption.h"
#include "shell/settings/RunningMarker.h"
#include "shell/settings/Shortcuts.h"
#include "shell/threads/ServiceCallThread.h"

#include "foundation/Constants.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaProxy.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaRegistryFunc.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/TimeHelpers.h"
#include "foundation/text/Xi18n.h"
#include "platform/RegistryStore.h"

#include <QFileInfo>

void TFrmControl::StartDirectoryMonitor()
{
    // Does nothing until the first main step has made an engine.
    if (engine_)
        engine_->StartDirectoryMonitor();
}

void TFrmControl::StartCheckVersion(bool reportNone)
{
    // The flag is set even when this program has no checker and the start is only logged.
    versionCheckStarted_ = true;
    if (options_.versionCheck) {
        options_.versionCheck(reportNone);
        return;
    }
    AppLog.Write(QStringLiteral("FrmControl: no version check in this program"), LogGeneral);
}

// ---- Settings -------------------------------------------------------------------------

void TFrmControl::SetSetting(const QString& name, const QString& value)
{
    // The facade first, then "config.db" through reg_, then the registry only for names flagged as
    // registry settings.
    settings_->Set(name, value);
    reg_->SetConfigSetting(name, value);
    if (PeltaSyncAgentSetting::IsRegistrySetting(name))
        reg_->WriteString(name, value);
    // Each agent name also stores its Base64 form; the recursive call ends, since that name
    // differs.
    if (name == QLatin1String("agent_name"))
        SetSetting(QStringLiteral("agent_name_base64"), Base64UrlEncodeText(value));
}

void TFrmControl::SetSettingBool(const QString& name, bool on)
{
    // Booleans are stored as "1" or "0" in the facade and "config.db"; the registry gets a real
    // boolean.
    const QString value = on ? QStringLiteral("1") : QStringLiteral("0");
    settings_->Set(name, value);
    reg_->SetConfigSetting(name, value);
    if (PeltaSyncAgentSetting::IsRegistrySetting(name))
        reg_->WriteBool(name, on);
}

void TFrmControl::SaveBinding(const QString& login, const QString& password, const QString& agentName)
{
    // Login and password go straight to the facade and reg_'s own setters rather than through
    // SetSetting, so the registry flag is never checked for them.
    settings_->Set(QStringLiteral("login"), login);
    settings_->Set(QStringLiteral("pass"), password);
    reg_->SetCachedLogin(login);
    reg_->SetCachedPass(password);
    reg_->SetConfigSetting(QStringLiteral("login"), login);
    reg_->SetPass(password);
    reg_->SetCachedAgentName(agentName);
    // Through SetSetting, so agent_name_base64 is updated too.
    SetSetting(QStringLiteral("agent_name"), agentName);
    // Unix seconds as a decimal string.
    SetSetting(QStringLiteral("setting_time"), QString::number(UnixTimeNow()));
    SetSettingBool(QStringLiteral("account_valid"), true);
    reg_->account_valid = true;
    reg_->bound = true;
}

void TFrmControl::ImportRegistrySettings()
{
    reg_->ImportRegistrySettings(*settings_);
}

void TFrmControl::RunInBackground(std::function<void()> work, std::function<void()> done)
{
    // Nothing is queued after close starts; a done whose work ends after the post has closed is
    // dropped there.
    if (closing_)
        return;
    // The lambda holds its own share of post_, so handing done over stays valid even after the
    // form has gone.
    serviceCalls_->Queue([work = std::move(work), done = std::move(done), post = post_] {
        work();
        post->Post(done);
    });
}

void TFrmControl::LoadSettings()
{
    reg_->LoadSettings(*settings_);
}

void TFrmControl::SaveSettings()
{
    reg_->SaveSettings(*settings_);
}

void TFrmControl::ClearPass()
{
    reg_->ClearPass(*settings_);
}

// ---- The sync folder --------------------------------------------------------------------

void TFrmControl::ChangeSyncFolder(const QString& folder, bool quiet, FolderChanged done)
{
    // Only one change at a time; a refusal calls done(false) at once, on this thread.
    if (closing_ || folderChangePending_) {
        AppLog.Write(QStringLiteral("FrmControl: the sync folder cannot change now: ") + folder, LogGeneral);
        if (done)
            done(false);
        return;
    }
    // Read before reg_ takes the new folder, so RestorePreviousFolder can put them back.
    const QString previousFolder = settings_->Get(QStringLiteral("sync_folder"));
    const QString previousMd5 = settings_->Get(QStringLiteral("sync_folder_md5sum"));
    // reg_ takes the folder first; a false from it, or a path that is not a directory, ends the
    // change with done(false) and leaves previousFolder_ as it was.
    if (!reg_->SetSyncFolder(folder) || !QFileInfo(folder).isDir()) {
        if (done)
            done(false);
        return;
    }
    previousFolder_ = previousFolder;
    previousFolderMd5_ = previousMd5;
    // The facade takes the folder in the form reg_ cached, with reg_'s md5 of it.
    settings_->Set(QStringLiteral("sync_folder"), reg_->CachedSyncFolder());
    settings_->Set(QStringLiteral("sync_folder_md5sum"), reg_->GetSyncFolderMd5());
    folderChangePending_ = true;
    // agent_ is captured as a raw pointer; StopThreads joins the service-call thread before agent_
    // is reset, so the pointer outlives the job.
    serviceCalls_->Queue([this, agent = agent_.get(), post = post_, quiet, done = std::move(done)] {
        const bool registered = agent->SetAgentSetting();
        post->Post([this, registered, quiet, done] { OnFolderRegistered(registered, quiet, done); });
    });
}

void TFrmControl::OnFolderRegistered(bool registered, bool quiet, const FolderChanged& done)
{
    // Cleared first, so done may start another change.
    folderChangePending_ = false;
    if (!registered) {
        RestorePreviousFolder();
        if (!quiet)
            ShowMsg(Xi18n::Text(XText::_ML0311));
        if (done)
            done(false);
        return;
    }
    const QString folder = settings_->Get(QStringLiteral("sync_folder"));
    if (!quiet)
        ShowMsg(Xi18n::Text(XText::_ConfigSuccess));
    // The new folder is written to the store and the registry only after the service has accepted
    // it.
    SetSetting(QStringLiteral("sync_folder"), folder);
    SetSetting(QStringLiteral("sync_folder_md5sum"), settings_->Get(QStringLiteral("sync_folder_md5sum")));
    CreateShortcuts(folder);
    SetSettingBool(QStringLiteral("last_sync_time"), true);
    SetSettingBool(QStringLiteral("first_sync_time"), true);
    if (engine_) {
        engine_->ChangeSyncFolder();
        // Existing comment covers this; the monitor restart and proxy reload follow the engine's
        // own folder change.
        engine_->StartDirectoryMonitor();  // a monitor that had ended watches the new folder
        engine_->ReloadProxy();
        // A quiet change skips the full resync of the root.
        if (!quiet)
            engine_->QueueResync(XMOResyncFull, QStringLiteral("\\"));
    }
    if (done)
        done(true);
}

void TFrmControl::RestorePreviousFolder()
{
    // Also cleared here, because FormClose calls this directly while a change is pending.
    folderChangePending_ = false;
    // Only reg_ and the facade are restored; the store and registry never saw the refused folder.
    reg_->SetSyncFolder(previousFolder_);
    settings_->Set(QStringLiteral("sync_folder"), previousFolder_);
    settings_->Set(QStringLiteral("sync_folder_md5sum"), previousFolderMd5_);
}

void TFrmControl::CreateShortcuts(const QString& syncFolder)
{
    // The agent program, also when another program (tessaron-bind) binds.
    Shortcuts::Create(settings_->Get(QStringLiteral("install_dir")) + u'/' + ProgramName, syncFolder);
}

// ---- Quota, bandwidth, proxy, marker -------------------------------------------------------

void TFrmControl::UpdateQuotaMenu()
{
    const double total = QuotaTotal.load();
    const double used = QuotaUsed.load();
    // The quota-full flag is only cleared here, when space remains; it is never set here.
    if (total > used)
        RequestObject.SetQuotaFull(false);
    SetQuotaItems(true, QuotaCaption::Text(total, used));
}

void TFrmControl::SetQuotaItems(bool enabled, const QString& caption)
{
    // Kept beside the view so the form knows the items' state.
    quotaEnabled_ = enabled;
    view_.SetQuotaItems(enabled, caption);
}

void TFrmControl::ApplyBandwidth()
{
    Bandwidth::Apply(*settings_);
}

void TFrmControl::SetResyncMenu(bool enabled)
{
    view_.SetResyncItem(enabled, Xi18n::Text(enabled ? XText::_MenuResync : XText::_MenuResync_Syncing));
}

void TFrmControl::SetRunningMarker(bool on)
{
    RunningMarker::Set(reg_->MarkerFolder(), on);
}

void TFrmControl::ApplyProxy()
{
    PeltaProxy proxy;
    // The same store choice as WireProcess, read under the current user's root.
    PeltaRegistryFunc registry(RegistryRoot::CurrentUser,
                               options_.registry ? *options_.registry : RegistryStore::Shared());
    registry.LoadProxy(proxy);
    reg_->SetProxy(proxy);
    // The process copy is replaced, and a running engine then takes its own fresh copy.
    AppProxy.Set(proxy);
    if (engine_)
        engine_->ReloadProxy();
}

void TFrmControl::SetStatusMessage(const QString& text)
{
    RequestObject.SetMessage(text);
}

void TFrmControl::SetLoginStatus(const QString& text)
{
    if (loginForm_)
        loginForm_->ShowLoginStatus(text);
}

// ---- Debug actions -------------------------------------------------------------------------

void TFrmControl::QueryMetadata(const QString& path, int recursive, bool recycle, MetadataDone done)
{
    // Without a done there is nothing to report, so no call is queued.
    if (closing_ || !done)
        return;
    serviceCalls_->Queue([agent = agent_.get(), post = post_, path, recursive, recycle, done = std::move(done)] {
        QString reply;
        const bool ok = agent->GetMetadata(path, recursive, recycle, reply);
        // ok and reply are copied into the posted call; done runs only if the post is still open.
        post->Post([ok, reply, done] { done(ok, reply); });
    });
}

void TFrmControl::ResyncRemote()
{
    if (!engine_) {
        AppLog.Write(QStringLiteral("FrmControl: no engine runs; the remote resync is not queued"), LogGeneral);
        return;
    }
    engine_->QueueResync(XMOResyncRemote, QStringLiteral("\\"));
}

void TFrmControl::StopPushChannel()
{
    // The flag stays off, so any engine made or started later runs without the channel.
    pushChannelAllowed_ = false;
    if (engine_)
        engine_->StopPushChannel();
}

// ---- Unbinding ----------------------------------------------------------------------------

void TFrmControl::UnbindAccount()
{
    XAPPState state = AppState.load();
    // Moves AppState to XAPPLogin unless it is already XAPPExit; a failed exchange reloads state,
    // so an exit set meanwhile ends the loop, and spurious failures simply retry.
    while (state != XAPPExit && !AppState.compare_exchange_weak(state, XAPPLogin)) {
    }
    // The engine stops before the account is reset, so it never runs on cleared settings.
    if (engine_)
        engine_->Stop();
    reg_->ResetAccount(*settings_);
    reg_->bound = false;
    reg_->account_valid = false;
    // Only SQLite failures are caught and logged; the unbinding goes on without the cancellation.
    try {
        PeltaDb db(*settings_);
        db.CancelAllRequests();
    } catch (const Lithos::SQLiteException& failure) {
        AppLog.Write(QStringLiteral("FrmControl: open requests not cancelled: ") +
                         PeltaSQLite3::FormatSQLiteException(failure),
                     LogDB);
    }
    SetQuotaItems(false, Xi18n::Text(XText::_ML0303));
    // Deferred, so the login step runs about 200 ms later from the timer rather than inside this
    // call.
    DeferGotoStep(XGOLogin);
}
