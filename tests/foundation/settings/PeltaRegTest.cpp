/*
 * These tests check PeltaReg, the facade over config.db, the registry store and the files the
 * agent owns. Each test's fixture points TESSARON_HOME, HOME and XDG_CONFIG_HOME into a temporary
 * folder, gives PeltaReg an in-memory RegistryStore and a clock read from now_, records user
 * messages and shortens the SQLite retry pause. TearDown undoes the message sink and the pause,
 * which are global. The tests cover first start, file modes, sync folder rules, secret encryption,
 * access keys, links, autostart entries, settings moving between config.db and the registry,
 * concurrent registry use and the API method map.
 */
#include "foundation/settings/PeltaReg.h"

#include "foundation/settings/AutoStart.h"
#include "foundation/Constants.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/Xi18n.h"
#include "fakeservice/ApiMethodTable.h"
#include "tests/support/FileContents.h"
#include "tests/support/RecordingMessageSink.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

using Type = RegistryValueType;

// SetLinks stores its list under this subkey as Link01, Link02 and so on.
QString LinksKey()
{
    return ProgramRegKey + QStringLiteral("\\Links");
}

// A facade over a temporary data folder, home and config folder, an
// in-memory registry and a clock the test sets.
class PeltaRegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(Home()));
        env_.Set("TESSARON_HOME", Path("data").toStdString());
        env_.Set("HOME", Home().toStdString());
        env_.Set("XDG_CONFIG_HOME", Path("config").toStdString());
        // The pause is global, so it is shortened here to keep busy-database retries fast and is
        // put back in TearDown for later tests.
        Lithos::SQLiteStatement::SetPauseDuration(1ms);
        sink_ = RecordingMessageSink::InstallNew();
    }

    void TearDown() override
    {
        // Uninstalling the sink keeps messages from later tests out of this fixture's recorder.
        UserMessageSink::Install(nullptr);
        Lithos::SQLiteStatement::SetPauseDuration(Lithos::SQLiteStatement::DefaultPause);
    }

    std::unique_ptr<PeltaReg> MakeReg()
    {
        // The clock reads now_ on every call, so a test can move time after the PeltaReg exists.
        return std::make_unique<PeltaReg>(*store_, [this] { return now_.load(); });
    }

    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QString Home() const { return Path("home"); }
    QString ProfileFolder() const { return Home() + QStringLiteral("/tessaron"); }

    QTemporaryDir dir_;
    ScopedEnvironment env_;
    std::shared_ptr<RecordingMessageSink> sink_;
    std::unique_ptr<RegistryStore> store_ = RegistryStore::InMemory();
    // A fixed start second makes the agent key predictable: the MD5 hex of "_1700000000".
    std::atomic<std::int64_t> now_{1700000000};
};

TEST_F(PeltaRegTest, FirstStartStoresAndCreatesTheProfileFolder)
{
    ASSERT_FALSE(QFileInfo::exists(Path("data/config.db")));
    {
        const auto reg = MakeReg();
        EXPECT_TRUE(QFileInfo::exists(Path("data/config.db")));
        EXPECT_EQ(reg->ProgramFolder(), Path("data"));
        EXPECT_TRUE(QFileInfo(reg->MarkerFolder()).isDir());
        EXPECT_EQ(reg->MarkerFolder(), Path("data/.ShellCache/"));
        // folder_missing is true because the profile folder did not exist before this start; the
        // second MakeReg below finds it and reports false.
        EXPECT_TRUE(reg->folder_missing);
        EXPECT_TRUE(QFileInfo(ProfileFolder()).isDir());
        EXPECT_EQ(reg->GetSettingOr(QStringLiteral("sync_folder"), QStringLiteral("none")), ProfileFolder());
        EXPECT_EQ(reg->GetDefaultSyncFolder(), ProfileFolder());
        EXPECT_EQ(reg->AgentVer(), QStringLiteral(TESSARON_VERSION));
        // An empty path with 3 asks for the first three dot-separated parts of the program
        // version.
        EXPECT_EQ(reg->GetFileVersion(QString(), 3), QStringLiteral(TESSARON_VERSION).section(u'.', 0, 2));

        EXPECT_EQ(store_->ReadString(ProgramRegKey, QStringLiteral("sync_folder")), ProfileFolder());
        EXPECT_EQ(store_->ReadString(ProgramRegKey, QStringLiteral("install_dir")), reg->InstallDir());
        EXPECT_EQ(store_->ReadString(ProgramRegKey + QStringLiteral("\\icon"), QStringLiteral("ICON09")),
                  QStringLiteral("Tessaron_009.ico"));
    }
    EXPECT_FALSE(MakeReg()->folder_missing);
}

