/*
 * Checks the per-row upload copies kept in a cache folder under the sync root. Each Take copies
 * the source file to a path built from a key and a row id, keeps the source's size and time, and
 * clears any copy left at the key's pending path. A note on a copy records the journal position it
 * was sent against and how far the transfer reached. A resume is judged by comparing that note
 * with the copy as it now stands.
 */
#include "sync/rules/UploadSnapshot.h"

#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A fixed key shared by every path the tests build.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

class UploadSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.filePath(QStringLiteral("sync"));
        // The cache folder lies inside the sync root, and each test starts from a.txt holding
        // "version one" (11 bytes) with modification time 1000.
        cache_ = root_ + QStringLiteral("/.tessaron.cache");
        ASSERT_TRUE(QDir().mkpath(cache_));
        source_ = root_ + QStringLiteral("/a.txt");
        Write(source_, "version one", 1000);
    }

    static void Write(const QString& path, const QByteArray& bytes, std::int64_t mtime)
    {
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        // times[0] is the access time, left as it is by UTIME_OMIT; times[1] sets the modification
        // time to whole seconds, so Facts can be compared with the exact value.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);
    }

    bool Take(int rowid)
    {
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        int error = 0;
        // The size, time and error outputs are discarded; the tests read the copy's facts back
        // through Facts.
        return UploadSnapshot::Take(root_, source_, UploadSnapshot::PendingPathOf(cache_, kKey),
                                    UploadSnapshot::PathOf(cache_, kKey, rowid), size, mtime, error);
    }

    QTemporaryDir dir_;
    QString root_;
    QString cache_;
    QString source_;
};

TEST_F(UploadSnapshotTest, EachRowHasACopyOfItsOwn)
{
    ASSERT_TRUE(Take(7));
    Write(source_, "version two, longer", 2000);
    ASSERT_TRUE(Take(8));

    // The later row's copy leaves the copy the earlier row sends untouched.
    EXPECT_EQ(ReadFileBytes(UploadSnapshot::PathOf(cache_, kKey, 7)), "version one");
    EXPECT_EQ(ReadFileBytes(UploadSnapshot::PathOf(cache_, kKey, 8)), "version two, longer");
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    // Facts reports 11 bytes for "version one" and time 1000, the time the source had when row 7
    // was taken, not the later 2000.
    ASSERT_TRUE(UploadSnapshot::Facts(root_, UploadSnapshot::PathOf(cache_, kKey, 7), size, mtime));
    EXPECT_EQ(size, 11);
    EXPECT_EQ(mtime, 1000);
    EXPECT_EQ(UploadSnapshot::NameOf(kKey, 7), QLatin1Char('_') + kKey + QStringLiteral("_7"));
}

TEST_F(UploadSnapshotTest, TheCoresCopyOfAFileInUseGoesToTheRow)
{
    // A pending copy with other content and time 900 exists before the Take.
    Write(UploadSnapshot::PendingPathOf(cache_, kKey), "copied while in use", 900);
    ASSERT_TRUE(Take(3));
    // After the Take the pending file is gone, and row 3's copy holds the source's content rather
    // than the pending copy's.
    EXPECT_FALSE(QFileInfo::exists(UploadSnapshot::PendingPathOf(cache_, kKey)));
    EXPECT_EQ(ReadFileBytes(UploadSnapshot::PathOf(cache_, kKey, 3)), "version one");
}

TEST_F(UploadSnapshotTest, AResumeIsAllowedOnlyForTheSameKeyAndAnUnchangedSnapshot)
{
    ASSERT_TRUE(Take(7));
    const QString snapshot = UploadSnapshot::PathOf(cache_, kKey, 7);
    EXPECT_FALSE(UploadSnapshot::HasNote(root_, snapshot));
    ASSERT_TRUE(UploadSnapshot::NoteSending(root_, snapshot, QStringLiteral("journal-1")));
    EXPECT_TRUE(UploadSnapshot::HasNote(root_, snapshot));

    EXPECT_TRUE(UploadSnapshot::UnchangedSinceSent(root_, snapshot, QStringLiteral("journal-1")));
    EXPECT_FALSE(UploadSnapshot::UnchangedSinceSent(root_, snapshot, QStringLiteral("journal-2")));
    // An empty journal position matches no note.
    EXPECT_FALSE(UploadSnapshot::UnchangedSinceSent(root_, snapshot, QString()));

    // How far a transfer went is unknown until it ends; noting it leaves
    // the note of the sending as it was.
    EXPECT_EQ(UploadSnapshot::Reached(root_, snapshot), -1);
    ASSERT_TRUE(UploadSnapshot::NoteReached(root_, snapshot, 1048576));
    EXPECT_EQ(UploadSnapshot::Reached(root_, snapshot), 1048576);
    ASSERT_TRUE(UploadSnapshot::NoteReached(root_, snapshot, -1));
    EXPECT_EQ(UploadSnapshot::Reached(root_, snapshot), -1);
    ASSERT_TRUE(UploadSnapshot::NoteReached(root_, snapshot, 11));
    EXPECT_TRUE(UploadSnapshot::UnchangedSinceSent(root_, snapshot, QStringLiteral("journal-1")));
    // No file whose name contains ".new" is left in the cache once the notes have been written.
    EXPECT_EQ(QDir(cache_).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".new")), QStringList());

    // A copy that grew since is another copy, whatever its time says.
    Write(snapshot, "version one, grown", 1000);
    // The rewrite keeps time 1000 but the size grows from 11 to 18, so the note no longer matches
    // the copy.
    EXPECT_FALSE(UploadSnapshot::UnchangedSinceSent(root_, snapshot, QStringLiteral("journal-1")));

    // A fresh snapshot forgets what was sent.
    ASSERT_TRUE(UploadSnapshot::NoteSending(root_, snapshot, QStringLiteral("journal-1")));
    // Taking row 7 again replaces its copy and drops the note written just before.
    ASSERT_TRUE(Take(7));
    EXPECT_FALSE(UploadSnapshot::HasNote(root_, snapshot));

    UploadSnapshot::Remove(root_, snapshot);
    EXPECT_FALSE(QFileInfo::exists(snapshot));
}

}  // namespace
