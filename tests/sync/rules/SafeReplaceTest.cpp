/*
 * Tests SafeReplace, which places a downloaded file at a local name, or removes a local file, only
 * while the local item still matches its stored record; otherwise it keeps the local item and
 * writes the download beside it as a conflict copy. Each test builds a sync root inside a
 * temporary folder, with a cache folder that holds the incoming download and a Docs folder for
 * targets. It then calls Apply, RemoveIfMatches, ConflictCopyName or MoveNoReplace directly.
 * SetSeam runs a callback at the moment of the replace and chooses between a file system that
 * swaps two names in one step and one that cannot, while FileInUse::Override forces the in-use
 * answer.
 */
#include "sync/rules/SafeReplace.h"

#include "sync/rules/FileInUse.h"
#include "sync/rules/LocalItem.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Modification time, in whole seconds, that Write stamps on files by default and that StoredLocal
// records, so an untouched file matches its record.
constexpr std::int64_t kMtime = 1700000000;
// The moment passed to every Apply; its date and time, formatted as hhmmss, make up the "(conflict
// ...)" part of each expected copy name.
const QDateTime kWhen = QDateTime(QDate(2026, 12, 11), QTime(4, 12, 0));

class SafeReplaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.filePath(QStringLiteral("sync"));
        // The cache folder has to exist before any test writes Incoming() or the removal aside
        // name into it.
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/.tessaron.cache")));
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/Docs")));
    }
    // Both the in-use override and the seam are cleared after each test so that no test inherits
    // another's hooks.
    void TearDown() override
    {
        FileInUse::Override({});
        SafeReplace::SetSeam({});
    }

    QString Full(const char* rest) const { return root_ + QString::fromUtf8(rest); }
    // The download waits in the cache folder, inside the root, until Apply moves it out or turns
    // it into a conflict copy.
    QString Incoming() const { return Full("/.tessaron.cache/.download"); }

    void Write(const QString& path, const QByteArray& bytes, std::int64_t mtime = kMtime)
    {
        ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
        // The access time is left as it is (UTIME_OMIT), and the modification time is set to mtime
        // seconds with zero nanoseconds, so size and mtime compare exactly with a record.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);
    }

    // The record of a local file "local" (5 bytes at kMtime) as stored.
    static SafeReplace::Stored StoredLocal()
    {
        SafeReplace::Stored stored;
        // Without known the record counts as absent, and Apply keeps any existing local file (see
        // "not in the store").
        stored.known = true;
        // Five bytes, the length of "local", the content every matching test writes.
        stored.size = 5;
        stored.mtime = kMtime;
        // Any non-empty version marks the file as synchronised once; an empty one makes even an
        // identical file count as changed.
        stored.version = QStringLiteral("3");
        return stored;
    }

    QStringList DocsNames() const
    {
        // QDir::Hidden is included so that a leftover dot file or swap file in Docs would show up
        // and fail the count.
        return QDir(Full("/Docs")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir_;
    QString root_;
};

// A missing target is always replaced, even with an upload open; an existing one is replaced only
// when known, versioned, the same size and mtime, and not being uploaded.
TEST_F(SafeReplaceTest, ReplacesOnlyALocalFileThatStillMatchesItsRecord)
{
    struct Case {
        const char* name;
        bool localExists;
        QByteArray local;
        std::int64_t localMtime;
        SafeReplace::Stored stored;
        bool uploadOpen;
        SafeReplace::Outcome outcome;
    };
    // The same as StoredLocal except for its empty version, which covers a file that was recorded
    // but never synchronised.
    SafeReplace::Stored noVersion = StoredLocal();
    noVersion.version.clear();
    const Case cases[] = {
        {"missing local file", false, {}, 0, StoredLocal(), false, SafeReplace::Outcome::Replaced},
        {"missing, even with an upload open", false, {}, 0, StoredLocal(), true, SafeReplace::Outcome::Replaced},
        {"unchanged local file", true, "local", kMtime, StoredLocal(), false, SafeReplace::Outcome::Replaced},
        {"size changed", true, "local!", kMtime, StoredLocal(), false, SafeReplace::Outcome::KeptLocal},
        {"time changed", true, "local", kMtime + 1, StoredLocal(), false, SafeReplace::Outcome::KeptLocal},
        {"never synchronised", true, "local", kMtime, noVersion, false, SafeReplace::Outcome::KeptLocal},
        {"not in the store", true, "local", kMtime, SafeReplace::Stored{}, false, SafeReplace::Outcome::KeptLocal},
        {"upload open", true, "local", kMtime, StoredLocal(), true, SafeReplace::Outcome::KeptLocal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Docs is rebuilt for every case so that a conflict copy from an earlier case cannot shift
        // the expected copy name.
        QDir(Full("/Docs")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Full("/Docs")));
        Write(Incoming(), "from the service");
        if (c.localExists)
            Write(Full("/Docs/a.txt"), c.local, c.localMtime);

        const SafeReplace::Result result =
            SafeReplace::Apply(root_, Incoming(), Full("/Docs/a.txt"), c.stored, c.uploadOpen, kWhen);

        EXPECT_EQ(result.outcome, c.outcome);
        // Whatever the outcome, the download leaves the cache: it either becomes the file at the
        // name or becomes the conflict copy.
        EXPECT_FALSE(QFileInfo::exists(Incoming()));
        if (c.outcome == SafeReplace::Outcome::Replaced) {
            EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), "from the service");
            // Replacing leaves exactly one file, so nothing is set aside or copied next to it.
            EXPECT_EQ(DocsNames(), QStringList{QStringLiteral("a.txt")});
        } else {
            EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), c.local);
            // The stamp goes before the extension: "a.txt" becomes "a (conflict <kWhen as date and
            // hhmmss>).txt".
            EXPECT_EQ(result.conflictCopy, Full("/Docs/a (conflict 2026-12-11 041200).txt"));
            EXPECT_EQ(ReadFileBytes(result.conflictCopy), "from the service");
        }
    }
}