// lstat reads a symlink's own mode instead of following it, and the 07777 mask drops the file type
// bits.
mode_t ModeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// The password lies in config.db under a passphrase every copy of the
// program knows: nothing of the data folder is readable by others, neither
// what this start makes under the usual umask nor what an earlier version
// left open.
TEST_F(PeltaRegTest, TheDataFolderAndEverythingInItAreTheAgentsAlone)
{
    // Umask 022 would leave new folders at 0755 and files at 0644, so the checks below prove that
    // the agent sets the modes itself. The old umask is put back at the end.
    const mode_t umaskBefore = ::umask(022);
    {
        const auto reg = MakeReg();
        reg->SetPass(QStringLiteral("secret"));
    }
    EXPECT_EQ(ModeOf(Path("data")), 0700u);
    EXPECT_EQ(ModeOf(Path("data/config.db")), 0600u);
    EXPECT_EQ(ModeOf(Path("data/.ShellCache")), 0700u);

    // As an earlier version left them, next to an item the agent never
    // made: a link to a file outside, which is not followed.
    const QString outside = Path("outside.txt");
    // The symlink in data points to this 0644 file outside; the final check shows that the modes
    // are not changed through the link.
    ASSERT_TRUE(WriteFileBytes(outside, "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(outside, Path("data/link.txt")));
    ASSERT_TRUE(WriteFileBytes(Path("data/.ShellCache/marker"), ""));
    ASSERT_TRUE(WriteFileBytes(Path("data/profile.db"), ""));
    for (const char* name : {"data", "data/.ShellCache"})
        ASSERT_EQ(::chmod(QFile::encodeName(Path(name)).constData(), 0755), 0);
    for (const char* name : {"data/config.db", "data/.ShellCache/marker", "data/profile.db"})
        ASSERT_EQ(::chmod(QFile::encodeName(Path(name)).constData(), 0644), 0);

    const auto reg = MakeReg();
    // The password still deciphers after the modes are tightened.
    EXPECT_EQ(reg->GetPass(), QStringLiteral("secret"));
    EXPECT_EQ(ModeOf(Path("data")), 0700u);
    EXPECT_EQ(ModeOf(Path("data/.ShellCache")), 0700u);
    for (const char* name : {"data/config.db", "data/.ShellCache/marker", "data/profile.db"})
        EXPECT_EQ(ModeOf(Path(name)), 0600u) << name;
    EXPECT_EQ(ModeOf(outside), 0644u);
    ::umask(umaskBefore);
}

// A stored "0" and an empty value both fall back to the profile folder, for both the read value
// and the cached value.
TEST_F(PeltaRegTest, SyncFolderZeroOrEmptyGivesTheProfileFolder)
{
    const auto reg = MakeReg();
    for (const char* stored : {"0", ""}) {
        SCOPED_TRACE(stored);
        reg->SetConfigSetting(QStringLiteral("sync_folder"), QString::fromLatin1(stored));
        EXPECT_EQ(reg->GetSyncFolder(), ProfileFolder());
        EXPECT_EQ(reg->CachedSyncFolder(), ProfileFolder());
    }
}

// SetSyncFolder creates at most one missing level. A path taken by a file, or one needing two new
// levels, is refused: the previous folder stays and exactly one _MkdirFail message is shown.
TEST_F(PeltaRegTest, SetSyncFolderCreatesOneLevelOrShowsMkdirFail)
{
    const auto reg = MakeReg();
    ASSERT_TRUE(WriteFileBytes(Path("home/a-file"), QByteArray()));

    const struct {
        const char* folder;
        bool stored;
    } cases[] = {
        {"home/a-file", false},       // a file of that name
        {"home/missing/deeper", false},  // more than one level missing
        {"home/new", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto before = sink_->Messages().size();
        const QString previous = reg->GetSyncFolder();
        const QString folder = Path(c.folder);

        EXPECT_EQ(reg->SetSyncFolder(folder), c.stored);
        EXPECT_EQ(reg->GetSyncFolder(), c.stored ? folder : previous);
        if (c.stored) {
            EXPECT_TRUE(QFileInfo(folder).isDir());
            EXPECT_EQ(sink_->Messages().size(), before);
        } else {
            ASSERT_EQ(sink_->Messages().size(), before + 1);
            EXPECT_EQ(sink_->Messages().back().text, Xi18n::Text(XText::_MkdirFail));
        }
    }
    // A refused path leaves the existing file of that name in place.
    EXPECT_TRUE(QFileInfo(Path("home/a-file")).isFile());
}

// EncryptText yields base64 with '=' padding, and DecryptText must accept it with the padding
// stripped. 16 cipher bytes make 24 characters ending "==", which leaves 22; 32 bytes make 44
// characters ending "=", which leaves 43.
TEST_F(PeltaRegTest, DecryptTextRestoresThePadding)
{
    const auto reg = MakeReg();
    const struct {
        const char* plain;
        int stripped;  // "=" removed from the end
        int length;
    } cases[] = {
        {"short", 2, 22},                  // 16 cipher bytes
        {"seventeen bytes!!", 1, 43},      // 32 cipher bytes
        {"seventeen bytes!!", 0, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const QString plain = QString::fromLatin1(c.plain);
        const QString cipher = reg->EncryptText(plain);
        ASSERT_TRUE(cipher.endsWith(QString(c.stripped, u'=')));
        const QString text = cipher.chopped(c.stripped);
        ASSERT_EQ(text.size(), c.length);
        EXPECT_EQ(reg->DecryptText(text), plain);
    }
}

TEST_F(PeltaRegTest, SecretsThatDoNotDecipherGiveEmptyAndStayOutOfTheLog)
{
    const auto reg = MakeReg();
    // The log is drained first, so each check sees only what the following calls logged.
    AppLog.TakeBuffer();
    // The three inputs are text that is not base64, well-formed base64 that does not decipher, and
    // a real cipher text cut short by three characters.
    const QString bad[] = {QStringLiteral("not base64 at all!"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA"),
                           reg->EncryptText(QStringLiteral("ok")).chopped(3)};
    for (const QString& text : bad) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(reg->DecryptText(text), QString());
        // The same bad text stored as the pass setting also gives an empty password.
        reg->SetConfigSetting(QStringLiteral("pass"), text);
        EXPECT_EQ(reg->GetPass(), QString());
        EXPECT_FALSE(AppLog.TakeBuffer().contains(text));
    }

    // A password going through storage, load and save is never logged.
    const QString secret = QStringLiteral("Secret-Word-4711");
    PeltaSyncAgentSetting settings;
    reg->SetPass(secret);
    reg->LoadSettings(settings);
    reg->SaveSettings(settings);
    EXPECT_EQ(reg->GetPass(), secret);
    const QString logged = AppLog.TakeBuffer();
    EXPECT_FALSE(logged.contains(secret));
    EXPECT_FALSE(logged.contains(reg->EncryptText(secret)));
}

TEST_F(PeltaRegTest, SetAccessKeyAcceptsAnExpiryUpToTheCurrentSecond)
{
    const struct {
        std::int64_t offset;
        bool accepted;
    } cases[] = {{0, true}, {-1, false}};
    // A fresh PeltaReg per case keeps the state of one case from reaching the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const auto reg = MakeReg();
        // An expiry equal to the current second is accepted; one second earlier is refused. A
        // refused key leaves the key, the checksum, the expiry and both flags empty or zero.
        EXPECT_EQ(reg->SetAccessKey(QStringLiteral("key"), now_ + c.offset, QStringLiteral("sum")), c.accepted);
        EXPECT_EQ(reg->bound.load(), c.accepted);
        EXPECT_EQ(reg->account_valid.load(), c.accepted);
        EXPECT_EQ(reg->AccessKey(), c.accepted ? QStringLiteral("key") : QString());
        EXPECT_EQ(reg->AccessKeyChecksum(), c.accepted ? QStringLiteral("sum") : QString());
        EXPECT_EQ(reg->AccessKeyExpire(), c.accepted ? now_ + c.offset : 0);
    }
}

TEST_F(PeltaRegTest, MakeAgentKeyChangesOnlyWithTheSecond)
{
    const auto reg = MakeReg();
    // The key is the MD5 hex of "_" plus the current second, so it repeats within a second and
    // changes when now_ advances.
    const QString first = reg->MakeAgentKey();
    EXPECT_EQ(first, Md5Hex(QStringLiteral("_1700000000")));
    EXPECT_EQ(reg->MakeAgentKey(), first);
    ++now_;
    EXPECT_NE(reg->MakeAgentKey(), first);
}

TEST_F(PeltaRegTest, SetLinksDeletesTheLinksBeyondTheNewList)
{
    const auto reg = MakeReg();
    QStringList twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.append(QStringLiteral("\\folder%1").arg(i));
    reg->SetLinks(twenty);
    EXPECT_EQ(reg->GetLinks(), twenty);

    // The empty entry is skipped and the rest are numbered without a gap as Link01 to Link03;
    // Link04 to Link20 from the earlier list are deleted.
    reg->SetLinks({QStringLiteral("\\a"), QString(), QStringLiteral("\\b"), QStringLiteral("\\c")});
    EXPECT_EQ(store_->ValueNames(LinksKey()),
              QStringList({QStringLiteral("Link01"), QStringLiteral("Link02"), QStringLiteral("Link03")}));
    EXPECT_EQ(reg->GetLinks(), QStringList({QStringLiteral("\\a"), QStringLiteral("\\b"), QStringLiteral("\\c")}));
}

// The entry always starts an agent program: one written by another program
// (tessaron-bind) or naming a program that is gone is rewritten for this
// installation's agent; one that starts an agent, here or installed
// elsewhere, is left as it is.
TEST_F(PeltaRegTest, SetAutoStartLeavesOnlyEntriesThatStartAnAgent)
{
    // The data home points into the temporary folder, because SetAutoStart also installs the icon
    // there.
    env_.Set("XDG_DATA_HOME", Path("share").toStdString());
    const auto reg = MakeReg();
    // Makes an owner-only executable script, so an entry naming it names a program that exists.
    auto executable = [this](const char* name) {
        const QString path = Path(name);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        EXPECT_TRUE(WriteFileBytes(path, "#!/bin/sh\n"));
        EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return path;
    };
    const QString binder = executable("bin/tessaron-bind");
    const QString otherAgent = executable("opt/other install/tessaron");
    // X-Mine marks entries written by the test, so a kept entry can be told byte for byte from one
    // the agent rewrote.
    auto entryFor = [](const QString& program) {
        return "[Desktop Entry]\nType=Application\nExec=" + DesktopExecArgument(program).toUtf8() + "\nX-Mine=1\n";
    };
    const struct {
        const char* name;
        QByteArray existing;  // empty: no entry
        bool on;
        bool kept;  // the existing entry is left byte for byte
    } cases[] = {
        {"written by the binding program", entryFor(binder), true, false},
        {"naming an agent that is gone", entryFor(Path("gone/tessaron")), true, false},
        {"without an Exec line", "[Desktop Entry]\nType=Application\n", true, false},
        {"starting another installation's agent", entryFor(otherAgent), true, true},
        {"none", {}, true, false},
        {"removed when off", entryFor(binder), false, false},
        {"none and off", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from either no entry or exactly the given one.
        QFile::remove(AutoStartEntryPath());
        if (!c.existing.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(Path("config/autostart")));
            ASSERT_TRUE(WriteFileBytes(AutoStartEntryPath(), c.existing));
        }
        reg->SetAutoStart(c.on);
        ASSERT_EQ(QFile::exists(AutoStartEntryPath()), c.on);
        if (!c.on)
            continue;
        const QByteArray text = ReadFileBytes(AutoStartEntryPath());
        if (c.kept) {
            EXPECT_EQ(text, c.existing);
            continue;
        }
        // Both sides are compared as std::string so that a failure prints the paths; a rewritten
        // entry must start this installation's agent.
        EXPECT_EQ(AutoStartEntryProgram().toStdString(), reg->AgentProgramPath().toStdString());
        EXPECT_EQ(QFileInfo(reg->AgentProgramPath()).fileName(), ProgramName);
        EXPECT_FALSE(text.contains("Icon=folder")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nIcon=")) << text.toStdString();
    }
    EXPECT_EQ(AutoStartEntryPath(), Path("config/autostart/tessaron.desktop"));
    EXPECT_TRUE(QFileInfo::exists(Path("share/icons/hicolor/scalable/apps/tessaron.svg")));
}

// The path is put in double quotes; '"', '$' and '\' get a backslash, each backslash is then
// doubled again, and '%' becomes "%%". So '$' turns into \\$ and '\' into \\\\. DesktopExecProgram
// reverses this and keeps only the first argument.
TEST(PeltaRegAutoStart, ExecLineQuotesThePath)
{
    const QString awkward = QStringLiteral("/opt/a b/$x\"y\\z%");
    const QString text = AutoStartEntryText(awkward);
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/a b/\\\\$x\\\\\"y\\\\\\\\z%%\"\n")));
    const QString exec = text.section(QStringLiteral("\nExec="), 1).section(u'\n', 0, 0);
    EXPECT_EQ(DesktopExecProgram(exec), awkward);
    EXPECT_EQ(DesktopExecProgram(QStringLiteral("/usr/bin/tessaron --flag")), QStringLiteral("/usr/bin/tessaron"));
    // A path that is empty, relative or contains a line break gives no entry text at all.
    for (const char* unusable : {"", "relative/agent", "/opt/line\nbreak"}) {
        SCOPED_TRACE(unusable);
        EXPECT_EQ(AutoStartEntryText(QString::fromLatin1(unusable)), QString());
    }
}

TEST_F(PeltaRegTest, PasswordChangesSurviveALaterSave)
{
    const struct {
        const char* name;
        std::function<void(PeltaReg&, PeltaSyncAgentSetting&)> change;
        const char* expected;
    } cases[] = {
        {"cleared", [](PeltaReg& reg, PeltaSyncAgentSetting& settings) { reg.ClearPass(settings); }, ""},
        {"replaced", [](PeltaReg& reg, PeltaSyncAgentSetting&) { reg.SetPass(QStringLiteral("new")); }, "new"},
    };
    // After LoadSettings has cached the old password, a later SaveSettings must not write it back
    // over the cleared or replaced one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reg = MakeReg();
        PeltaSyncAgentSetting settings;
        reg->SetPass(QStringLiteral("old password"));
        reg->LoadSettings(settings);
        ASSERT_EQ(reg->CachedPass(), QStringLiteral("old password"));

        c.change(*reg, settings);
        reg->SaveSettings(settings);
        EXPECT_EQ(reg->GetPass(), QString::fromLatin1(c.expected));
    }
}

