/*
 * Checks that PrivateFile::OpenSave gives a QSaveFile's target and temporary file mode 0600 from
 * the moment they exist, and that Discard leaves the folder as it was. The fixture sets the umask
 * to 022 for each test and restores it afterwards, so a 0600 mode comes from PrivateFile, not from
 * the process's umask. Each test uses its own temporary directory.
 */
#include "foundation/settings/PrivateFile.h"

#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Masking with 07777 drops the file-type bits of st_mode, so a regular file with mode 0600
    // compares equal to 0600. lstat reports a link itself rather than its target.
    return info.st_mode & 07777;
}

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // umask returns the previous mask; TearDown puts it back.
        umaskBefore_ = ::umask(022);
    }
    void TearDown() override { ::umask(umaskBefore_); }

    QTemporaryDir dir_;
    mode_t umaskBefore_ = 0;
};

// Whatever the file's content, no other user could have opened it: the
// temporary file it is written to is 0600 from the start.
TEST_F(PrivateFileTest, ASavedFileIsPrivateFromItsFirstByte)
{
    const QString path = dir_.filePath(QStringLiteral("marker"));
    QSaveFile file(path);
    bool made = false;
    ASSERT_TRUE(PrivateFile::OpenSave(file, made));
    // Nothing existed at this path, so OpenSave reports that it made the file.
    EXPECT_TRUE(made);
    const QStringList names = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
    // The target, empty, and the temporary file where it has a name.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names)
        EXPECT_EQ(ModeOf(dir_.filePath(name)), 0600u) << name.toStdString();
    ASSERT_EQ(file.write("1700000000"), 10);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(ReadFileBytes(path), "1700000000");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(PrivateFileTest, AWritingGivenUpLeavesWhatWasThereBefore)
{
    const QString fresh = dir_.filePath(QStringLiteral("fresh"));
    {
        QSaveFile file(fresh);
        bool made = false;
        ASSERT_TRUE(PrivateFile::OpenSave(file, made));
        file.write("part");
        PrivateFile::Discard(file, made);
    }
    const QString kept = dir_.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(WriteFileBytes(kept, "old"));
    {
        QSaveFile file(kept);
        // Starts true so the check below shows OpenSave clears it when the target already exists.
        bool made = true;
        ASSERT_TRUE(PrivateFile::OpenSave(file, made));
        EXPECT_FALSE(made);
        file.write("new");
        PrivateFile::Discard(file, made);
    }
    // Only "kept" remains: the fresh target and every temporary file are gone after Discard.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(ReadFileBytes(kept), "old");
}

}  // namespace
