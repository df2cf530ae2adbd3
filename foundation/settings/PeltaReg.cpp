/*
 * Holds the agent's settings and cached account values over two stores: config.db through config_,
 * and registry keys through registry_. WithRegistry serialises registry access on registryMutex_.
 * WithKey opens one key for a lambda and closes it on exit. Cached strings, the access key and the
 * proxy are guarded by cacheMutex_ through SetCache, Cache and the small accessors. The
 * constructor runs first: it opens config.db, prepares the data and marker folders, resolves the
 * executable paths, tries to create the sync folder and seeds the registry. LoadSettings,
 * SaveSettings and ImportRegistrySettings move values between a PeltaSyncAgentSetting store,
 * config.db and the registry.
 */
#include "foundation/settings/PeltaReg.h"

#include "foundation/ApiNameCipherTexts.h"
#include "foundation/settings/AutoStart.h"
#include "foundation/Constants.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/settings/DataFolder.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/settings/StoredSecret.h"
#include "foundation/text/TimeHelpers.h"
#include "foundation/UserMessageSink.h"
#include "foundation/text/Xi18n.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <optional>
#include <utility>
#include <vector>

#ifndef TESSARON_VERSION
#error "TESSARON_VERSION must be defined by the build"
#endif

namespace {

// Functions, not globals: ProgramRegKey may not be initialised yet while this
// unit's globals are.
QString LinksKey()
{
    return ProgramRegKey + QStringLiteral("\\Links");
}

QString IconKey()
{
    return ProgramRegKey + QStringLiteral("\\icon");
}
// Links are kept as the values Link01 to Link20 under LinksKey.
constexpr int LinkCount = 20;

// The running executable: Qt's answer when an application object exists,
// otherwise the target of /proc/self/exe.
QString RunningExecutable()
{
    // applicationFilePath needs an application object; without one, the /proc/self/exe link of the
    // running process is followed.
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString LinkName(int number)
{
    // Zero-padded to two digits: 1 gives Link01 and 20 gives Link20.
    return QStringLiteral("Link%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

void ShowMkdirFail(const QString& folder)
{
    AppLog.Write(QStringLiteral("PeltaReg: cannot make the sync folder ") + folder, LogGeneral);
    UserMessageSink::Show(Xi18n::Text(XText::_APPName), Xi18n::Text(XText::_MkdirFail));
}

// Closes the registry object's key when the scope ends.
class KeyCloser {
public:
    explicit KeyCloser(PeltaRegistryFunc& registry) : registry_(registry) {}
    ~KeyCloser() { registry_.CloseKey(); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    PeltaRegistryFunc& registry_;
};

// Writes the string value when it is missing or holds something else.
void WriteWhenDifferent(PeltaRegistryFunc& registry, const QString& name, const QString& value)
{
    // Unlike RewriteWhenDifferent, a missing value is created as well.
    if (!registry.ValueExists(name) || registry.ReadStringDef(name, value) != value)
        registry.WriteString(name, value);
}

// Rewrites a string value that exists and holds something else.
void RewriteWhenDifferent(PeltaRegistryFunc& registry, const QString& name, const QString& value)
{
    if (registry.ValueExists(name) && registry.ReadStringDef(name, value) != value)
        registry.WriteString(name, value);
}

}  // namespace

template <typename Use>
auto PeltaReg::WithRegistry(Use&& use)
{
    // The lock is held across OpenKey, the use and CloseKey, so no other thread switches the
    // registry object's open key in between.
    std::lock_guard hold(registryMutex_);
    return use(registry_);
}

template <typename Use>
auto PeltaReg::WithKey(const QString& path, bool create, Use&& use)
{
    return WithRegistry([&](PeltaRegistryFunc& registry) {
        registry.OpenKey(path, create);  // not opened: reads give their defaults, writes fail
        // Declared after OpenKey, so the key is closed even when use throws, and closed before
        // WithRegistry releases the lock.
        const KeyCloser closer(registry);
        return use(registry);
    });
}

// ---- Construction -----------------------------------------------------------

PeltaReg::PeltaReg(RegistryStore& store, Clock clock)
    : clock_(std::move(clock)), registry_(RegistryRoot::CurrentUser, store)
{
    // The folder is created and its modes reset before config.db is opened inside it.
    programFolder_ = DataFolder();
    TightenDataFolder();
    config_ = std::make_unique<PeltaDbConfig>();
    config_->Open();

    // A failure shows later, when the folder is missing.
    markerFolder_ = DataSubfolder(QStringLiteral(".ShellCache")) + QLatin1Char('/');

    // For example, /opt/x/bin/agent gives installDir_ /opt/x/bin and updaterPath_
    // /opt/x/bin/updater.
    executablePath_ = RunningExecutable();
    installDir_ = QFileInfo(executablePath_).absolutePath();
    updaterPath_ = installDir_ + QStringLiteral("/updater");

    GetSettingOr(QStringLiteral("sync_folder"), GetProfileSyncFolder());  // stored on a first start
    const QString folder = GetSyncFolder();
    // Only one mkdir is tried, and it creates no parents, so a folder whose parent is missing
    // stays missing.
    if (!QFileInfo(folder).isDir()) {
        folder_missing = true;
        QDir().mkdir(folder);
    }

    // An empty file name makes GetFileVersion report the build's TESSARON_VERSION, padded to four
    // parts.
    SetAgentVer(GetFileVersion(QString(), 4));
    InitRegistry();
}

PeltaReg::~PeltaReg() = default;

QString PeltaReg::GetFileVersion(const QString& file, int parts) const
{
    // Only the agent's own version is known: a named file gives empty, and the line is logged only
    // when that file exists.
    if (!file.isEmpty()) {
        if (QFileInfo::exists(file))
            AppLog.Write(QStringLiteral("PeltaReg:GetFileVersion:") + file + QStringLiteral(":no version"), LogGeneral);
        return {};
    }
    QStringList numbers = QString::fromLatin1(TESSARON_VERSION).split(u'.');
    while (numbers.size() < 4)
        numbers.append(QStringLiteral("0"));
    // Only 1 to 3 parts are honoured; anything else gives 4. A two-part version A.B gives A.B.0.0
    // for parts 4 and A.B for parts 2.
    const int wanted = parts >= 1 && parts <= 3 ? parts : 4;
    return numbers.mid(0, wanted).join(u'.');
}

QString PeltaReg::GetComputerName()
{
    const QString name = QSysInfo::machineHostName();
    SetCache(&PeltaReg::agentName_, name);
    return name;
}

QString PeltaReg::GetDefaultSyncFolder() const
{
    return GetProfileSyncFolder();
}

QString PeltaReg::GetProfileSyncFolder() const
{
    return QDir::homePath() + u'/' + ProgramName;
}

// ---- Settings in config.db --------------------------------------------------

QString PeltaReg::GetSettingOr(const QString& name, const QString& defaultValue)
{
    // An empty stored value also falls back to the default.
    const QString value = config_->GetSetting(name, defaultValue);
    return value.isEmpty() ? defaultValue : value;
}

void PeltaReg::SetConfigSetting(const QString& name, const QString& value)
{
    config_->SetSetting(name, value);
}

QString PeltaReg::GetLogin()
{
    const QString login = GetSettingOr(QStringLiteral("login"), QString());
    SetCache(&PeltaReg::login_, login);
    return login;
}

QString PeltaReg::GetPass()
{
    const QString pass = GetEncryptedSetting(QStringLiteral("pass"), QString());
    SetCache(&PeltaReg::pass_, pass);
    return pass;
}

void PeltaReg::SetPass(const QString& password)
{
    // An empty password is ignored, not stored; clearing goes through ClearPass.
    if (password.isEmpty())
        return;
    SetEncryptedSetting(QStringLiteral("pass"), password);
    SetCache(&PeltaReg::pass_, password);
}

void PeltaReg::ClearPass(PeltaSyncAgentSetting& store)
{
    // Clears config.db, the settings store and the cache. config.db gets an empty value, not
    // enciphered empty text.
    SetConfigSetting(QStringLiteral("pass"), QString());
    store.Set(QStringLiteral("pass"), QString());
    SetCache(&PeltaReg::pass_, QString());  // or the next save writes it back
}

QString PeltaReg::GetSyncFolder()
{
    QString folder = GetSettingOr(QStringLiteral("sync_folder"), QString());
    // An empty or "0" setting means the profile folder, the home folder followed by ProgramName.
    if (folder.isEmpty() || folder == QLatin1String("0"))
        folder = GetProfileSyncFolder();
    SetCache(&PeltaReg::syncFolder_, folder);
    return folder;
}

bool PeltaReg::SetSyncFolder(const QString& folder)
{
    if (folder.isEmpty() || !MakeSyncFolder(folder))
        return false;
    SetConfigSetting(QStringLiteral("sync_folder"), folder);
    SetCache(&PeltaReg::syncFolder_, folder);
    return true;
}

bool PeltaReg::MakeSyncFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir()) {
        // Something that exists but is not a folder, or a dangling symbolic link, is refused with
        // a user message and never replaced.
        if (info.exists() || info.isSymLink()) {
            ShowMkdirFail(folder);
            return false;
        }
        QDir().mkdir(folder);
    }
    // Checked again after mkdir, whose result is ignored, so any creation failure still ends in
    // the message.
    if (!QFileInfo(folder).isDir()) {
        ShowMkdirFail(folder);
        return false;
    }
    return true;
}

QString PeltaReg::GetAgentName()
{
    // The host name is looked up and cached on every call, even when a stored name wins; the
    // stored name then replaces it in the cache.
    const QString name = GetSettingOr(QStringLiteral("agent_name"), GetComputerName());
    SetCache(&PeltaReg::agentName_, name);
    return name;
}

bool PeltaReg::IsConfigured()
{
    // Each getter refreshes its cache as a side effect. setting_time only has to be non-empty, so
    // a stored "0" passes.
    return !GetSyncFolder().isEmpty() && !GetAgentName().isEmpty() && !GetLogin().isEmpty() &&
           !GetPass().isEmpty() && !GetSettingOr(QStringLiteral("setting_time"), QString()).isEmpty();
}

// ---- Derived values ---------------------------------------------------------

std::int64_t PeltaReg::Now() const
{
    // An empty clock_ falls back to UnixTimeNow.
    return clock_ ? clock_() : UnixTimeNow();
}

QString PeltaReg::MakeAgentKey() const
{
    // If Now() is 12345, the key is Md5Hex("_12345"), so two calls in the same second give the
    // same key.
    return Md5Hex(QStringLiteral("_") + QString::number(Now()));
}

QString PeltaReg::GetSyncFolderMd5()
{
    return Md5Hex(GetSyncFolder());
}

QString PeltaReg::GetAgentNameBase64()
{
    return Base64UrlEncodeText(GetAgentName());
}

bool PeltaReg::SetAccessKey(const QString& key, std::int64_t expire, const QString& checksum)
{
    // An expired key is refused, and the cached key and flags stay as they were; an expire equal
    // to Now is accepted.
    if (expire < Now())
        return false;
    {
        std::lock_guard hold(cacheMutex_);
        accessKey_ = key;
        accessKeyExpire_ = expire;
        accessKeyChecksum_ = checksum;
    }
    account_valid = true;
    bound = true;
    return true;
}

// ---- Stored secrets ---------------------------------------------------------

QString PeltaReg::EncryptText(const QString& text) const
{
    return EncryptStoredText(text);
}

QString PeltaReg::DecryptText(const QString& text) const
{
    // A text that does not decipher is logged by its length only and gives empty, the same result
    // as an empty secret.
    const std::optional<QString> plain = DecryptStoredText(text);
    if (plain)
        return *plain;
    AppLog.Write(QStringLiteral("PeltaReg: a text of %1 characters does not decipher").arg(text.size()), LogGeneral);
    return {};
}

void PeltaReg::SetEncryptedSetting(const QString& name, const QString& text)
{
    SetConfigSetting(name, EncryptStoredText(text));
}

QString PeltaReg::GetEncryptedSetting(const QString& name, const QString& defaultValue)
{
    // The default is never stored: it is plain text, the setting is enciphered.
    const QString stored = config_->GetSetting(name, QString());
    // Nothing stored gives the default; a stored value that does not decipher gives empty, not the
    // default.
    if (stored.isEmpty())
        return defaultValue;
    const std::optional<QString> plain = DecryptStoredText(stored);
    if (plain)
        return *plain;
    AppLog.Write(QStringLiteral("PeltaReg: the stored setting %1 does not decipher").arg(name), LogGeneral);
    return {};
}

void PeltaReg::FillApiMethodMap(QMap<QString, QString>& map)
{
    // ApiMethodKeys and ApiNameCipherTexts are walked by the same index. An entry that does not
    // decipher still inserts its key, with an empty path.
    for (std::size_t i = 0; i < ApiMethodKeys.size(); ++i) {
        const QString key = QString::fromLatin1(ApiMethodKeys[i]);
        const std::optional<QString> path = DecryptStoredText(QString::fromLatin1(ApiNameCipherTexts[i]));
        if (!path)
            AppLog.Write(QStringLiteral("PeltaReg: the method path of %1 does not decipher").arg(key), LogGeneral);
        map.insert(key, path.value_or(QString()));
    }
}

// ---- Settings store, config.db and registry --------------------------------

bool PeltaReg::LoadSettings(PeltaSyncAgentSetting& store)
{
    {
        // The file lock covers the query and the fetch loop only, and is released before the
        // cached fields are set.
        const PeltaSQLite3::FileLock hold(*config_);
        Lithos::SQLiteStatement statement(config_->Connection());
        if (config_->QueryWith(QStringLiteral("select * from sync_agent_setting"), statement) > 0) {
            // A fetch error stops the loop and is logged under LogDB. Rows already read stay in
            // the store, and the load still returns true.
            try {
                while (statement.FetchRow())
                    store.Set(config_->ColumnText(QStringLiteral("prop_name"), statement),
                              config_->ColumnText(QStringLiteral("prop_value"), statement));
            } catch (const Lithos::SQLiteException& failure) {
                AppLog.Write(QStringLiteral("PeltaReg: loading the settings stopped: ") +
                                 PeltaSQLite3::FormatSQLiteException(failure),
                             LogDB);
            }
        }
    }
    // Read back from the store after the merge, so a value config.db lacked keeps what the store
    // held before.
    SetCache(&PeltaReg::syncFolder_, store.Get(QStringLiteral("sync_folder")));
    show_desktop_notify = store.Get(QStringLiteral("show_desktop_notify")) == QLatin1String("1");
    account_valid = store.Get(QStringLiteral("account_valid")) == QLatin1String("1");
    SetCache(&PeltaReg::login_, store.Get(QStringLiteral("login")));
    // The password is read and deciphered from config.db again, not taken from the store.
    GetPass();

    // The registry's proxy replaces the proxy_* entries just loaded from config.db.
    LoadProxy();
    ProxyToSetting(store);
    return true;
}

bool PeltaReg::SaveSettings(PeltaSyncAgentSetting& store)
{
    // config.db gets the store's proxy_* entries as they stand. Only afterwards are they replaced
    // from the cached proxy, which then goes to the registry.
    WriteSettings(store);
    ProxyToSetting(store);
    SaveProxy();
    return true;
}

bool PeltaReg::WriteSettings(const PeltaSyncAgentSetting& store)
{
    const QString pass = CachedPass();
    std::vector<std::pair<QString, QString>> settings;
    for (const AgentSettingRow& row : AgentSettingTable) {
        const QString name = QString::fromLatin1(row.name);
        // A non-empty cached password wins over the store's and is enciphered on each write. With
        // an empty cache, the store's pass entry is written as it stands.
        const bool cachedPass = name == QLatin1String("pass") && !pass.isEmpty();
        settings.emplace_back(name, cachedPass ? EncryptStoredText(pass) : store.Get(name));
    }
    return config_->SetSettings(settings);
}

bool PeltaReg::ImportRegistrySettings(PeltaSyncAgentSetting& store)
{
    // The registry proxy is loaded first, so the store's proxy entries match it before the write.
    LoadProxy();
    ProxyToSetting(store);

    store.Set(QStringLiteral("agent_ver"), AgentVer());
    // A new agent key is made on every import.
    store.Set(QStringLiteral("agent_key"), MakeAgentKey());
    const QString agentName = GetAgentName();
    store.Set(QStringLiteral("agent_name"), agentName);
    store.Set(QStringLiteral("agent_name_base64"), Base64UrlEncodeText(agentName));

    const QString currentFolder = GetSyncFolder();
    QString syncFolder;
    QString installDir;
    // Registry values win; the current folder and installDir_ are only the defaults of the reads.
    // The key is created when missing.
    WithKey(ProgramRegKey, true, [&](PeltaRegistryFunc& registry) {
        syncFolder = registry.ReadStringDef(QStringLiteral("sync_folder"), currentFolder);
        installDir = registry.ReadStringDef(QStringLiteral("install_dir"), installDir_);
    });
    // The same rule as GetSyncFolder: empty or "0" falls back, here to the folder config.db gives.
    if (syncFolder.isEmpty() || syncFolder == QLatin1String("0"))
        syncFolder = currentFolder;
    store.Set(QStringLiteral("sync_folder"), syncFolder);
    store.Set(QStringLiteral("install_dir"), installDir);

    // The digest of the folder now bound, not of the one config.db held before.
    store.Set(QStringLiteral("sync_folder_md5sum"), Md5Hex(syncFolder));
    store.Set(QStringLiteral("login"), CachedLogin());
    store.Set(QStringLiteral("first_sync_time"), QStringLiteral("0"));

    // Autostart is turned on before the write, whether or not the write succeeds.
    SetAutoStart(true);
    const bool written = WriteSettings(store);
    ProxyToSetting(store);
    SaveProxy();
    // After a failed write the imported folder is not created. SetSyncFolder binds the folder
    // config.db resolves to, and creates it when missing.
    if (!written) {
        // What config.db holds now is bound, as it is.
        SetSyncFolder(GetSyncFolder());
        return true;
    }
    // After a successful write the imported folder is created (a failure is shown to the user) and
    // cached.
    MakeSyncFolder(syncFolder);
    SetCache(&PeltaReg::syncFolder_, syncFolder);
    return true;
}

void PeltaReg::ProxyToSetting(PeltaSyncAgentSetting& store)
{
    const PeltaProxy proxy = Proxy();
    store.Set(QStringLiteral("proxy_server"), proxy.server);
    // Numbers are stored as decimal text, and the two flags as "1" or "0".
    store.Set(QStringLiteral("proxy_port"), QString::number(proxy.port));
    store.Set(QStringLiteral("proxy_type"), QString::number(proxy.type));
    store.Set(QStringLiteral("proxy_login"), proxy.login);
    store.Set(QStringLiteral("proxy_pass"), proxy.pass);
    store.Set(QStringLiteral("proxy_enable"), Flag(proxy.enable));
    store.Set(QStringLiteral("proxy_req_auth"), Flag(proxy.req_auth));
}

void PeltaReg::LoadProxy()
{
    PeltaProxy proxy;
    // The proxy is read under the registry lock and cached under the cache lock, never both at
    // once.
    WithRegistry([&proxy](PeltaRegistryFunc& registry) { registry.LoadProxy(proxy); });
    SetProxy(proxy);
}

void PeltaReg::SaveProxy()
{
    const PeltaProxy proxy = Proxy();
    WithRegistry([&proxy](PeltaRegistryFunc& registry) { registry.SaveProxy(proxy); });
}

bool PeltaReg::ResetAccount(PeltaSyncAgentSetting& store, const std::function<void()>& save)
{
    {
        // The cache is cleared first, so a save through WriteSettings finds no cached password and
        // writes the store's emptied pass.
        std::lock_guard hold(cacheMutex_);
        login_.clear();
        pass_.clear();
    }
    static const char* const emptied[] = {
        "login",       "pass",        "user_sn",            "agent_key",
        "agent_name",  "agent_name_base64", "user_id",      "member_access_token",
        "sync_folder", "sync_folder_md5sum", "account_valid",
    };
    static const char* const zeroed[] = {
        "dev_update", "last_login_time", "last_sync_time", "first_sync_time", "setting_time",
    };
    for (const char* name : emptied)
        store.Set(QString::fromLatin1(name), QString());
    for (const char* name : zeroed)
        store.Set(QString::fromLatin1(name), QStringLiteral("0"));
    // A save given by the caller replaces SaveSettings; either way the store has already been
    // emptied.
    if (save)
        save();
    else
        SaveSettings(store);
    return true;
}

// ---- Registry -----------------------------------------------------------------

void PeltaReg::WriteBool(const QString& name, bool on)
{
    // Each write opens ProgramRegKey, creating it when missing, and closes it again.
    WithKey(ProgramRegKey, true, [&](PeltaRegistryFunc& registry) { registry.WriteBool(name, on); });
}

void PeltaReg::WriteString(const QString& name, const QString& text)
{
    WithKey(ProgramRegKey, true, [&](PeltaRegistryFunc& registry) { registry.WriteString(name, text); });
}

QStringList PeltaReg::GetLinks()
{
    return WithKey(LinksKey(), true, [](PeltaRegistryFunc& registry) {
        QStringList links;
        // Empty values are skipped, so gaps close up: with Link01 and Link03 set, the list has two
        // items.
        for (int number = 1; number <= LinkCount; ++number) {
            const QString link = registry.ReadStringDef(LinkName(number), QString());
            if (!link.isEmpty())
                links.append(link);
        }
        return links;
    });
}

void PeltaReg::SetLinks(const QStringList& links)
{
    WithKey(LinksKey(), true, [&links](PeltaRegistryFunc& registry) {
        // Non-empty links are packed from Link01, and anything past 20 is logged and dropped.
        // Values after the last written number are then deleted: with 3 links written, Link04 to
        // Link20 are removed where present.
        int number = 0;
        for (const QString& link : links) {
            if (link.isEmpty())
                continue;
            if (number == LinkCount) {
                AppLog.Write(QStringLiteral("PeltaReg: only the first %1 links are kept").arg(LinkCount), LogGeneral);
                break;
            }
            registry.WriteString(LinkName(++number), link);
        }
        for (++number; number <= LinkCount; ++number)
            if (registry.ValueExists(LinkName(number)))
                registry.DeleteValue(LinkName(number));
    });
}

QString PeltaReg::AgentProgramPath() const
{
    // Built from installDir_, the running executable's folder, and ProgramName.
    return installDir_ + u'/' + ProgramName;
}

void PeltaReg::SetAutoStart(bool on)
{
    // Off removes an existing entry. On keeps an existing entry only when its program is named
    // ProgramName, is a regular file and is executable; otherwise the entry is written for
    // AgentProgramPath.
    const bool exists = AutoStartEntryExists();
    if (exists && !on) {
        RemoveAutoStartEntry();
        return;
    }
    if (!on)
        return;
    if (exists) {
        const QFileInfo started(AutoStartEntryProgram());
        // When there is no Exec line, the path is empty and fails the isFile test, so the entry is
        // rewritten.
        if (started.fileName() == ProgramName && started.isFile() && started.isExecutable())
            return;
        AppLog.Write(QStringLiteral("PeltaReg: the autostart entry starts \"%1\", not the agent; it is rewritten")
                         .arg(started.filePath()),
                     LogGeneral);
    }
    WriteAutoStartEntry(AgentProgramPath());
}

void PeltaReg::InitRegistry()
{
    const QString syncFolder = GetSyncFolder();
    WithKey(ProgramRegKey, true, [&](PeltaRegistryFunc& registry) {
        // install_dir follows the current install folder on every start. sync_folder is written
        // only when missing, so an existing value survives.
        WriteWhenDifferent(registry, QStringLiteral("install_dir"), installDir_);
        if (!registry.ValueExists(QStringLiteral("sync_folder")))
            registry.WriteString(QStringLiteral("sync_folder"), syncFolder);
    });
    WithKey(IconKey(), true, [](PeltaRegistryFunc& registry) {
        // ICON01 stands for the whole set: when it is present, nothing is written, even if other
        // names are missing.
        if (registry.ValueExists(QStringLiteral("ICON01")))
            return;
        registry.WriteString(QStringLiteral("ICON01"), QStringLiteral("Tessaron_001.ico"));
        registry.WriteString(QStringLiteral("ICON02"), QStringLiteral("Tessaron_002.ico"));
        registry.WriteString(QStringLiteral("ICON09"), QStringLiteral("Tessaron_009.ico"));
    });
}

void PeltaReg::UpdateRegistryPaths()
{
    const QString syncFolder = GetSyncFolder();
    WithKey(ProgramRegKey, true, [&](PeltaRegistryFunc& registry) {
        // Unlike InitRegistry, values are only rewritten, never created, so a missing value stays
        // missing.
        RewriteWhenDifferent(registry, QStringLiteral("install_dir"), installDir_);
        RewriteWhenDifferent(registry, QStringLiteral("sync_folder"), syncFolder);
    });
}

// ---- Cached values --------------------------------------------------------------

void PeltaReg::SetCache(QString PeltaReg::*member, const QString& value)
{
    // The pointer to member lets one locked setter and getter serve every cached QString field.
    std::lock_guard hold(cacheMutex_);
    this->*member = value;
}

QString PeltaReg::Cache(QString PeltaReg::*member) const
{
    std::lock_guard hold(cacheMutex_);
    return this->*member;
}

QString PeltaReg::CachedLogin() const { return Cache(&PeltaReg::login_); }
void PeltaReg::SetCachedLogin(const QString& login) { SetCache(&PeltaReg::login_, login); }
QString PeltaReg::CachedPass() const { return Cache(&PeltaReg::pass_); }
void PeltaReg::SetCachedPass(const QString& pass) { SetCache(&PeltaReg::pass_, pass); }
QString PeltaReg::CachedSyncFolder() const { return Cache(&PeltaReg::syncFolder_); }
QString PeltaReg::CachedAgentName() const { return Cache(&PeltaReg::agentName_); }
void PeltaReg::SetCachedAgentName(const QString& name) { SetCache(&PeltaReg::agentName_, name); }
QString PeltaReg::AgentVer() const { return Cache(&PeltaReg::agentVer_); }
void PeltaReg::SetAgentVer(const QString& version) { SetCache(&PeltaReg::agentVer_, version); }
QString PeltaReg::AccessKey() const { return Cache(&PeltaReg::accessKey_); }
QString PeltaReg::AccessKeyChecksum() const { return Cache(&PeltaReg::accessKeyChecksum_); }

std::int64_t PeltaReg::AccessKeyExpire() const
{
    // The expiry and the proxy are not QString, so they have their own locked accessors.
    std::lock_guard hold(cacheMutex_);
    return accessKeyExpire_;
}

PeltaProxy PeltaReg::Proxy() const
{
    std::lock_guard hold(cacheMutex_);
    return proxy_;
}

void PeltaReg::SetProxy(const PeltaProxy& proxy)
{
    std::lock_guard hold(cacheMutex_);
    proxy_ = proxy;
}