TEST_F(PeltaRegTest, SettingsRoundTripThroughConfigDbAndRegistry)
{
    PeltaSyncAgentSetting saved;
    {
        const auto reg = MakeReg();
        // Every setting first gets "name value"; a few are then overridden with values the agent
        // reads as a path or a flag.
        for (const QString& name : saved.Names())
            saved.Set(name, name + QStringLiteral(" value"));
        saved.Set(QStringLiteral("sync_folder"), Path("home/saved"));
        saved.Set(QStringLiteral("show_desktop_notify"), QStringLiteral("0"));
        saved.Set(QStringLiteral("account_valid"), QStringLiteral("1"));
        PeltaProxy proxy;
        proxy.server = QStringLiteral("proxy.example");
        proxy.port = 8080;
        proxy.enable = true;
        proxy.req_auth = true;
        proxy.type = 2;
        proxy.login = QStringLiteral("proxy user");
        proxy.pass = QStringLiteral("proxy pass");
        reg->SetProxy(proxy);
        reg->SetCachedPass(QStringLiteral("account pass"));
        reg->SaveSettings(saved);
    }
    const struct {
        const char* name;
        Type type;
        const char* value;
    } registry[] = {
        {"proxy_server", Type::String, "proxy.example"}, {"proxy_port", Type::Dword, "8080"},
        {"proxy_type", Type::Dword, "2"},                {"proxy_login", Type::String, "proxy user"},
        {"proxy_pass", Type::String, "proxy pass"},      {"proxy_enable", Type::Dword, "1"},
        {"proxy_req_auth", Type::Dword, "1"},
    };
    // SaveSettings puts the proxy fields in the registry, with numbers and flags as Dword and text
    // as String, and copies them into the settings object.
    for (const auto& r : registry) {
        SCOPED_TRACE(r.name);
        const QString name = QString::fromLatin1(r.name);
        EXPECT_EQ(store_->ValueType(ProgramRegKey, name), r.type);
        EXPECT_EQ(saved.Get(name), QString::fromLatin1(r.value));
    }
    // The control form writes registry-flagged settings as strings; loading repairs them.
    store_->WriteString(ProgramRegKey, QStringLiteral("proxy_port"), QStringLiteral("3128"));
    saved.Set(QStringLiteral("proxy_port"), QStringLiteral("3128"));

    const auto reg = MakeReg();
    PeltaSyncAgentSetting loaded;
    reg->LoadSettings(loaded);
    for (const QString& name : saved.Names()) {
        // The pass setting is skipped because loaded holds the encrypted form, which is checked
        // below.
        if (name == QLatin1String("pass"))
            continue;
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(loaded.Get(name), saved.Get(name));
    }
    EXPECT_EQ(store_->ReadDword(ProgramRegKey, QStringLiteral("proxy_port")), 3128u);
    EXPECT_EQ(reg->Proxy().port, 3128);
    EXPECT_EQ(loaded.Get(QStringLiteral("pass")), reg->EncryptText(QStringLiteral("account pass")));
    EXPECT_EQ(reg->CachedPass(), QStringLiteral("account pass"));
    // The cached login comes from the "login" setting, which was set to "login value" above.
    EXPECT_EQ(reg->CachedLogin(), QStringLiteral("login value"));
    EXPECT_EQ(reg->CachedSyncFolder(), Path("home/saved"));
    EXPECT_FALSE(reg->show_desktop_notify);
    EXPECT_TRUE(reg->account_valid);
}