// A removal looks at the file itself once it is set aside: whatever no longer
// matches goes back where it was, and nothing is left at the aside name.
TEST_F(SafeReplaceTest, RemovesOnlyAFileThatStillMatchesItsRecord)
{
    struct Case {
        const char* name;
        bool localExists;
        QByteArray local;
        std::int64_t localMtime;
        bool uploadOpen;
        SafeReplace::Removal outcome;
    };
    const Case cases[] = {
        {"unchanged", true, "local", kMtime, false, SafeReplace::Removal::Removed},
        {"gone already", false, {}, 0, false, SafeReplace::Removal::Removed},
        {"size changed", true, "local!", kMtime, false, SafeReplace::Removal::Kept},
        {"time changed", true, "local", kMtime + 1, false, SafeReplace::Removal::Kept},
        {"upload open", true, "local", kMtime, true, SafeReplace::Removal::Kept},
    };
    // RemoveIfMatches first moves the file to this name inside the cache and only then inspects
    // it.
    const QString aside = Full("/.tessaron.cache/.removing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty Docs folder; the "gone already" case relies on the file
        // being absent.
        QFile::remove(Full("/Docs/a.txt"));
        if (c.localExists)
            Write(Full("/Docs/a.txt"), c.local, c.localMtime);

        const SafeReplace::RemovalResult result =
            SafeReplace::RemoveIfMatches(root_, Full("/Docs/a.txt"), aside, StoredLocal(), c.uploadOpen, kWhen);

        EXPECT_EQ(result.outcome, c.outcome);
        // The aside name must be free after every case, both when the file was removed and when it
        // was put back.
        EXPECT_FALSE(QFileInfo::exists(aside));
        if (c.outcome == SafeReplace::Removal::Removed) {
            EXPECT_EQ(DocsNames(), QStringList());
        } else {
            EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), c.local);
            // A kept file goes back with its bytes and its modification time both unchanged, so
            // its record can still match it later.
            EXPECT_EQ(QFileInfo(Full("/Docs/a.txt")).lastModified().toSecsSinceEpoch(), c.localMtime);
            EXPECT_EQ(DocsNames(), QStringList{QStringLiteral("a.txt")});
        }
    }

    // An aside name already taken removes nothing and overwrites nothing.
    Write(Full("/Docs/a.txt"), "local");
    // The aside name is already taken by a file, which RemoveIfMatches must neither overwrite nor
    // delete.
    Write(aside, "left from before");
    const SafeReplace::RemovalResult taken =
        SafeReplace::RemoveIfMatches(root_, Full("/Docs/a.txt"), aside, StoredLocal(), false, kWhen);
    // The move aside refuses to replace the file that is there, and the error it reports is
    // EEXIST.
    EXPECT_EQ(taken.outcome, SafeReplace::Removal::Failed);
    EXPECT_EQ(taken.error, EEXIST);
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), "local");
    EXPECT_EQ(ReadFileBytes(aside), "left from before");
}

