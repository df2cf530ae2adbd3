/*
 * Tests the background version check against a local UpdateServer. Each run fetches a JSON object
 * of entries from the plain list URL, where each entry maps a file name to a version, a URL and an
 * MD5 digest, and it downloads only over HTTPS. Each download is checked against its digest before
 * the file is staged or replaces one in a temporary update folder. Reports reach the test through
 * the setup callback as "type|version" strings. Run starts one thread and joins it, so reports are
 * read only after it ends. SetUp puts AppState online because the last test shows no transfer runs
 * in any other state.
 */
#include "shell/update/PeltaCheckVersionThread.h"
#include "tests/shell/update/UpdateServer.h"

#include "tests/support/WaitUntil.h"

#include "client/CallLimits.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <mutex>
#include <vector>

namespace {

// Hex MD5 of the bytes, the form these tests put in each entry's md5sum field.
QString Md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Gives an empty array when the file cannot be opened, so a missing file compares unequal to any
// expected non-empty content.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PeltaCheckVersionThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Ready());
        ASSERT_TRUE(dir_.isValid());
        AppState = XAPPOnline;
    }

    QString Folder() const { return dir_.filePath(QStringLiteral("update")); }
    QString File(const QString& name) const { return Folder() + u'/' + name; }

    // The name, version, URL and digest are put into the JSON text as given, with no escaping. A
    // caller that wants a backslash inside a JSON string must therefore pass two.
    QByteArray EntryText(const QString& name, const QString& version, const QString& url, const QString& md5) const
    {
        return QStringLiteral("\"%1\":{\"version\":\"%2\",\"url\":\"%3\",\"md5sum\":\"%4\"}")
            .arg(name, version, url, md5)
            .toUtf8();
    }

    // Wraps the entries in braces to make the one JSON object served as the list.
    void ServeList(const QList<QByteArray>& entries) { server_.Serve("/checkVer.php", "{" + entries.join(',') + "}"); }

    // The running versions are below the 9.0.0 the program entries list, so those entries count as
    // newer. reportNone defaults to true; AListThatCannotBeUsedIsReportedAndChangesNothing shows
    // that with false a failed list reports nothing.
    PeltaCheckVersionThread::Setup MakeSetup(bool reportNone = true)
    {
        PeltaCheckVersionThread::Setup setup;
        setup.updateFolder = Folder();
        setup.runningVersion3 = QStringLiteral("1.0.0");
        setup.runningVersion4 = QStringLiteral("1.0.0.1");
        setup.baseInstallVersion = QStringLiteral("0.8.116");
        setup.reportNone = reportNone;
        setup.http.listUrl = server_.PlainUrl("/checkVer.php?%d");
        setup.http.caFile = server_.CaFile();
        setup.http.connectTimeout = std::chrono::milliseconds(3000);
        // The callback runs on the check thread while the test thread may read reports_, so both
        // sides take mutex_.
        setup.callback = [this](const QString& type, const QString& version) {
            std::lock_guard<std::mutex> guard(mutex_);
            reports_ << type + u'|' + version;
        };
        return setup;
    }

    // reports_ keeps growing across runs within one test, which is why tests clear it between
    // runs.
    QStringList Run(PeltaCheckVersionThread::Setup setup)
    {
        PeltaCheckVersionThread thread(std::move(setup));
        thread.Start();
        thread.Join();
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

    UpdateServer server_;
    QTemporaryDir dir_;
    std::mutex mutex_;
    QStringList reports_;
};

TEST_F(PeltaCheckVersionThreadTest, ANewerUpdaterIsVerifiedAndReplacesTheOldOneWhichIsKept)
{
    ASSERT_TRUE(QDir().mkpath(Folder()));
    QFile old(File(QStringLiteral("Updater.exe")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old updater");
    old.close();
    const QByteArray updater = "new updater";
    server_.Serve("/Updater.exe", updater);
    ServeList({EntryText(QStringLiteral("Updater.exe"), QStringLiteral("1.2.3"), server_.SecureUrl("/Updater.exe"),
                         Md5(updater))});

    // "|" is a report with an empty type and version, the only report when just the updater
    // changed. The old updater is kept as Updater.bak, and no "~"-prefixed staging copy is left
    // behind.
    EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("|")});
    EXPECT_EQ(Read(File(QStringLiteral("Updater.exe"))), updater);
    EXPECT_EQ(Read(File(QStringLiteral("Updater.bak"))), QByteArray("old updater"));
    EXPECT_FALSE(QFile::exists(File(QStringLiteral("~Updater.exe"))));
}

