/*
 * Sets up and tears down a sync-engine test world: a temporary home holding a sync folder,
 * settings carrying the user serial, agent key and folder, a status object, and one engine built
 * from them. SetUp saves the log mask and upload method before overriding them and marking the app
 * online. TearDown destroys the engine first, then restores those values and drains the log.
 * Helpers create, time-stamp, remove and move items under the sync folder by relative path, and
 * read or write the engine's store through SQL text.
 */
#include "tests/sync/SyncFixture.h"

#include "foundation/crypto/Crypto.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"
#include "tests/support/FileContents.h"
#include "tests/support/PeltaDbQuery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

const QString SyncFixture::UserSn = QStringLiteral("12345");
const QString SyncFixture::AgentKey = QStringLiteral("0123456789abcdef0123456789abcdef");

void SyncFixture::SetUp()
{
    DatabaseTest::SetUp();
    env_.UseHomeIn(dir_.path().toStdString());
    syncRoot_ = dir_.filePath(QStringLiteral("sync"));
    ASSERT_TRUE(QDir().mkpath(syncRoot_));

    // Saved so TearDown can put the process-wide mask back after forcing every category on.
    savedLogMask_ = LogMask.load();
    LogMask = 0x7FFFFFFF;
    savedUploadMethod_ = UploadMethod.load();
    UploadMethod = UploadMethodPostFile2;
    AppState = XAPPOnline;

    // Built in this order because NewEngine reads reg_, settings_ and status_, so all three must
    // exist before the engine is made.
    reg_ = std::make_unique<PeltaReg>(*registry_);
    settings_.Set(QStringLiteral("user_sn"), UserSn);
    settings_.Set(QStringLiteral("agent_key"), AgentKey);
    settings_.Set(QStringLiteral("sync_folder"), syncRoot_);
    status_ = std::make_unique<PeltaRequestObject>(conflicts_, trayEvent_);
    engine_ = NewEngine();
    // Discards what setup logged, so a test's TakeLog sees only its own output.
    TakeLog();
}

void SyncFixture::TearDown()
{
    // The engine goes first, while the process-wide values and the database base fixture are still
    // as SetUp left them.
    engine_.reset();
    AppState = XAPPOnline;
    UploadMethod = savedUploadMethod_;
    LogMask = savedLogMask_;
    TakeLog();
    DatabaseTest::TearDown();
}

std::unique_ptr<PeltaSync> SyncFixture::NewEngine()
{
    return std::make_unique<PeltaSync>(reg_.get(), &settings_, flight_, *status_);
}

QString SyncFixture::Local(const QString& relative) const
{
    QString names = relative;
    // Appends with no separator, so relative must start with one: "\a\b" becomes <root>/a/b. The
    // copy is needed because replace changes its string.
    return syncRoot_ + names.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void SyncFixture::MakeFolder(const QString& relative)
{
    ASSERT_TRUE(QDir().mkpath(Local(relative))) << relative.toStdString();
}

void SyncFixture::MakeFile(const QString& relative, const QByteArray& bytes, std::int64_t mtime)
{
    ASSERT_TRUE(WriteFileBytes(Local(relative), bytes)) << relative.toStdString();
    // Zero keeps whatever mtime the write produced.
    if (mtime != 0)
        SetMtime(relative, mtime);
}

void SyncFixture::RewriteAndQueueModification(const QString& relative, const QByteArray& bytes, std::int64_t mtime)
{
    MakeFile(relative, bytes, mtime);
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = relative;
    // The file must already have a record; only mtime and size are then replaced with the new
    // values.
    ASSERT_TRUE(engine_->Db().RecGet(record)) << relative.toStdString();
    record.mtime = mtime;
    record.size = bytes.size();
    ASSERT_TRUE(engine_->Db().AddSyncRequest(record, XSYNCFileMod, false)) << relative.toStdString();
}

void SyncFixture::SetMtime(const QString& relative, std::int64_t mtime)
{
    // UTIME_OMIT leaves the access time alone; the mtime gets whole seconds, and a symlink is
    // stamped itself, not its target.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Local(relative).toUtf8().constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void SyncFixture::Remove(const QString& relative)
{
    const QString full = Local(relative);
    if (QFileInfo(full).isDir())
        ASSERT_TRUE(QDir(full).removeRecursively());
    else
        ASSERT_TRUE(QFile::remove(full));
}

void SyncFixture::Move(const QString& from, const QString& to)
{
    ASSERT_EQ(::rename(Local(from).toUtf8().constData(), Local(to).toUtf8().constData()), 0);
}

std::string SyncFixture::StampOnDisk(const QString& relative) const
{
    struct stat info {};
    if (::lstat(Local(relative).toUtf8().constData(), &info) != 0)
        return std::string();
    // Change time in nanoseconds, then the inode: ctime 1 s + 5 ns gives "1000000005|<inode>". An
    // lstat failure gives "", so StampAsOnDisk's size check fails.
    return std::to_string(std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec) + '|' +
           std::to_string(info.st_ino);
}

void SyncFixture::StampAsOnDisk(const QString& relative)
{
    const QStringList stamp = QString::fromStdString(StampOnDisk(relative)).split(QLatin1Char('|'));
    ASSERT_EQ(stamp.size(), 2) << relative.toStdString();
    Run(QStringLiteral("update vfs_sync_file set change_time=") + stamp[0] + QStringLiteral(", inode=") + stamp[1] +
        QStringLiteral(" where path=") + PeltaRec::Literal(relative));
}

QStringList SyncFixture::Rows(const QString& sql)
{
    return PeltaDbQuery::Rows(engine_->Db(), sql);
}

double SyncFixture::Number(const QString& sql)
{
    return PeltaDbQuery::Number(engine_->Db(), sql);
}

void SyncFixture::Run(const QString& sql)
{
    PeltaDbQuery::Run(engine_->Db(), sql);
}

QStringList SyncFixture::FileRows()
{
    return Rows(QStringLiteral("select path, key, parent, name from vfs_sync_file order by path"));
}

QStringList SyncFixture::FolderRows()
{
    return Rows(QStringLiteral("select path, key, parent, name from vfs_sync_folder order by path"));
}

QStringList SyncFixture::Requests()
{
    return Rows(QStringLiteral("select action, path, path2, status from sync_request order by rowid"));
}

QStringList SyncFixture::Opts(int action)
{
    return Rows(QStringLiteral("select opt from sync_request where action=") + QString::number(action) +
                QStringLiteral(" order by rowid"));
}

QString SyncFixture::Markers(const QString& relative) const
{
    // Marker name is <marker folder>.<md5 hex of relative>.<suffix>. Suffix "1" is checked before
    // "9", so both present gives "19".
    const QString base = reg_->MarkerFolder() + QLatin1Char('.') + Md5Hex(relative) + QLatin1Char('.');
    QString present;
    for (const char* suffix : {"1", "9"}) {
        if (QFileInfo::exists(base + QLatin1String(suffix)))
            present += QLatin1String(suffix);
    }
    return present;
}

QString SyncFixture::TakeLog()
{
    return AppLog.TakeBuffer();
}
