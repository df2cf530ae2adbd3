/*
 * Checks through ShellWindows that showing the wizard hides an open preferences window. It also
 * checks that, with DebugMode on, the log window runs a log thread whose lines reach the window
 * until StopLogThread ends both.
 */
#include "shell/windows/ShellWindows.h"
#include "tests/shell/windows/WindowFixture.h"

#include "shell/windows/TFrmLog.h"
#include "shell/windows/TFrmPreference.h"
#include "shell/windows/TFrmWizard.h"

#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"

#include <QTabWidget>

namespace {

class ShellWindowsTest : public WindowFixture {};

TEST_F(ShellWindowsTest, TheWizardReplacesThePreferencesAndTheLogReachesTheLogWindow)
{
    MakeControl();
    // Set before ShellWindows is built, since the log window part of this test runs in debug mode.
    DebugMode = true;
    ShellWindows windows(*control_, QStringLiteral("202601010000"));
    windows.ShowPreference(PreferenceFields::ProxyTab);
    EXPECT_TRUE(windows.Preference().isVisible());
    EXPECT_EQ(windows.Preference().Tabs()->currentIndex(), PreferenceFields::ProxyTab);

    windows.ShowWizard(TFrmWizard::ModeNormal);
    EXPECT_TRUE(windows.Wizard().isVisible());
    EXPECT_FALSE(windows.Preference().isVisible());
    EXPECT_EQ(windows.Wizard().PageName(), QStringLiteral("Login"));
    windows.Wizard().hide();

    ASSERT_TRUE(windows.ShowLogWindow());
    ASSERT_TRUE(windows.LogWindow().Shown());
    EXPECT_TRUE(windows.LogThreadRunning());
    AppLog.Write(QStringLiteral("a line for the window"), LogGeneral);
    // The line reaches the window through the log thread, so events are pumped until it shows
    // rather than checked at once.
    ASSERT_TRUE(Pump([&] {
        return windows.LogWindow().Lines().join(u'\n').contains(QStringLiteral("a line for the window"));
    }));
    // The log file's name carries the stamp passed to ShellWindows above.
    EXPECT_TRUE(windows.LogWindow().LogFile().endsWith(QStringLiteral("/debug_202601010000.log")));

    windows.StopLogThread();  // as the close handler does
    EXPECT_FALSE(windows.LogThreadRunning());
    EXPECT_FALSE(windows.LogWindow().Shown());
}

}  // namespace