TEST_F(PeltaCheckVersionThreadTest, ANewerProgramIsDownloadedOverHttpsAndReported)
{
    const QByteArray program = "program 9";
    server_.Serve("/tessaron", program);
    ServeList({EntryText(QStringLiteral("Tessaron.exe"), QStringLiteral("9.0.0"), server_.SecureUrl("/tessaron"),
                         Md5(program))});
    // A newer program is only staged under a "~" prefix and reported with its type and version; it
    // does not replace anything here.
    EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("Tessaron|9.0.0")});
    EXPECT_EQ(Read(File(QStringLiteral("~Tessaron.exe"))), program);

    // A later pass takes the file already there by its digest.
    reports_.clear();
    EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("Tessaron|9.0.0")});
    // The second pass reports again, but the request count for the file stays at one because the
    // staged file's digest already matches the list.
    EXPECT_EQ(server_.Requests("/tessaron"), 1);
}

TEST_F(PeltaCheckVersionThreadTest, CodeListedOnlyOverPlainHttpIsNeverFetchedButTheUserIsTold)
{
    const QByteArray program = "program 9";
    server_.Serve("/tessaron", program);
    ServeList({EntryText(QStringLiteral("Tessaron.exe"), QStringLiteral("9.0.0"), server_.PlainUrl("/tessaron"),
                         Md5(program))});
    // A plain http URL gives a "Notice" report carrying the version, and the file is never
    // requested.
    EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("Notice|9.0.0")});
    EXPECT_EQ(server_.Requests("/tessaron"), 0);
    EXPECT_FALSE(QFile::exists(File(QStringLiteral("~Tessaron.exe"))));
}

TEST_F(PeltaCheckVersionThreadTest, ADownloadThatIsShortOrAlteredReplacesNothing)
{
    ASSERT_TRUE(QDir().mkpath(Folder()));
    QFile old(File(QStringLiteral("Updater.exe")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old updater");
    old.close();
    server_.Serve("/altered", "tampered bytes");
    // "/short" declares a length 100 bytes over what it sends (see UpdateServer::Route), while
    // "/altered" arrives whole but with a digest that differs from the listed one. In both cases
    // the old updater stays, no .bak appears, and the folder holds nothing else, so no partial
    // staging file survives.
    server_.Serve("/short", "the first half", true);
    for (const char* path : {"/altered", "/short"}) {
        ServeList({EntryText(QStringLiteral("Updater.exe"), QStringLiteral("1.2.3"), server_.SecureUrl(path),
                             Md5("the real updater"))});
        reports_.clear();
        EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("|")}) << path;
        EXPECT_EQ(server_.Requests(path), 1);
        EXPECT_EQ(Read(File(QStringLiteral("Updater.exe"))), QByteArray("old updater"));
        EXPECT_FALSE(QFile::exists(File(QStringLiteral("Updater.bak"))));
        EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList{QStringLiteral("Updater.exe")}) << path;
    }
}

TEST_F(PeltaCheckVersionThreadTest, NamesThatAreNotPlainFileNamesNeverBecomePaths)
{
    const QByteArray bytes = "x";
    server_.Serve("/x", bytes);
    // Three names carry path parts: a parent step, a forward slash, and a backslash (the doubled
    // escape becomes one backslash once the JSON is read). Only fine.dat is fetched and staged.
    // Nothing named evil appears in the temporary directory above the update folder.
    ServeList({EntryText(QStringLiteral("../evil"), QStringLiteral("1.0"), server_.SecureUrl("/x"), Md5(bytes)),
               EntryText(QStringLiteral("sub/evil"), QStringLiteral("1.0"), server_.SecureUrl("/x"), Md5(bytes)),
               EntryText(QStringLiteral("sub\\\\evil"), QStringLiteral("1.0"), server_.SecureUrl("/x"), Md5(bytes)),
               EntryText(QStringLiteral("fine.dat"), QStringLiteral("1.0"), server_.SecureUrl("/x"), Md5(bytes))});
    Run(MakeSetup());
    EXPECT_EQ(server_.Requests("/x"), 1);  // only the plain name was fetched
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList{QStringLiteral("~fine.dat")});
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("~evil"))));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("evil"))));
}

