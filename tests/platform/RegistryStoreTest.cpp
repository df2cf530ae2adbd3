/*
 * Tests the file-backed registry store. Values of all four types survive a reload, and key and
 * value names compare exactly. A damaged or too deeply nested file is moved aside and kept, while
 * an unreadable path is left untouched. Concurrent writers lose nothing, and the default file path
 * follows TESSARON_HOME, XDG_CONFIG_HOME and HOME. Each test uses its own temporary folder or an
 * in-memory store.
 */
#include "platform/RegistryStore.h"

#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

// Key paths use backslashes as separators; LinksKey is a subkey of ProgramKey, which several cases
// rely on.
const QString ProgramKey = QStringLiteral("Software\\Pelta\\Tessaron");
const QString LinksKey = QStringLiteral("Software\\Pelta\\Tessaron\\Links");

// Masks with 07777 to drop the file-type bits and keep only permission bits, so 0600 and 0700
// compare directly. EXPECT rather than ASSERT means a failed stat returns 0 from the zeroed
// struct.
mode_t ModeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

}  // namespace

TEST(RegistryStore, AllFourTypesSurviveTheFile)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("config/Pelta"));
    const QString path = folder + QStringLiteral("/registry.json");
    // The explicit length 11 is needed because the literal starts with a NUL byte: \x00 \x01 \xff,
    // a space, six letters and \n make 11 bytes.
    const QByteArray blob("\x00\x01\xff binary\n", 11);
    // Mixes backslashes, double quotes and non-ASCII letters so the string must be escaped and
    // re-read without loss.
    const QString text = QStringLiteral("C:\\Users\\ä \"quoted\" 雲");
    {
        RegistryStore store(path);
        EXPECT_FALSE(QFile::exists(path)) << "opening a missing file creates nothing";
        EXPECT_TRUE(store.WriteString(ProgramKey, QStringLiteral("sync_folder"), text));
        // 4294967295 is the largest 32-bit unsigned value, the upper edge of a dword.
        EXPECT_TRUE(store.WriteDword(ProgramKey, QStringLiteral("proxy_port"), 4294967295u));
        EXPECT_TRUE(store.WriteExpandString(ProgramKey, QStringLiteral("install_dir"), QStringLiteral("%HOME%")));
        EXPECT_TRUE(store.WriteBinary(ProgramKey, QStringLiteral("blob"), blob));
        EXPECT_TRUE(store.WriteString(ProgramKey, QStringLiteral("gone"), QStringLiteral("x")));
        // Written and then deleted, so "gone" must be absent from the reloaded value names.
        EXPECT_TRUE(store.DeleteValue(ProgramKey, QStringLiteral("gone")));
        EXPECT_TRUE(store.CreateKey(LinksKey));
    }
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u) << "created folders are private";
    // QDir::Hidden makes dot-prefixed temporary files show up too, so a stray one would fail this
    // check.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("registry.json")})
        << "no temporary file is left behind";

    RegistryStore reloaded(path);
    // The names come back sorted, not in write order: sync_folder was written first but is listed
    // last.
    EXPECT_EQ(reloaded.ValueNames(ProgramKey),
              (QStringList{QStringLiteral("blob"), QStringLiteral("install_dir"), QStringLiteral("proxy_port"),
                           QStringLiteral("sync_folder")}));
    EXPECT_EQ(reloaded.ValueType(ProgramKey, QStringLiteral("sync_folder")), RegistryValueType::String);
    EXPECT_EQ(reloaded.ReadString(ProgramKey, QStringLiteral("sync_folder")), text);
    EXPECT_EQ(reloaded.ValueType(ProgramKey, QStringLiteral("proxy_port")), RegistryValueType::Dword);
    EXPECT_EQ(reloaded.ReadDword(ProgramKey, QStringLiteral("proxy_port")), 4294967295u);
    EXPECT_EQ(reloaded.ValueType(ProgramKey, QStringLiteral("install_dir")), RegistryValueType::ExpandString);
    EXPECT_EQ(reloaded.ReadString(ProgramKey, QStringLiteral("install_dir")), QStringLiteral("%HOME%"));
    EXPECT_EQ(reloaded.ValueType(ProgramKey, QStringLiteral("blob")), RegistryValueType::Binary);
    EXPECT_EQ(reloaded.ReadBinary(ProgramKey, QStringLiteral("blob")), blob);
    // LinksKey was created without values, and it must still exist after the reload.
    EXPECT_TRUE(reloaded.KeyExists(LinksKey)) << "an empty key is kept";
    EXPECT_TRUE(reloaded.ValueNames(LinksKey).isEmpty());
}