// ImportRegistrySettings takes sync_folder from the registry, stores it with its MD5, creates the
// folder and restores the deleted install_dir. It also fills in the agent key, name and version,
// keeps the cached login and password, and creates the autostart entry.
TEST_F(PeltaRegTest, ImportRegistrySettingsBindsTheRegistrysSyncFolder)
{
    const auto reg = MakeReg();
    const QString bound = Path("home/bound");
    store_->WriteString(ProgramRegKey, QStringLiteral("sync_folder"), bound);
    store_->DeleteValue(ProgramRegKey, QStringLiteral("install_dir"));
    reg->SetCachedLogin(QStringLiteral("bob"));
    reg->SetCachedPass(QStringLiteral("bob's pass"));

    PeltaSyncAgentSetting settings;
    EXPECT_TRUE(reg->ImportRegistrySettings(settings));

    EXPECT_EQ(settings.Get(QStringLiteral("sync_folder")), bound);
    EXPECT_EQ(settings.Get(QStringLiteral("sync_folder_md5sum")), Md5Hex(bound));
    EXPECT_EQ(reg->GetSettingOr(QStringLiteral("sync_folder_md5sum"), QString()), Md5Hex(bound));
    EXPECT_EQ(reg->GetSyncFolder(), bound);
    EXPECT_TRUE(QFileInfo(bound).isDir());
    EXPECT_EQ(settings.Get(QStringLiteral("install_dir")), reg->InstallDir());
    EXPECT_EQ(store_->ReadString(ProgramRegKey, QStringLiteral("install_dir")), reg->InstallDir());
    EXPECT_EQ(settings.Get(QStringLiteral("agent_key")), Md5Hex(QStringLiteral("_1700000000")));
    EXPECT_EQ(settings.Get(QStringLiteral("agent_name_base64")), Base64UrlEncodeText(reg->GetAgentName()));
    EXPECT_EQ(settings.Get(QStringLiteral("agent_ver")), reg->AgentVer());
    EXPECT_EQ(reg->GetLogin(), QStringLiteral("bob"));
    EXPECT_EQ(reg->GetPass(), QStringLiteral("bob's pass"));
    EXPECT_TRUE(AutoStartEntryExists());
}