TEST_F(PeltaCheckVersionThreadTest, AListThatCannotBeUsedIsReportedAndChangesNothing)
{
    server_.Serve("/checkVer.php", "<html>not a list</html>");
    // A reply that is not JSON gives "Failed|" and the update folder is not even created.
    EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("Failed|")});
    EXPECT_FALSE(QFileInfo::exists(Folder()));
    reports_.clear();
    EXPECT_TRUE(Run(MakeSetup(false)).isEmpty());  // the automatic check says nothing
}

TEST_F(PeltaCheckVersionThreadTest, AListPastItsCeilingIsRefusedWithALogLine)
{
    const QByteArray entry = EntryText(QStringLiteral("Tessaron.exe"), QStringLiteral("9.0.0"),
                                       server_.SecureUrl("/tessaron"), Md5("program"));
    // Valid, but longer than any list of the program's few files.
    const QString longUrl = server_.SecureUrl("/p?") + QString(CallLimits::VersionListReply, u'p');
    ServeList({entry, EntryText(QStringLiteral("Padding.dat"), QStringLiteral("1.0.0"), longUrl, Md5("p"))});
    // The mask is switched so that general lines are buffered, and the buffer is emptied first so
    // only this run's lines are read. The previous mask is put back afterwards.
    const int mask = LogMask.exchange(LogGeneral);
    AppLog.TakeBuffer();
    EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("Failed|")});
    const QString log = AppLog.TakeBuffer();
    LogMask = mask;
    EXPECT_TRUE(log.contains(QStringLiteral("the version list could not be fetched: the reply passed its ceiling of %1 "
                                            "bytes")
                                 .arg(CallLimits::VersionListReply)))
        << log.toStdString();
    EXPECT_EQ(server_.Requests("/tessaron"), 0);
}

TEST_F(PeltaCheckVersionThreadTest, APassWaitsWhileAnotherReplacesFiles)
{
    const QByteArray program = "program 9";
    server_.Serve("/tessaron", program);
    ServeList({EntryText(QStringLiteral("Tessaron.exe"), QStringLiteral("9.0.0"), server_.SecureUrl("/tessaron"),
                         Md5(program))});
    // The test holds ReplaceLock as a pass that is replacing files would. The thread fetches the
    // list and creates the folder, then waits on the lock before downloading. So the file count
    // stays at zero and the thread keeps running until the lock is released.
    std::unique_lock<std::mutex> replacing(PeltaCheckVersionThread::ReplaceLock());
    PeltaCheckVersionThread thread(MakeSetup());
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return server_.Requests("/checkVer.php") == 1 && QFileInfo::exists(Folder()); }));
    EXPECT_EQ(server_.Requests("/tessaron"), 0);
    EXPECT_TRUE(thread.Running());
    replacing.unlock();
    thread.Join();
    EXPECT_EQ(server_.Requests("/tessaron"), 1);
}

TEST_F(PeltaCheckVersionThreadTest, NoTransferRunsOutsideTheOnlineState)
{
    server_.Serve("/tessaron", QByteArray(64, 'p'));
    ServeList({EntryText(QStringLiteral("Tessaron.exe"), QStringLiteral("9.0.0"), server_.SecureUrl("/tessaron"),
                         Md5(QByteArray(64, 'p')))});
    // In the login state the run reports "Failed|" and writes no staged file. The state is set
    // back to online right after the run.
    AppState = XAPPLogin;
    EXPECT_EQ(Run(MakeSetup()), QStringList{QStringLiteral("Failed|")});
    AppState = XAPPOnline;
    EXPECT_FALSE(QFile::exists(File(QStringLiteral("~Tessaron.exe"))));
}

}  // namespace
