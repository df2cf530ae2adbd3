/*
 * Runs Shortcuts::Create in a temporary home whose XDG folders are set through ScopedEnvironment.
 * The tests check the desktop entry it writes, the program icon it installs and the GTK bookmark
 * it keeps. The entry is made only where a Desktop folder exists, and the bookmark only where the
 * gtk-3.0 folder exists. Repeated calls replace their earlier result instead of adding to it.
 */
#include "shell/settings/Shortcuts.h"

#include "foundation/settings/ProgramIcon.h"

#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        env_.Set("HOME", dir_.path().toStdString());
        env_.Set("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toStdString());
        env_.Set("XDG_DATA_HOME", dir_.filePath(QStringLiteral("share")).toStdString());
        // The system data folders point into the temporary folder, so a test can decide whether a
        // hicolor theme is present.
        env_.Set("XDG_DATA_DIRS", dir_.filePath(QStringLiteral("system")).toStdString());
    }

    // A hicolor theme where desktops look for icon themes.
    void InstallHicolorTheme()
    {
        ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("system/icons/hicolor"))));
        ASSERT_TRUE(WriteFileBytes(dir_.filePath(QStringLiteral("system/icons/hicolor/index.theme")),
                                   "[Icon Theme]\nName=Hicolor\n"));
    }

    QString Entry() const { return QString::fromUtf8(ReadFileBytes(Shortcuts::DesktopEntryPath())); }

    QString Bookmarks() const { return dir_.filePath(QStringLiteral("config/gtk-3.0/bookmarks")); }

    QTemporaryDir dir_;
    ScopedEnvironment env_;
};

TEST_F(ShortcutsTest, NothingIsMadeWhereTheDesktopAndTheBookmarksAreMissing)
{
    // Neither the Desktop folder nor the gtk-3.0 folder exists, so no file is made.
    Shortcuts::Create(QStringLiteral("/opt/tessaron/tessaron"), QStringLiteral("/home/u/tessaron"));
    EXPECT_FALSE(QFileInfo::exists(Shortcuts::DesktopEntryPath()));
    EXPECT_FALSE(QFileInfo::exists(Bookmarks()));
}

TEST_F(ShortcutsTest, DesktopEntryRunsTheProgramWithHomeAndIsReplaced)
{
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("Desktop"))));
    Shortcuts::Create(QStringLiteral("/opt/tessaron/tessaron"), QStringLiteral("/old"));
    // The second call replaces the first entry. The program path with a space is quoted in Exec,
    // while Path keeps its space unquoted. The entry is made executable.
    Shortcuts::Create(QStringLiteral("/opt/tes saron/tessaron"), QStringLiteral("/new folder"));
    const QString entry = QString::fromUtf8(ReadFileBytes(Shortcuts::DesktopEntryPath()));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/tes saron/tessaron\" /home\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nPath=/new folder\n")));
    EXPECT_FALSE(entry.contains(QStringLiteral("Icon=folder"))) << entry.toStdString();
    EXPECT_TRUE(QFileInfo(Shortcuts::DesktopEntryPath()).isExecutable());

    // A relative program path or a folder containing a newline gives empty text.
    EXPECT_TRUE(Shortcuts::DesktopEntryText(QStringLiteral("relative/prog"), QStringLiteral("/f")).isEmpty());
    EXPECT_TRUE(Shortcuts::DesktopEntryText(QStringLiteral("/prog"), QStringLiteral("/f\nx")).isEmpty());
}

// The entry shows the program's own icon, installed in the user's hicolor
// folder: by name where a hicolor theme finds it, by its file otherwise, and
// without an Icon line when it cannot be written.
TEST_F(ShortcutsTest, DesktopEntryCarriesTheProgramsIcon)
{
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("Desktop"))));
    const QString icon = dir_.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/tessaron.svg"));

    Shortcuts::Create(QStringLiteral("/opt/tessaron/tessaron"), QStringLiteral("/f"));
    // Without a hicolor theme the Icon line names the installed file by its full path, and that
    // file holds ProgramIcon::Picture.
    EXPECT_TRUE(Entry().contains(QStringLiteral("\nIcon=") + icon + u'\n')) << Entry().toStdString();
    EXPECT_EQ(ReadFileBytes(icon), ProgramIcon::Picture());

    InstallHicolorTheme();
    Shortcuts::Create(QStringLiteral("/opt/tessaron/tessaron"), QStringLiteral("/f"));
    EXPECT_TRUE(Entry().contains(QStringLiteral("\nIcon=tessaron\n"))) << Entry().toStdString();

    // A data folder under /proc cannot be written, so the Icon line is dropped while Exec stays.
    env_.Set("XDG_DATA_HOME", "/proc/no-icons-here");
    Shortcuts::Create(QStringLiteral("/opt/tessaron/tessaron"), QStringLiteral("/f"));
    EXPECT_FALSE(Entry().contains(QStringLiteral("Icon="))) << Entry().toStdString();
    EXPECT_TRUE(Entry().contains(QStringLiteral("\nExec=\"/opt/tessaron/tessaron\" /home\n")));
}

TEST_F(ShortcutsTest, BookmarkReplacesItsEarlierLineAndKeepsTheOthers)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Bookmarks()).absolutePath()));
    ASSERT_TRUE(WriteFileBytes(Bookmarks(), "file:///srv/a A\nfile:///old Tessaron\nsftp://host/ Host\n"));
    // The earlier Tessaron line is removed, the other lines keep their order, and the new line is
    // appended with its path percent-encoded as UTF-8.
    Shortcuts::Create(QStringLiteral("/prog"), QStringLiteral("/home/u/同步"));
    EXPECT_EQ(ReadFileBytes(Bookmarks()),
              "file:///srv/a A\nsftp://host/ Host\nfile:///home/u/%E5%90%8C%E6%AD%A5 Tessaron\n");
}