TEST_F(PeltaRegTest, UpdateRegistryPathsRewritesOnlyExistingValues)
{
    const auto reg = MakeReg();
    store_->WriteString(ProgramRegKey, QStringLiteral("sync_folder"), QStringLiteral("/stale"));
    store_->DeleteValue(ProgramRegKey, QStringLiteral("install_dir"));
    // UpdateRegistryPaths rewrites sync_folder but does not create install_dir while it is absent.
    reg->UpdateRegistryPaths();
    EXPECT_EQ(store_->ReadString(ProgramRegKey, QStringLiteral("sync_folder")), ProfileFolder());
    EXPECT_FALSE(store_->ValueExists(ProgramRegKey, QStringLiteral("install_dir")));

    // An install_dir that differs only in case plus one extra character is still replaced by
    // InitRegistry with the real folder.
    store_->WriteString(ProgramRegKey, QStringLiteral("install_dir"), reg->InstallDir().toUpper() + u'x');
    reg->InitRegistry();
    EXPECT_EQ(store_->ReadString(ProgramRegKey, QStringLiteral("install_dir")), reg->InstallDir());
}

TEST_F(PeltaRegTest, ResetAccountEmptiesTheBindingAndSaves)
{
    const auto reg = MakeReg();
    PeltaSyncAgentSetting settings;
    settings.Set(QStringLiteral("login"), QStringLiteral("bob"));
    settings.Set(QStringLiteral("last_sync_time"), QStringLiteral("123"));
    settings.Set(QStringLiteral("bw_upload"), QStringLiteral("99"));
    reg->SetCachedLogin(QStringLiteral("bob"));
    reg->SetCachedPass(QStringLiteral("pw"));
    int saves = 0;

    // ResetAccount calls the save callback once, empties the login and password, sets
    // last_sync_time to "0" and leaves bandwidth settings alone.
    EXPECT_TRUE(reg->ResetAccount(settings, [&] { ++saves; }));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(reg->CachedLogin(), QString());
    EXPECT_EQ(reg->CachedPass(), QString());
    EXPECT_EQ(settings.Get(QStringLiteral("login")), QString());
    EXPECT_EQ(settings.Get(QStringLiteral("last_sync_time")), QStringLiteral("0"));
    EXPECT_EQ(settings.Get(QStringLiteral("bw_upload")), QStringLiteral("99"));
}

