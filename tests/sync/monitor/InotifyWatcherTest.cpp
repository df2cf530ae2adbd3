/*
 * Tests of InotifyWatcher against a real temporary folder: each test changes a "sync" folder
 * through TestFolder, sometimes before watching starts, then reads everything the kernel queued,
 * releases unpaired move halves and compares the described events with an expected list. The
 * fixture turns logging fully on so log lines can be checked through AppLog.TakeBuffer, and sets
 * the mask back afterwards. The Options hooks let tests mark changes as the engine's own,
 * intercept inotify_add_watch to delete items or fail with ENOSPC, and shrink the read buffer or
 * pairing grace so a move arrives in two reads. Later groups cover special items, names that
 * cannot be held, queue overflow, the watch limit and the loss of the sync folder itself.
 */
#include "sync/monitor/InotifyWatcher.h"

#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "tests/sync/FolderEvents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>

namespace {

using namespace std::chrono_literals;

// Base fixture: Root is the watched tree and Outside a sibling in the same temporary folder, so a
// rename between them is a move into or out of the watched tree.
class InotifyWatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        ASSERT_TRUE(QDir().mkpath(Root()));
        ASSERT_TRUE(QDir().mkpath(Outside()));
        // Every bit of LogMask is set for the test; TearDown puts back the fixed value.
        LogMask = -1;
        // Taking the buffer here discards what earlier tests logged, so a later search of the
        // buffer sees only this test's lines.
        AppLog.TakeBuffer();
    }
    void TearDown() override { LogMask = 0x3007; }

    QString Root() const { return temp_.path() + QStringLiteral("/sync"); }
    QString Outside() const { return temp_.path() + QStringLiteral("/outside"); }
    // RenameAbsolute takes byte paths, so the outside name is handed over as UTF-8.
    QByteArray OutsidePath(const char* name) const { return (Outside() + QStringLiteral("/") + name).toUtf8(); }

    void Open(InotifyWatcher::Options options = {})
    {
        // Assigning a new watcher destroys any earlier one, which lets the looping tests call Open
        // once per round.
        watcher_ = std::make_unique<InotifyWatcher>(Root(), std::move(options));
        ASSERT_TRUE(watcher_->Open());
    }

    // Everything the kernel has queued, read; a MOVED_FROM still unpaired
    // then has no partner to wait for (both halves are queued by the time
    // rename returns).
    std::vector<std::string> Drain()
    {
        // ReadOnce returns true while it read something, so the empty loop runs until the kernel's
        // queue is empty.
        while (watcher_->ReadOnce(SteadyClock::now())) {
        }
        // An hour past now is beyond any pairing grace, so every MOVED_FROM still held comes out
        // as a removal in this same drain.
        watcher_->ReleaseExpired(SteadyClock::now() + 1h);
        return Describe(watcher_->TakeReady());
    }

    // temp_ must stay declared before folder_: members are built in declaration order and
    // folder_'s initializer uses temp_.path().
    QTemporaryDir temp_;
    TestFolder folder_{temp_.path() + QStringLiteral("/sync")};
    std::unique_ptr<InotifyWatcher> watcher_;
};

// ---- Ordinary changes -------------------------------------------------------

struct ChangeCase {
    const char* name;
    // The case's change; before is only run when it is set.
    std::function<void(const TestFolder&)> before;  // done before watching starts
    std::function<void(const TestFolder&, const QString& outside)> change;
    std::vector<std::string> events;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ChangeCase& value, std::ostream* out) { *out << value.name; }

class InotifyChangeTest : public InotifyWatcherTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(InotifyChangeTest, ReportsWhatTheKernelSaw)
{
    const ChangeCase& change = GetParam();
    // Run before Open, so nothing done here shows up in the drained events.
    if (change.before)
        change.before(folder_);
    Open();
    change.change(folder_, Outside());
    EXPECT_EQ(Drain(), change.events);
}

