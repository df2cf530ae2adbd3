/*
 * Tests MountedFolder, which decides from the sync folder, its parent and a marker file under the
 * cache folder whether the folder is Mounted, Removed or NotMounted. It writes that marker, pauses
 * and resumes syncing through a SyncFolderNotice, and can recreate a removed folder. Each test
 * works in a temporary "disk" folder with "sync" below it. Removing "disk" acts out an unmounted
 * disk, and removing only "sync" acts out a deleted folder.
 */
#include "sync/rules/MountedFolder.h"

#include "foundation/Constants.h"
#include "sync/rules/SyncFolderNotice.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace {

// Turns each notice into one string, so a test can compare the whole sequence, in order, with one
// list.
class RecordingNotice : public SyncFolderNotice {
public:
    void SyncFolderUnavailable(const QString& folder, const QString& reason) override
    {
        notices << QStringLiteral("unavailable:") + folder + QLatin1Char(':') + reason;
    }
    void SyncFolderAvailable(const QString& folder) override { notices << QStringLiteral("available:") + folder; }

    QStringList notices;
};

class MountedFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        disk_ = dir_.filePath(QStringLiteral("disk"));
        folder_ = disk_ + QStringLiteral("/sync");
    }

    // The marker lives at <folder>/<CacheFolderName>/.mounted.
    QString Marker() const { return folder_ + QLatin1Char('/') + CacheFolderName + QStringLiteral("/.mounted"); }

    QTemporaryDir dir_;
    QString disk_;
    QString folder_;
};

TEST_F(MountedFolderTest, TheFolderAndItsMarkerTellAMountedFolderFromAMissingOne)
{
    // Each case builds the disk, runs Check and compares the state and whether the marker exists
    // afterwards. A folder with real content counts as mounted and gets its marker written. An
    // empty folder, or one holding only the cache folder, is not trusted without a marker, because
    // an empty mount point looks the same.
    const struct {
        const char* what;
        std::function<void(const QString& folder)> make;
        MountedFolder::State state;
        bool markerAfter;
    } cases[] = {
        {"folder and parent missing", [](const QString&) {}, MountedFolder::State::NotMounted, false},
        {"folder missing, parent there",
         [](const QString& folder) { QDir().mkpath(QFileInfo(folder).path()); }, MountedFolder::State::Removed, false},
        {"empty, no marker", [](const QString& folder) { QDir().mkpath(folder); }, MountedFolder::State::NotMounted,
         false},
        {"only a cache folder, no marker",
         [](const QString& folder) { QDir().mkpath(folder + QLatin1Char('/') + CacheFolderName); },
         MountedFolder::State::NotMounted, false},
        {"content, no marker",
         [](const QString& folder) {
             QDir().mkpath(folder);
             WriteFileBytes(folder + QStringLiteral("/a.txt"), "a");
         },
         MountedFolder::State::Mounted, true},
        {"a file in the folder's place",
         [](const QString& folder) {
             QDir().mkpath(QFileInfo(folder).path());
             // A plain file where the folder should be is not taken as a mounted folder.
             WriteFileBytes(folder, "a");
         },
         MountedFolder::State::NotMounted, false},
    };
    for (const auto& test : cases) {
        // The whole disk is wiped before each case, so no folder or marker carries over from the
        // case before.
        QDir(disk_).removeRecursively();
        test.make(folder_);
        MountedFolder mounted(folder_);
        EXPECT_EQ(mounted.Check(), test.state) << test.what;
        EXPECT_EQ(QFileInfo(Marker()).isFile(), test.markerAfter) << test.what;
    }

    // An empty folder with its marker is a sync folder that is simply empty.
    QDir(disk_).removeRecursively();
    QDir().mkpath(folder_);
    MountedFolder mounted(folder_);
    ASSERT_TRUE(mounted.WriteMarker());
    // With the marker written, the same empty folder counts as mounted.
    EXPECT_TRUE(mounted.IsMounted());
}

TEST_F(MountedFolderTest, SyncingPausesOnceAndResumesWhenFolderAndMarkerAreBack)
{
    RecordingNotice notice;
    MountedFolder mounted(folder_, &notice);
    EXPECT_EQ(mounted.Check(), MountedFolder::State::NotMounted);
    // The second NotMounted check adds no notice: the expected list below holds one "unavailable".
    EXPECT_EQ(mounted.Check(), MountedFolder::State::NotMounted);
    EXPECT_TRUE(mounted.Paused());
    // The disk comes back, first as an empty mount point.
    QDir().mkpath(folder_);
    // The folder is back but still empty and without a marker, so it stays NotMounted and no
    // notice is sent.
    EXPECT_EQ(mounted.Check(), MountedFolder::State::NotMounted);
    // A separate object writes the marker; the paused object still sees it on its next Check.
    ASSERT_TRUE(MountedFolder(folder_).WriteMarker());
    EXPECT_EQ(mounted.Check(), MountedFolder::State::Mounted);
    EXPECT_FALSE(mounted.Paused());

    EXPECT_EQ(notice.notices, (QStringList{QStringLiteral("unavailable:") + folder_ +
                                               QStringLiteral(":folder and its parent are missing"),
                                           QStringLiteral("available:") + folder_}));
}

// A one-off check with no one to tell sees the disk go and come back first:
// the objects that can tell the user still do, both times.
TEST_F(MountedFolderTest, AChangeSeenFirstWithoutANoticeIsStillTold)
{
    RecordingNotice notice;
    MountedFolder told(folder_, &notice);
    MountedFolder silent(folder_);
    // The silent object sees each change first, yet told still reports both the loss and the
    // return.
    EXPECT_EQ(silent.Check(), MountedFolder::State::NotMounted);
    EXPECT_EQ(told.Check(), MountedFolder::State::NotMounted);
    QDir().mkpath(folder_);
    ASSERT_TRUE(MountedFolder(folder_).WriteMarker());
    EXPECT_EQ(silent.Check(), MountedFolder::State::Mounted);
    EXPECT_EQ(told.Check(), MountedFolder::State::Mounted);

    EXPECT_EQ(notice.notices, (QStringList{QStringLiteral("unavailable:") + folder_ +
                                               QStringLiteral(":folder and its parent are missing"),
                                           QStringLiteral("available:") + folder_}));
}

TEST_F(MountedFolderTest, ARemovedFolderIsMadeAgainWithItsMarker)
{
    QDir().mkpath(disk_);
    MountedFolder mounted(folder_);
    // The parent "disk" exists but "sync" does not, which is what Removed means here.
    ASSERT_EQ(mounted.Check(), MountedFolder::State::Removed);
    ASSERT_TRUE(mounted.Recreate());
    EXPECT_TRUE(QFileInfo(folder_).isDir());
    // Mounted right after Recreate shows the marker was written along with the folder.
    EXPECT_EQ(mounted.Check(), MountedFolder::State::Mounted);

    // Without its parent nothing is made.
    MountedFolder lost(dir_.filePath(QStringLiteral("gone/sync")));
    // With "gone" missing, Recreate fails and does not create the parent either.
    EXPECT_FALSE(lost.Recreate());
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("gone"))));
}

}  // namespace