TEST(RegistryStore, ReadsAreTypedAndKeysCompareExactly)
{
    // An in-memory store has no file path and is never saved, so these checks touch no disk.
    auto store = RegistryStore::InMemory();
    EXPECT_TRUE(store->FilePath().isEmpty());
    EXPECT_TRUE(store->WriteDword(ProgramKey, QStringLiteral("n"), 5));
    EXPECT_TRUE(store->WriteExpandString(ProgramKey, QStringLiteral("e"), QStringLiteral("%X%")));

    EXPECT_TRUE(store->KeyExists(ProgramKey)) << "a write creates its key";
    // Lower-casing the key, adding a trailing backslash, or naming the parent of the written key
    // each give false. No case folding, normalising or implicit parents take place.
    EXPECT_FALSE(store->KeyExists(ProgramKey.toLower()));
    EXPECT_FALSE(store->KeyExists(ProgramKey + u'\\'));
    EXPECT_FALSE(store->KeyExists(QStringLiteral("Software\\Pelta")));
    EXPECT_FALSE(store->ValueExists(ProgramKey, QStringLiteral("N")));

    // Reads check the stored type: a dword reads as neither string nor binary. An expand string
    // reads through ReadString but not ReadDword.
    EXPECT_EQ(store->ReadString(ProgramKey, QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(store->ReadBinary(ProgramKey, QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(store->ReadDword(ProgramKey, QStringLiteral("e")), std::nullopt);
    EXPECT_EQ(store->ReadString(ProgramKey, QStringLiteral("e")), QStringLiteral("%X%"));
    EXPECT_EQ(store->ValueType(ProgramKey, QStringLiteral("missing")), RegistryValueType::None);
    // A value name is looked up only under its own key, so "n" under LinksKey is None.
    EXPECT_EQ(store->ValueType(LinksKey, QStringLiteral("n")), RegistryValueType::None);

    // Deleting a missing value, creating an empty key name, or writing under one each return
    // false.
    EXPECT_FALSE(store->DeleteValue(ProgramKey, QStringLiteral("missing")));
    EXPECT_FALSE(store->CreateKey(QString()));
    EXPECT_FALSE(store->WriteString(QString(), QStringLiteral("v"), QStringLiteral("x")));
    // Deleting ProgramKey also removes its values, after which the key no longer exists.
    EXPECT_TRUE(store->DeleteKey(ProgramKey));
    EXPECT_FALSE(store->KeyExists(ProgramKey));
}

// Whatever is wrong with the file, it is kept under another name and the store
// starts empty and usable.
TEST(RegistryStore, DamagedFileIsMovedAsideAndKept)
{
    // The cases are, in order: empty, truncated, a top-level array, a non-numeric dword,
    // 4294967296 (one past the largest dword), a binary value the store refuses, an unknown type,
    // a missing value, a key mapped to a string, and invalid UTF-8 bytes.
    const QByteArray damaged[] = {
        "",
        "{\"Software\\\\Pelta\\\\Tessaron\": {\"proxy_port\": ",
        "[1, 2]",
        "{\"K\": {\"v\": {\"type\": \"dword\", \"value\": \"abc\"}}}",
        "{\"K\": {\"v\": {\"type\": \"dword\", \"value\": \"4294967296\"}}}",
        "{\"K\": {\"v\": {\"type\": \"binary\", \"value\": \"**\"}}}",
        "{\"K\": {\"v\": {\"type\": \"qword\", \"value\": \"1\"}}}",
        "{\"K\": {\"v\": {\"type\": \"string\"}}}",
        "{\"K\": \"v\"}",
        "{\"K\": {\"v\": {\"type\": \"string\", \"value\": \"\xff\xfe\"}}}",
    };
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("registry.json"));
    for (const QByteArray& content : damaged) {
        SCOPED_TRACE(content.toStdString());
        ASSERT_TRUE(WriteFileBytes(path, content));
        RegistryStore store(path);
        EXPECT_FALSE(store.KeyExists(QStringLiteral("K")));
        // The damaged original no longer sits at the path: it has been renamed aside.
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(store.WriteDword(ProgramKey, QStringLiteral("proxy_port"), 8080));
        // A second store opened on the same path reads the new value, so the first store wrote a
        // fresh file in place of the damaged one.
        EXPECT_EQ(RegistryStore(path).ReadDword(ProgramKey, QStringLiteral("proxy_port")), 8080u);
        QFile::remove(path);
    }

    // Every damaged file is still there, each under its own name, all within
    // the same second.
    const QStringList aside = QDir(temp.path()).entryList({QStringLiteral("registry.json.damaged-*")}, QDir::Files);
    // Ten distinct names for ten files made within one run show that the aside name does not
    // collide even when created in the same second.
    ASSERT_EQ(aside.size(), static_cast<qsizetype>(std::size(damaged)));
    QList<QByteArray> kept;
    for (const QString& name : aside)
        kept.append(ReadFileBytes(temp.filePath(name)));
    for (const QByteArray& content : damaged)
        EXPECT_TRUE(kept.contains(content)) << content.toStdString();
}

// A file nested far deeper than the store's three levels is set aside like
// any other damaged file, without reading through its depth on the stack.
TEST(RegistryStore, DeeplyNestedFileIsMovedAside)
{
    constexpr int kLevels = 1000000;
    const QByteArray deepArray = QByteArray(kLevels, '[') + QByteArray(kLevels, ']');
    // Each '{' becomes {"a": before the innermost 1. With two levels this gives {"a":{"a":1}}, so
    // the value is a million nested objects.
    const QByteArray deepValue = "{\"K\": {\"v\": " + QByteArray(kLevels, '{').replace("{", "{\"a\":") + "1" +
                                 QByteArray(kLevels, '}') + "}}";
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("registry.json"));
    for (const QByteArray& content : {deepArray, deepValue}) {
        // Only the first 40 bytes go into the trace, to keep the failure output readable.
        SCOPED_TRACE(content.left(40).toStdString());
        ASSERT_TRUE(WriteFileBytes(path, content));
        RegistryStore store(path);
        EXPECT_FALSE(store.KeyExists(QStringLiteral("K")));
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(store.WriteString(ProgramKey, QStringLiteral("language"), QStringLiteral("en")));
        EXPECT_EQ(RegistryStore(path).ReadString(ProgramKey, QStringLiteral("language")), QStringLiteral("en"));
        QFile::remove(path);
    }
    const QStringList aside = QDir(temp.path()).entryList({QStringLiteral("registry.json.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 2);
    QList<QByteArray> kept;
    for (const QString& name : aside)
        kept.append(ReadFileBytes(temp.filePath(name)));
    EXPECT_TRUE(kept.contains(deepArray));
    EXPECT_TRUE(kept.contains(deepValue));
}

TEST(RegistryStore, UnreadableFileIsNeverReplaced)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A folder in the file's place cannot be read as a file, even by root.
    const QString path = temp.filePath(QStringLiteral("registry.json"));
    // A folder with a file inside stands where the registry file should be.
    ASSERT_TRUE(QDir().mkdir(path));
    ASSERT_TRUE(WriteFileBytes(path + QStringLiteral("/inside"), "data"));

    RegistryStore store(path);
    // The write reports failure, but the value stays readable from memory for the rest of the
    // store's life.
    EXPECT_FALSE(store.WriteString(ProgramKey, QStringLiteral("v"), QStringLiteral("x"))) << "not saved";
    EXPECT_EQ(store.ReadString(ProgramKey, QStringLiteral("v")), QStringLiteral("x")) << "kept in memory";
    EXPECT_EQ(ReadFileBytes(path + QStringLiteral("/inside")), QByteArray("data"));
    // No registry.json.* entry appears: the unreadable path is neither moved aside nor replaced by
    // a temporary file.
    EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("registry.json.*")}, QDir::AllEntries).isEmpty());
}

TEST(RegistryStore, ConcurrentWritersLoseNothing)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("registry.json"));
    constexpr int Threads = 4;
    constexpr int Writes = 20;
    {
        // All threads write through one store with no lock of the test's own, so any serialising
        // has to happen inside the store.
        RegistryStore store(path);
        std::vector<std::thread> writers;
        for (int t = 0; t < Threads; ++t) {
            writers.emplace_back([&store, t] {
                for (int i = 0; i < Writes; ++i)
                    store.WriteDword(LinksKey, QStringLiteral("t%1-%2").arg(t).arg(i), static_cast<std::uint32_t>(i));
            });
        }
        for (auto& writer : writers)
            writer.join();
    }
    // 4 threads times 20 distinct names gives 80 values, read back from the file by a fresh store.
    EXPECT_EQ(RegistryStore(path).ValueNames(LinksKey).size(), Threads * Writes);
}