// A record with the file's change time and inode: a rewrite that keeps size
// and time is told by the change time alone, and the removal's own move
// aside (which moves the change time) does not make the file it judged look
// rewritten.
TEST_F(SafeReplaceTest, TheChangeTimeTellsARewriteThatKeepsSizeAndTime)
{
    // Each round records the file's change time and inode; the rewritten round then writes five
    // other bytes, which Write stamps with the same kMtime.
    const QString target = Full("/Docs/a.txt");
    const QString aside = Full("/.tessaron.cache/.removing");
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "rewritten" : "as recorded");
        Write(target, "local");
        const LocalFacts recorded = LocalItem::Stat(root_, target);
        SafeReplace::Stored stored = StoredLocal();
        stored.change = recorded.change;
        stored.inode = recorded.inode;
        // "LOCAL" has the same size as "local" and gets the same mtime, so only the change time
        // differs from the record.
        if (rewritten)
            Write(target, "LOCAL");
        // The third argument, false, is the upload-open flag.
        EXPECT_EQ(SafeReplace::Matches(LocalItem::Stat(root_, target), stored, false), !rewritten);

        Write(Incoming(), "from the service");
        const SafeReplace::Result replaced = SafeReplace::Apply(root_, Incoming(), target, stored, false, kWhen);
        EXPECT_EQ(replaced.outcome, rewritten ? SafeReplace::Outcome::KeptLocal : SafeReplace::Outcome::Replaced);
        if (rewritten) {
            EXPECT_EQ(ReadFileBytes(target), "LOCAL");
            // The conflict copy is deleted so that Docs holds only a.txt again before the removal
            // part runs.
            QFile::remove(replaced.conflictCopy);
        } else {
            // What the record of the placed file takes.
            EXPECT_EQ(replaced.placed.inode, LocalItem::Stat(root_, target).inode);
            // The facts Apply returns for the placed file match a fresh stat of it, so a caller
            // can record them without stat-ing again.
            EXPECT_EQ(replaced.placed.change, LocalItem::Stat(root_, target).change);
        }

        // The file is rewritten and recorded again so the removal judges against current change
        // and inode values.
        Write(target, "local");
        const LocalFacts again = LocalItem::Stat(root_, target);
        stored.change = again.change;
        stored.inode = again.inode;
        if (rewritten)
            Write(target, "LOCAL");
        const SafeReplace::RemovalResult removal =
            SafeReplace::RemoveIfMatches(root_, target, aside, stored, false, kWhen);
        // Moving the file aside changes its change time, yet an unmodified file is still removed,
        // so that move is not mistaken for a rewrite.
        EXPECT_EQ(removal.outcome, rewritten ? SafeReplace::Removal::Kept : SafeReplace::Removal::Removed);
        EXPECT_EQ(DocsNames(), rewritten ? QStringList{QStringLiteral("a.txt")} : QStringList());
        EXPECT_FALSE(QFileInfo::exists(aside));
    }
}