// Each case lists the events in the order Drain returns them; three writes to a new file give one
// addition and one modification, since a path is reported modified once per read.
const ChangeCase changeCases[] = {
    {"CreateAndWriteSeveralTimes",
     nullptr,
     [](const TestFolder& f, const QString&) { f.Write("f", {"one", "two", "three"}); },
     {"added \\f", "modified \\f"}},
    {"Rename",
     [](const TestFolder& f) { f.Write("a"); },
     [](const TestFolder& f, const QString&) { f.Rename("a", "b"); },
     {"move \\a -> \\b"}},
    {"MoveAcrossFolders",
     [](const TestFolder& f) {
         // Set up before watching, so only the rename between the two folders is heard, and it
         // comes back as one move.
         f.MakeFolder("x");
         f.MakeFolder("y");
         f.Write("x/f");
     },
     [](const TestFolder& f, const QString&) { f.Rename("x/f", "y/f"); },
     {"move \\x\\f -> \\y\\f"}},
    {"Delete",
     [](const TestFolder& f) { f.Write("f"); },
     [](const TestFolder& f, const QString&) { f.Remove("f"); },
     {"removed \\f"}},
    // Neighbours are no move: only the kernel's cookie pairs one.
    {"RemovalAndOtherAdditionStayApart",
     [](const TestFolder& f) { f.Write("a"); },
     [](const TestFolder& f, const QString&) {
         f.Remove("a");
         f.Write("b");
     },
     {"removed \\a", "added \\b", "modified \\b"}},
    // The unpaired old name leaves before what the kernel reported after it.
    {"MovedOutThenSameNameCreated",
     [](const TestFolder& f) { f.Write("a"); },
     [](const TestFolder& f, const QString& outside) {
         // The old name leaves the tree with no MOVED_TO to pair with; Drain's late release turns
         // it into the removal that precedes the new file's addition.
         TestFolder::RenameAbsolute(f.Full("a"), (outside + "/a").toUtf8());
         f.Write("a");
     },
     {"removed \\a", "added \\a", "modified \\a"}},
    {"MovedIn",
     nullptr,
     [](const TestFolder& f, const QString& outside) {
         // Written outside, where nothing is watched, so only the move in is reported, as an
         // addition with no modification after it.
         TestFolder(outside).Write("in");
         TestFolder::RenameAbsolute((outside + "/in").toUtf8(), f.Full("in"));
     },
     {"added \\in"}},
    {"EditorSaveThroughBackupName",
     [](const TestFolder& f) { f.Write("a"); },
     [](const TestFolder& f, const QString&) {
         // The usual editor save: temporary file written, original renamed aside, temporary
         // renamed over it, backup removed; each rename stays a move because the kernel's cookie
         // pairs its halves.
         f.Write("a.tmp", {"new"});
         f.Rename("a", "a.bak");
         f.Rename("a.tmp", "a");
         f.Remove("a.bak");
     },
     {"added \\a.tmp", "modified \\a.tmp", "move \\a -> \\a.bak", "move \\a.tmp -> \\a", "removed \\a.bak"}},
    {"FolderRenamedThenChangedInside",
     [](const TestFolder& f) {
         f.MakeFolder("d");
         f.MakeFolder("d/sub");
     },
     [](const TestFolder& f, const QString&) {
         // The write lands under the new name, showing the watch on d followed the rename to e and
         // its subfolder.
         f.Rename("d", "e");
         f.Write("e/sub/g");
     },
     {"move \\d -> \\e", "added \\e\\sub\\g", "modified \\e\\sub\\g"}},
    {"FolderMovedOutIsNoLongerHeard",
     [](const TestFolder& f) { f.MakeFolder("d"); },
     [](const TestFolder& f, const QString& outside) {
         TestFolder::RenameAbsolute(f.Full("d"), (outside + "/d").toUtf8());
         // Written in the folder after it left the tree; the expected list holds only the removal,
         // so nothing under the moved folder is heard any more.
         TestFolder(outside).Write("d/late");
     },
     {"removed \\d"}},
    // The cache folder is never heard from, and a move into or out of it is
    // the removal or the addition it is for the rest of the folder.
    {"CacheFolderLeftOut",
     [](const TestFolder& f) {
         f.MakeFolder(".tessaron.cache");
         f.Write(".tessaron.cache/part");
         f.Write("f");
     },
     [](const TestFolder& f, const QString&) {
         // The write inside the cache folder is not reported; the move into it reads as f's
         // removal and the move out of it as done's addition.
         f.Write(".tessaron.cache/upload");
         f.Rename("f", ".tessaron.cache/f");
         f.Rename(".tessaron.cache/part", "done");
     },
     {"removed \\f", "added \\done"}},
    {"RenamedToAndFromTheCacheFolderName",
     [](const TestFolder& f) {
         f.MakeFolder("old");
         f.MakeFolder("other");
     },
     [](const TestFolder& f, const QString&) {
         // Renaming a folder to the cache name removes it; what is written inside is not heard,
         // yet x is reported when the folder leaves as back, because the arriving tree is listed
         // whole.
         f.Rename("old", ".tessaron.cache");
         f.Write(".tessaron.cache/x");
         f.Rename(".tessaron.cache", "back");
         f.Rename("other", ".tessaron.cache");
     },
     {"removed \\old", "added \\back", "added \\back\\x", "removed \\other"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, InotifyChangeTest, testing::ValuesIn(changeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(InotifyWatcherTest, ModifiedOncePerPathPerRead)
{
    Open();
    folder_.Write("f", {"1", "2", "3"});
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\f", "modified \\f"}));
    folder_.Write("f", {"4"});
    folder_.Write("g");
    folder_.Write("f", {"5"});
    // Two writes to f within one read give a single modification, placed before g's addition,
    // where f was first seen.
    EXPECT_EQ(Drain(), (std::vector<std::string>{"modified \\f", "added \\g", "modified \\g"}));
    folder_.Write("f", {"6"});
    EXPECT_EQ(Drain(), (std::vector<std::string>{"modified \\f"}));
}

// Marks every path in marked as the engine's own.
InotifyWatcher::Options Marking(std::set<QString> marked)
{
    InotifyWatcher::Options options;
    // The Seen argument is ignored; a path is the engine's own only when its backslash form is in
    // the set exactly.
    options.isOwnChange = [marked = std::move(marked)](const QString& path, SelfChange::Seen) {
        return marked.count(path) > 0;
    };
    return options;
}

// The engine marks both names of a move of its own; a move out of the tree
// from a marked name is its own as well.
TEST_F(InotifyWatcherTest, OwnChangesAreLeftOut)
{
    Open(Marking({QStringLiteral("\\mine"), QStringLiteral("\\moved")}));
    folder_.Write("mine");
    folder_.Write("theirs");
    folder_.Rename("mine", "moved");
    // The move out starts from a marked name, so no removal is reported for it.
    TestFolder::RenameAbsolute(folder_.Full("moved"), OutsidePath("moved"));
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\theirs", "modified \\theirs"}));
}

// A name the engine still marks (its write there has just ended) renamed by
// the user to a name it does not mark: the user's rename, reported whole;
// a renamed folder is heard from under its new name.
TEST_F(InotifyWatcherTest, TheUsersRenameOfAMarkedItemIsReported)
{
    struct Case {
        const char* name;
        std::function<void(const TestFolder&)> make;   // the engine's own, under the mark
        std::function<void(const TestFolder&)> after;  // the user's, after the rename
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"file", [](const TestFolder& f) { f.Write("mine"); }, nullptr, {"move \\mine -> \\renamed"}},
        {"folder",
         [](const TestFolder& f) { f.MakeFolder("mine"); },
         [](const TestFolder& f) { f.Write("renamed/later"); },
         {"move \\mine -> \\renamed", "added \\renamed\\later", "modified \\renamed\\later"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The tree is wiped and made again so each case starts empty under a fresh watcher.
        ASSERT_TRUE(QDir(Root()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Root()));
        Open(Marking({QStringLiteral("\\mine")}));
        item.make(folder_);
        // What the engine made under its mark yields nothing.
        EXPECT_EQ(Drain(), std::vector<std::string>{});
        // The new name is unmarked, so the rename is reported as a move rather than dropped or
        // split in two.
        folder_.Rename("mine", "renamed");
        if (item.after)
            item.after(folder_);
        EXPECT_EQ(Drain(), item.events);
    }
}

// A folder created and filled at once: watched first, then listed, so every
// item is reported once whether it came before or after the watch.
TEST_F(InotifyWatcherTest, NewFolderIsWatchedThenListed)
{
    Open();
    folder_.MakeFolder("d");
    folder_.Write("d/x");
    folder_.MakeFolder("d/e");
    folder_.Write("d/e/y");
    std::vector<std::string> events = Drain();
    // The folder's own addition must come first, before anything listed or heard inside it.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "added \\d");
    // A multiset keeps duplicates, so an item reported both by its event and by the listing fails
    // the comparison.
    std::multiset<std::string> added;
    for (const std::string& event : events) {
        if (event.rfind("added ", 0) == 0)
            added.insert(event);
        else
            EXPECT_EQ(event.rfind("modified ", 0), 0u) << event;
    }
    EXPECT_EQ(added, (std::multiset<std::string>{"added \\d", "added \\d\\x", "added \\d\\e", "added \\d\\e\\y"}));
    const auto position = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    // A subfolder is reported before what it holds.
    EXPECT_LT(position("added \\d\\e"), position("added \\d\\e\\y"));

    folder_.Write("d/e/z");
    // A later write deep in the new tree is heard, so its subfolders were watched too.
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\d\\e\\z", "modified \\d\\e\\z"}));
}

TEST_F(InotifyWatcherTest, TreeMovedInIsReportedWholeAndWatched)
{
    TestFolder outside(Outside());
    outside.MakeFolder("tree");
    outside.MakeFolder("tree/a");
    outside.MakeFolder("tree/a/b");
    outside.Write("tree/a/b/file");
    outside.Write("tree/top");
    Open();
    TestFolder::RenameAbsolute(OutsidePath("tree"), folder_.Full("tree"));
    const std::vector<std::string> events = Drain();
    EXPECT_EQ(std::multiset<std::string>(events.begin(), events.end()),
              (std::multiset<std::string>{"added \\tree", "added \\tree\\a", "added \\tree\\a\\b",
                                          "added \\tree\\a\\b\\file", "added \\tree\\top"}));
    EXPECT_EQ(events.front(), "added \\tree");
    // Four watches: the sync folder, tree, tree/a and tree/a/b; files get no watch of their own.
    EXPECT_EQ(watcher_->WatchCount(), 4);

    folder_.Write("tree/a/b/new");
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\tree\\a\\b\\new", "modified \\tree\\a\\b\\new"}));
}

// A folder made, filled and renamed before the watcher read its creation: it
// was never watched under its first name, so it is watched and listed under
// its new one once the move is reported, and what is written in it later is
// heard.
TEST_F(InotifyWatcherTest, FolderRenamedBeforeItsCreationWasReadIsWatchedUnderItsNewName)
{
    Open();
    folder_.MakeFolder("d");
    folder_.Write("d/x");
    folder_.MakeFolder("d/sub");
    folder_.Write("d/sub/y");
    folder_.Rename("d", "e");
    const std::vector<std::string> events = Drain();
    // Only the first two events are fixed in order; the contents listed under the new name follow
    // in any order.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
              (std::vector<std::string>{"added \\d", "move \\d -> \\e"}));
    // No addition names d's contents: they are listed only once the folder is known as e.
    EXPECT_EQ(std::multiset<std::string>(events.begin() + 2, events.end()),
              (std::multiset<std::string>{"added \\e\\x", "added \\e\\sub", "added \\e\\sub\\y"}));

    folder_.Write("e/sub/z");
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\e\\sub\\z", "modified \\e\\sub\\z"}));
}

// ---- Pairing across reads ------------------------------------------------------

// With a buffer that holds one long-named record, the two halves of a rename
// arrive in two reads.
TEST_F(InotifyWatcherTest, MoveSplitAcrossReadsIsPairedWithinTheGrace)
{
    // Names of 200 characters make each inotify record long enough that, with readBufferBytes = 1,
    // one read returns one record.
    const QString oldName(200, QLatin1Char('o'));
    const QString newName(200, QLatin1Char('n'));
    folder_.Write(oldName);
    InotifyWatcher::Options options;
    options.readBufferBytes = 1;
    Open(std::move(options));

    folder_.Rename(oldName, newName);
    // The first read returns only the MOVED_FROM: nothing is ready yet and a deadline stands for
    // its partner.
    ASSERT_TRUE(watcher_->ReadOnce(SteadyClock::now()));
    EXPECT_TRUE(watcher_->TakeReady().empty());
    ASSERT_TRUE(watcher_->NextDeadline().has_value());
    ASSERT_TRUE(watcher_->ReadOnce(SteadyClock::now()));
    EXPECT_EQ(Describe(watcher_->TakeReady()),
              (std::vector<std::string>{"move \\" + oldName.toStdString() + " -> \\" + newName.toStdString()}));
    // Once paired, no deadline is left.
    EXPECT_FALSE(watcher_->NextDeadline().has_value());
}

TEST_F(InotifyWatcherTest, UnpairedOldNameBecomesRemovalWhenTheGraceEnds)
{
    const QString name(200, QLatin1Char('o'));
    folder_.Write(name);
    InotifyWatcher::Options options;
    options.readBufferBytes = 1;
    // A 50 ms grace lets the test step the clock by hand.
    options.pairGrace = 50ms;
    Open(std::move(options));

    TestFolder::RenameAbsolute(folder_.Full(name), OutsidePath("gone"));
    const SteadyTime readAt = SteadyClock::now();
    ASSERT_TRUE(watcher_->ReadOnce(readAt));
    // The move left the tree, so the first read brings the lone MOVED_FROM and the second finds
    // nothing.
    EXPECT_FALSE(watcher_->ReadOnce(readAt));
    // At 49 ms the old name is still held; at exactly 50 ms it is released, so the grace ends
    // inclusively.
    watcher_->ReleaseExpired(readAt + 49ms);
    EXPECT_TRUE(watcher_->TakeReady().empty());
    watcher_->ReleaseExpired(readAt + 50ms);
    EXPECT_EQ(Describe(watcher_->TakeReady()), (std::vector<std::string>{"removed \\" + name.toStdString()}));
}

// ---- Bad input -------------------------------------------------------------------

TEST_F(InotifyWatcherTest, SpecialItemsAreNeverItems)
{
    folder_.MakeFolder("target");
    ASSERT_EQ(::symlink(folder_.Full("target").constData(), folder_.Full("early-link").constData()), 0);
    Open();
    // A symlink to a folder made before Open is not followed: two watches, not three.
    EXPECT_EQ(watcher_->WatchCount(), 2);  // the sync folder and target, not the link

    ASSERT_EQ(::mkfifo(folder_.Full("fifo").constData(), 0644), 0);
    ASSERT_EQ(::symlink("/etc/hostname", folder_.Full("link").constData()), 0);
    ASSERT_EQ(::symlink(Outside().toUtf8().constData(), folder_.Full("folder-link").constData()), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = folder_.Full("sock");
    // address was zeroed, so a strictly shorter path leaves the terminating zero in sun_path.
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    // Opening read-write does not wait for a reader, and the write gives the FIFO a change the
    // watcher must skip.
    const int fifo = ::open(folder_.Full("fifo").constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, "x", 1), 1);
    ::close(fifo);
    // Written behind folder-link, outside the tree; the link is not followed, so it is not heard.
    TestFolder(Outside()).Write("behind-link");
    folder_.Write("plain");
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\plain", "modified \\plain"}));
    folder_.Rename("link", "link2");
    // Renaming a link reports nothing; only the log notes it under its new name.
    EXPECT_EQ(Drain(), std::vector<std::string>{});
    const QString log = AppLog.TakeBuffer();
    for (const char* line : {"Monitor: skipped FIFO: \\fifo", "Monitor: skipped symbolic link: \\link",
                             "Monitor: skipped symbolic link: \\folder-link", "Monitor: skipped socket: \\sock",
                             "Monitor: skipped symbolic link: \\link2"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
}

TEST_F(InotifyWatcherTest, NamesTheSystemCannotHoldAreIgnoredWithALogLine)
{
    Open();
    // A name whose bytes are not valid UTF-8, made with raw calls because TestFolder works in
    // QString paths.
    const QByteArray invalid = folder_.Full("") + "bad\xff";
    const int fd = ::open(invalid.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::mkdir((folder_.Full("") + "dir\xfe").constData(), 0755), 0);
    // Moved into a folder whose name is also invalid, so neither side of the move is reported.
    TestFolder::RenameAbsolute(invalid, (folder_.Full("") + "dir\xfe/inside"));
    folder_.Write("back\\slash");
    folder_.Write("fine");
    // The new name holds a backslash, which the watcher cannot carry, so the move is reported as
    // the old name's removal.
    folder_.Rename("fine", "back\\slash2");

    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\fine", "modified \\fine", "removed \\fine"}));
    const QString log = AppLog.TakeBuffer();
    EXPECT_TRUE(log.contains(QStringLiteral("Monitor: skipped, name is not valid UTF-8")));
    EXPECT_TRUE(log.contains(QStringLiteral("Monitor: skipped, name holds a backslash: \\back\\slash")));
    // Only the sync folder is watched; the folder with the invalid name gets no watch.
    EXPECT_EQ(watcher_->WatchCount(), 1);
    // Names that Qt cannot carry: removed here, not by the temporary folder.
    ::unlink((folder_.Full("") + "dir\xfe/inside").constData());
    ::rmdir((folder_.Full("") + "dir\xfe").constData());
}

TEST_F(InotifyWatcherTest, FolderReplacedByFileOfTheSameName)
{
    folder_.MakeFolder("d");
    Open();
    folder_.RemoveFolder("d");
    folder_.Write("d");
    // The removal is reported before the file of the same name is added.
    EXPECT_EQ(Drain(), (std::vector<std::string>{"removed \\d", "added \\d", "modified \\d"}));
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("Monitor: folder replaced by a file: \\d")));
    // The folder's watch is dropped; the file's later change still arrives as a modification.
    EXPECT_EQ(watcher_->WatchCount(), 1);
    folder_.Write("d", {"again"});
    EXPECT_EQ(Drain(), (std::vector<std::string>{"modified \\d"}));
}

// Folders of a new tree vanish while it is listed: what was reported is
// reported gone too, nothing hangs, and the rest is still watched.
TEST_F(InotifyWatcherTest, TreeDeletedWhileListed)
{
    TestFolder outside(Outside());
    outside.MakeFolder("t");
    for (const QString sub : {"a", "b", "c"}) {
        outside.MakeFolder("t/" + sub);
        outside.Write("t/" + sub + "/file");
    }
    // When the first subfolder of t is watched, the other two go.
    bool deleted = false;
    InotifyWatcher::Options options;
    // The hook resolves the path it is given with readlink; when that fails, length is -1 and real
    // stays empty.
    options.addWatch = [&](int fd, const char* path, std::uint32_t mask) {
        char target[4096] = {};
        const ssize_t length = ::readlink(path, target, sizeof target - 1);
        const QString real = QString::fromUtf8(target, length > 0 ? length : 0);
        // Fires once, at the first watch under t, and removes the two subfolders not being watched
        // then.
        if (!deleted && real.contains(QStringLiteral("/sync/t/"))) {
            deleted = true;
            for (const QString sub : {"a", "b", "c"}) {
                if (real.endsWith("/t/" + sub))
                    continue;
                folder_.Remove("t/" + sub + "/file");
                folder_.RemoveFolder("t/" + sub);
            }
        }
        // The real call, so the watcher sees the kernel's own result.
        return inotify_add_watch(fd, path, mask);
    };
    Open(std::move(options));
    TestFolder::RenameAbsolute(OutsidePath("t"), folder_.Full("t"));

    const std::vector<std::string> events = Drain();
    ASSERT_TRUE(deleted);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "added \\t");
    // Additions minus removals per path; a path that exists now must net exactly one report.
    std::map<std::string, int> present;  // path -> additions minus removals
    for (const std::string& event : events) {
        if (event.rfind("added ", 0) == 0)
            ++present[event.substr(6)];
        else if (event.rfind("removed ", 0) == 0)
            --present[event.substr(8)];
    }
    int kept = 0;
    for (const auto& [path, count] : present) {
        QString relative = QString::fromStdString(path).mid(1);
        const bool exists = ::access(folder_.Full(relative.replace('\\', '/')).constData(), F_OK) == 0;
        // For a path that is gone, the check holds only when its count is zero or less: never
        // reported, or reported and then removed.
        EXPECT_EQ(count, exists ? 1 : std::min(count, 0)) << path;
        kept += exists ? 1 : 0;
    }
    // Three survive: t, the subfolder being watched when the others went, and its file.
    EXPECT_EQ(kept, 3);  // t, the surviving subfolder and its file
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("Monitor: item vanished while listed: \\t\\")));

    folder_.Write("after");
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\after", "modified \\after"}));
}

// ---- Lost events and short watches ---------------------------------------------

TEST_F(InotifyWatcherTest, QueueOverflowQueuesAFullRescanAndWatchingGoesOn)
{
    folder_.Write("a");
    folder_.Write("b");
    Open();
    // 16384 is used when the kernel's limit cannot be read from /proc.
    int queued = 16384;
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (limit.open(QIODevice::ReadOnly))
        queued = limit.readAll().trimmed().toInt();
    // Alternating names: the kernel folds only identical neighbours.
    for (int i = 0; i <= queued + 10; ++i)
        ASSERT_EQ(::utimensat(AT_FDCWD, folder_.Full(i % 2 ? "a" : "b").constData(), nullptr, 0), 0);
    folder_.MakeFolder("lost");  // its report is lost in the overflow

    const std::vector<std::string> events = Drain();
    ASSERT_FALSE(events.empty());
    // The full rescan the overflow queues is the last thing drained.
    EXPECT_EQ(events.back(), "command 8 \\");
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("Monitor: event queue overflow")));

    folder_.Write("lost/found");  // the rebuilt watches include the folder
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\lost\\found", "modified \\lost\\found"}));
}