// Three threads rewrite the links while this thread toggles auto_start. Afterwards Links holds
// only Link01, no Link value has landed in the program key, and auto_start is still a Dword: each
// call sequence stayed on its own key.
TEST_F(PeltaRegTest, RegistrySequencesFromSeveralThreadsStayOnTheirKeys)
{
    const auto reg = MakeReg();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                reg->SetLinks({QStringLiteral("\\a")});
        });
    for (int i = 0; i < 3000; ++i)
        reg->WriteBool(QStringLiteral("auto_start"), i % 2 == 0);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(store_->ValueNames(LinksKey()), QStringList({QStringLiteral("Link01")}));
    for (const QString& name : store_->ValueNames(ProgramRegKey))
        EXPECT_FALSE(name.startsWith(QLatin1String("Link"))) << name.toStdString();
    EXPECT_EQ(store_->ValueType(ProgramRegKey, QStringLiteral("auto_start")), Type::Dword);
}

TEST(PeltaRegApiMethodMap, DeciphersTheFourteenPaths)
{
    QMap<QString, QString> map;
    PeltaReg::FillApiMethodMap(map);
    // FillApiMethodMap must give 14 entries, each equal to the path that ApiMethodPlainTable lists
    // for its key.
    ASSERT_EQ(map.size(), 14);
    for (const ApiMethodPath& entry : ApiMethodPlainTable) {
        SCOPED_TRACE(entry.key);
        EXPECT_EQ(map.value(QString::fromLatin1(entry.key)), QString::fromLatin1(entry.path));
    }
}

}  // namespace