// A program saves the file at the very moment the download replaces it,
// after the file was found as recorded: its save stays at the name and what
// came from the service goes beside it, on a file system that swaps two
// names in one step and on one that cannot.
TEST_F(SafeReplaceTest, ASaveAtTheMomentOfTheReplaceStays)
{
    // None of these saves is recorded: each starts from a file that matches StoredLocal, and the
    // seam changes it only after the match was made.
    const QString target = Full("/Docs/a.txt");
    struct Save {
        const char* name;
        std::function<void()> save;
        QByteArray bytes;
    };
    const Save saves[] = {
        {"rewritten in place", [&] { Write(target, "saved at once"); }, "saved at once"},
        {"same size, same second", [&] {
             ASSERT_TRUE(WriteFileBytes(target, "LOCAL"));
             // Same five bytes and same whole-second mtime; only the nanoseconds (500) differ from
             // what Write would set.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(kMtime), 500}};
             ASSERT_EQ(::utimensat(AT_FDCWD, target.toUtf8().constData(), times, 0), 0);
         }, "LOCAL"},
        {"saved under another name and renamed over it", [&] {
             // The save goes to another name and is renamed over the target, so the name ends up
             // on a different file.
             Write(Full("/Docs/.a.txt.swp"), "renamed over");
             ASSERT_TRUE(::rename(Full("/Docs/.a.txt.swp").toUtf8().constData(), target.toUtf8().constData()) == 0);
         }, "renamed over"},
    };
    for (const bool exchange : {true, false}) {
        for (const Save& save : saves) {
            SCOPED_TRACE(std::string(save.name) + (exchange ? "" : ", no swap"));
            QDir(Full("/Docs")).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(Full("/Docs")));
            Write(target, "local");
            Write(Incoming(), "from the service");
            // The seam runs each save at the moment of the replace; exchange selects the one-step
            // swap of two names or the path without it.
            SafeReplace::SetSeam({[&](const QString&) { save.save(); }, exchange});

            const SafeReplace::Result result =
                SafeReplace::Apply(root_, Incoming(), target, StoredLocal(), false, kWhen);

            EXPECT_EQ(result.outcome, SafeReplace::Outcome::KeptLocal);
            EXPECT_EQ(ReadFileBytes(target), save.bytes);
            EXPECT_EQ(ReadFileBytes(result.conflictCopy), "from the service");
            // Two files remain in Docs, the save and the conflict copy; the swap file was consumed
            // by its rename.
            EXPECT_EQ(DocsNames().size(), 2);
            // The cache folder ends up empty on both paths, so no displaced original or download
            // is left there.
            EXPECT_EQ(QDir(Full("/.tessaron.cache")).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }
}

// A program that holds the file open for writing writes on after the
// replace: the replace waits while it is open, and should it have been
// opened at the moment of the replace, its later writes still reach the
// file at the name.
TEST_F(SafeReplaceTest, AFileOpenForWritingKeepsItsLaterWrites)
{
    const QString target = Full("/Docs/a.txt");
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "swap" : "no swap");
        QDir(Full("/Docs")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Full("/Docs")));
        Write(target, "local");
        Write(Incoming(), "from the service");
        // A writer opened before Apply makes Apply fail with EBUSY and change nothing; FileInUse
        // is not overridden in this test.
        int writer = ::open(target.toUtf8().constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        SafeReplace::Result result = SafeReplace::Apply(root_, Incoming(), target, StoredLocal(), false, kWhen);
        EXPECT_EQ(result.outcome, SafeReplace::Outcome::Failed);
        EXPECT_EQ(result.error, EBUSY);
        ::close(writer);

        writer = -1;
        // This time the writer opens the file through the seam, at the moment of the replace, so
        // it holds the local file's descriptor across the swap.
        SafeReplace::SetSeam({[&](const QString& full) {
                                  writer = ::open(full.toUtf8().constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
                              },
                              exchange});
        result = SafeReplace::Apply(root_, Incoming(), target, StoredLocal(), false, kWhen);
        ASSERT_GE(writer, 0);
        // These nine bytes are written after Apply returns and must land in the file that still
        // carries the name.
        ASSERT_EQ(::write(writer, " and more", 9), 9);
        ::close(writer);

        EXPECT_EQ(result.outcome, SafeReplace::Outcome::KeptLocal);
        EXPECT_EQ(ReadFileBytes(target), "local and more");
        EXPECT_EQ(ReadFileBytes(result.conflictCopy), "from the service");
        EXPECT_EQ(QDir(Full("/.tessaron.cache")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

// Nothing written meanwhile: the download takes the name on either kind of
// file system, and the file it replaced leaves nothing behind.
TEST_F(SafeReplaceTest, AReplaceWithoutASwapLeavesNothingBehind)
{
    // An empty callback with no swap: nothing interferes, and the replace takes the path for a
    // file system that cannot swap names.
    SafeReplace::SetSeam({{}, false});
    Write(Full("/Docs/a.txt"), "local");
    Write(Incoming(), "from the service");
    const SafeReplace::Result result =
        SafeReplace::Apply(root_, Incoming(), Full("/Docs/a.txt"), StoredLocal(), false, kWhen);
    EXPECT_EQ(result.outcome, SafeReplace::Outcome::Replaced);
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), "from the service");
    // The inode reported for the placed file is the one now at the name.
    EXPECT_EQ(result.placed.inode, LocalItem::Stat(root_, Full("/Docs/a.txt")).inode);
    EXPECT_EQ(DocsNames(), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(QDir(Full("/.tessaron.cache")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(SafeReplaceTest, AFileInUseOrAMissingFolderMovesNothing)
{
    Write(Incoming(), "from the service");
    Write(Full("/Docs/a.txt"), "local");
    // Forcing every path to count as in use makes Apply fail with EBUSY before it moves either
    // file.
    FileInUse::Override([](const QString&) { return true; });
    SafeReplace::Result result =
        SafeReplace::Apply(root_, Incoming(), Full("/Docs/a.txt"), StoredLocal(), false, kWhen);
    EXPECT_EQ(result.outcome, SafeReplace::Outcome::Failed);
    EXPECT_EQ(result.error, EBUSY);
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), "local");
    EXPECT_EQ(ReadFileBytes(Incoming()), "from the service");

    FileInUse::Override({});
    // A target inside a folder that does not exist fails with ENOENT, and the download stays in
    // the cache for a later attempt.
    result = SafeReplace::Apply(root_, Incoming(), Full("/Gone/a.txt"), StoredLocal(), false, kWhen);
    EXPECT_EQ(result.outcome, SafeReplace::Outcome::Failed);
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_TRUE(QFileInfo::exists(Incoming()));
}

TEST_F(SafeReplaceTest, ConflictCopiesNeverTakeAnExistingName)
{
    Write(Full("/Docs/a.txt"), "mine");
    // The first conflict name is already taken, so each later copy adds a number inside the
    // parentheses.
    Write(Full("/Docs/a (conflict 2026-12-11 041200).txt"), "older copy");
    for (const char* content : {"first", "second"}) {
        Write(Incoming(), content);
        const SafeReplace::Result result =
            SafeReplace::Apply(root_, Incoming(), Full("/Docs/a.txt"), SafeReplace::Stored{}, false, kWhen);
        ASSERT_EQ(result.outcome, SafeReplace::Outcome::KeptLocal);
    }
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), "mine");
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a (conflict 2026-12-11 041200).txt")), "older copy");
    // Numbering starts at 2 beside the unnumbered name and goes up by one; the second download
    // takes 3.
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a (conflict 2026-12-11 041200 2).txt")), "first");
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a (conflict 2026-12-11 041200 3).txt")), "second");
}

// The service's file brought again over an item that keeps the name (a link,
// a folder, a file changed here) finds its copy beside it: no second copy of
// the same bytes, while other bytes still get one of their own.
TEST_F(SafeReplaceTest, TheSameContentBroughtAgainGetsNoSecondCopy)
{
    // The link points outside the sync root, and Apply must leave both the link and its target
    // alone.
    const QString outside = dir_.filePath(QStringLiteral("outside.txt"));
    Write(outside, "theirs");
    ASSERT_TRUE(QFile::link(outside, Full("/Docs/link.txt")));
    ASSERT_TRUE(QDir().mkpath(Full("/Docs/folder.txt")));
    Write(Full("/Docs/mine.txt"), "mine");
    // This existing copy holds other bytes, so it is not reused, and it counts toward the 7
    // checked at the end.
    Write(Full("/Docs/mine (conflict 2026-01-01 000000).txt"), "theirs, longer");
    const char* names[] = {"/Docs/link.txt", "/Docs/folder.txt", "/Docs/mine.txt"};
    const QDateTime later = kWhen.addSecs(3600);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QStringList copies;
        // The same bytes arrive three times, the last two an hour later; the later stamp must not
        // create a new name.
        for (const QDateTime& when : {kWhen, later, later}) {
            Write(Incoming(), "theirs");
            const SafeReplace::Result result =
                SafeReplace::Apply(root_, Incoming(), Full(name), SafeReplace::Stored{}, false, when);
            ASSERT_EQ(result.outcome, SafeReplace::Outcome::KeptLocal);
            copies << result.conflictCopy;
            EXPECT_FALSE(QFileInfo::exists(Incoming()));
        }
        // Once the copy beside the item holds the same bytes, each repeat returns that copy's
        // name.
        EXPECT_EQ(copies[1], copies[0]);
        EXPECT_EQ(copies[2], copies[0]);
        EXPECT_EQ(ReadFileBytes(copies[0]), "theirs");

        Write(Incoming(), "theirs, changed");
        const SafeReplace::Result other =
            SafeReplace::Apply(root_, Incoming(), Full(name), SafeReplace::Stored{}, false, later);
        // Different bytes get a copy of their own even at a time already used.
        EXPECT_NE(other.conflictCopy, copies[0]);
        EXPECT_EQ(ReadFileBytes(other.conflictCopy), "theirs, changed");
    }
    EXPECT_TRUE(QFileInfo(Full("/Docs/link.txt")).isSymLink());
    EXPECT_EQ(ReadFileBytes(Full("/Docs/mine.txt")), "mine");
    EXPECT_EQ(ReadFileBytes(Full("/Docs/mine (conflict 2026-01-01 000000).txt")), "theirs, longer");
    // Two copies for each of the three items, plus the copy that was there beforehand: 2 × 3 + 1 =
    // 7.
    EXPECT_EQ(DocsNames().filter(QStringLiteral("(conflict ")).size(), 7);
}

TEST_F(SafeReplaceTest, ConflictCopyNamesKeepTheExtensionAndFitANameOfTheLimit)
{
    // A name without an extension gets the marker at its end.
    EXPECT_EQ(SafeReplace::ConflictCopyName(root_, Full("/Docs/README"), kWhen),
              Full("/Docs/README (conflict 2026-12-11 041200)"));
    // A leading dot does not count as an extension, so the marker follows the whole name.
    EXPECT_EQ(SafeReplace::ConflictCopyName(root_, Full("/Docs/.profile"), kWhen),
              Full("/Docs/.profile (conflict 2026-12-11 041200)"));
    // 250 x's plus ".txt" is 254 bytes; adding the 29-byte marker would exceed the 255-byte limit,
    // so the stem must be shortened.
    const QString longName = QString(250, QLatin1Char('x')) + QStringLiteral(".txt");
    const QString copy = SafeReplace::ConflictCopyName(root_, Full("/Docs/") + longName, kWhen);
    const QString name = QFileInfo(copy).fileName();
    EXPECT_LE(name.toUtf8().size(), 255);
    // The shortening takes only the x's: the whole marker and ".txt" are kept, leaving at most 222
    // x's.
    EXPECT_TRUE(name.endsWith(QStringLiteral(" (conflict 2026-12-11 041200).txt"))) << name.toStdString();
}

TEST_F(SafeReplaceTest, MoveNoReplaceLeavesAnExistingTargetAlone)
{
    Write(Incoming(), "new");
    Write(Full("/Docs/a.txt"), "existing");
    int error = 0;
    // MoveNoReplace refuses an existing target, reports EEXIST through error, and leaves both
    // files as they were.
    EXPECT_FALSE(SafeReplace::MoveNoReplace(root_, Incoming(), Full("/Docs/a.txt"), error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadFileBytes(Full("/Docs/a.txt")), "existing");
    EXPECT_EQ(ReadFileBytes(Incoming()), "new");
}

}  // namespace