TEST_F(InotifyWatcherTest, ShortWatchesQueueRescansUntilEveryFolderIsWatched)
{
    folder_.MakeFolder("a");
    folder_.MakeFolder("b");
    folder_.MakeFolder("c");
    // Captured by reference, so raising it later lets Rewatch succeed.
    int allowed = 2;
    InotifyWatcher::Options options;
    options.addWatch = [&](int fd, const char* path, std::uint32_t mask) {
        const int wd = inotify_add_watch(fd, path, mask);
        // Watch descriptors above allowed are taken back and reported as ENOSPC, as when the
        // system's watch limit is hit; here that leaves two watches.
        if (wd >= 0 && wd > allowed) {
            inotify_rm_watch(fd, wd);
            errno = ENOSPC;
            return -1;
        }
        return wd;
    };
    Open(std::move(options));
    EXPECT_TRUE(watcher_->WatchesShort());
    EXPECT_EQ(watcher_->WatchCount(), 2);
    // The limit is reported once, then the flag is clear.
    EXPECT_TRUE(watcher_->TakeLimitReached());
    EXPECT_FALSE(watcher_->TakeLimitReached());
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("Monitor: watch limit reached (limit ")));

    folder_.MakeFolder("d");  // reported, listed, but not watched: a rescan follows
    EXPECT_EQ(Drain(), (std::vector<std::string>{"added \\d", "command 8 \\"}));

    // Still short after Rewatch, so another rescan is queued.
    watcher_->Rewatch();
    EXPECT_TRUE(watcher_->WatchesShort());
    EXPECT_EQ(Drain(), (std::vector<std::string>{"command 8 \\"}));

    allowed = 1000;
    watcher_->Rewatch();
    EXPECT_FALSE(watcher_->WatchesShort());
    // Five watches: the sync folder, a, b, c and d.
    EXPECT_EQ(watcher_->WatchCount(), 5);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"command 8 \\"}));
    // A Rewatch that fits sets no new limit flag.
    EXPECT_FALSE(watcher_->TakeLimitReached());
}

// ---- The sync folder itself ------------------------------------------------------

TEST_F(InotifyWatcherTest, SyncFolderRemovedOrMovedEndsWatching)
{
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "removed");
        // Made again each round, since the removed round deleted the sync folder.
        ASSERT_TRUE(QDir().mkpath(Root()));
        folder_.Write("f");
        Open();
        if (moved) {
            TestFolder::RenameAbsolute(Root().toUtf8(), OutsidePath("moved-root"));
        } else {
            folder_.Remove("f");
            folder_.RemoveFolder("");
        }
        // The events do not matter here; only the watcher's state and the log line are checked.
        Drain();
        EXPECT_TRUE(watcher_->RootGone());
        EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("Monitor: the sync folder")));
    }
}

TEST_F(InotifyWatcherTest, MissingSyncFolderCannotBeOpened)
{
    // Built on a path that does not exist, with default options, so Open must fail and log.
    InotifyWatcher watcher(Root() + QStringLiteral("/missing"));
    EXPECT_FALSE(watcher.Open());
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("Monitor: cannot open the sync folder")));
}

}  // namespace