TEST(RegistryStore, DefaultFileFollowsTheEnvironment)
{
    struct Case {
        const char* tessaronHome;  // nullptr: unset
        const char* xdgConfigHome;
        const char* expected;
    };
    // A non-empty TESSARON_HOME wins outright. Without it, XDG_CONFIG_HOME plus Pelta/Tessaron is
    // used. An empty TESSARON_HOME with a relative XDG_CONFIG_HOME falls back to HOME/.config.
    const Case cases[] = {
        {"/data/t", "/cfg", "/data/t/registry.json"},
        {nullptr, "/cfg", "/cfg/Pelta/Tessaron/registry.json"},
        {"", "relative/cfg", "/home/u/.config/Pelta/Tessaron/registry.json"},
        {nullptr, nullptr, "/home/u/.config/Pelta/Tessaron/registry.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case makes its own ScopedEnvironment, so settings from one case do not carry into
        // the next.
        ScopedEnvironment env;
        env.Set("HOME", "/home/u");
        c.tessaronHome ? env.Set("TESSARON_HOME", c.tessaronHome) : env.Unset("TESSARON_HOME");
        c.xdgConfigHome ? env.Set("XDG_CONFIG_HOME", c.xdgConfigHome) : env.Unset("XDG_CONFIG_HOME");
        EXPECT_EQ(RegistryStore::DefaultFilePath(), QString::fromUtf8(c.expected));
    }
}
