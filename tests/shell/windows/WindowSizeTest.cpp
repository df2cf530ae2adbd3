// Every window opens at a size that shows it whole: the log window as wide
// as the screen allows (at most 1024 pixels) with its bottom edge 60 pixels
// above the screen's, the others at what their contents and caption need.

#include "shell/windows/ShellWindows.h"
#include "tests/shell/windows/WindowFixture.h"

#include "shell/windows/TFrmLog.h"
#include "shell/windows/TFrmLogin.h"
#include "shell/windows/TFrmPreference.h"
#include "shell/windows/TFrmWizard.h"
#include "shell/windows/WindowFit.h"

#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>

namespace {

// Lets the layouts settle as the event loop would.
void Settle()
{
    // Three rounds, since handling one layout request may post others for parent widgets.
    for (int round = 0; round < 3; ++round) {
        // Layout requests are delivered first, so processEvents sees sizes already recomputed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

TEST(TFrmLogPlacement, AsWideAsTheScreenUpTo1024AndSixtyPixelsAboveItsBottom)
{
    // Placement takes the screen, the client height and the frame margins, and returns the client
    // rectangle. In the framed case the 1024-wide frame starts at 1920 + (1280 − 1024) / 2 = 2048,
    // so the client starts 2 further right and is 1020 wide. The frame's bottom is at 1024 − 60,
    // so the client's top is 1024 − 60 − 2 − 260.
    const struct {
        const char* name;
        QRect screen;
        QMargins frame;
        QRect client;
    } cases[] = {
        {"wide screen: centred", QRect(0, 0, 1920, 1080), QMargins(), QRect(448, 760, 1024, 260)},
        {"narrow screen: its full width", QRect(0, 0, 800, 600), QMargins(), QRect(0, 280, 800, 260)},
        {"exactly 1024", QRect(0, 0, 1024, 768), QMargins(), QRect(0, 448, 1024, 260)},
        {"second screen with a frame", QRect(1920, 0, 1280, 1024), QMargins(2, 22, 2, 2),
         QRect(2048 + 2, 1024 - 60 - 2 - 260, 1020, 260)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wide case traced: x = (1920 − 1024) / 2 = 448 and y = 1080 − 60 − 260 = 760.
        const QRect client = TFrmLog::Placement(c.screen, 260, c.frame);
        EXPECT_EQ(client, c.client) << client.x() << ',' << client.y() << ' ' << client.width() << 'x' << client.height();
        const QRect frame = client.marginsAdded(c.frame);
        // The frame's bottom, not the client's, sits 60 pixels above the screen's bottom edge.
        EXPECT_EQ(frame.top() + frame.height(), c.screen.top() + c.screen.height() - 60);
        // The frame is as wide as the screen, up to 1024.
        EXPECT_EQ(frame.width(), qMin(c.screen.width(), 1024));
    }
}

class WindowSizeTest : public WindowFixture {
protected:
    void TearDown() override
    {
        // DebugMode is reset here, so it is off for later tests even when this one fails.
        DebugMode = false;
        WindowFixture::TearDown();
    }
};

TEST_F(WindowSizeTest, TheLogWindowOpensAtItsPlaceWithItsLinesAndButtonsWhole)
{
    MakeControl();
    DebugMode = true;
    ShellWindows windows(*control_, QStringLiteral("202601010000"));
    windows.ShowLogWindow();
    Settle();
    TFrmLog& log = windows.LogWindow();
    const QRect screen = log.screen()->geometry();
    const QRect frame = log.frameGeometry();

    EXPECT_EQ(frame.width(), qMin(screen.width(), 1024));
    // Centred when the screen is at least 1024 wide; otherwise at the screen's left edge.
    EXPECT_EQ(frame.left(), screen.width() >= 1024 ? screen.left() + (screen.width() - 1024) / 2 : screen.left());
    EXPECT_EQ(frame.top() + frame.height(), screen.top() + screen.height() - 60);
    EXPECT_GE(log.height(), 260);
    // The test requires WindowFit::CutParts to report nothing for the log window.
    EXPECT_EQ(WindowFit::CutParts(log).join(u' ').toStdString(), "");
    // A step's log line fits the display.
    const QString line = QStringLiteral("120000 FrmControl::GotoStep::XGOSplash PeltaResyncJournalThread Start");
    // The viewport is compared with the pixel width of a typical step line drawn in the display's
    // font.
    EXPECT_GE(log.Display()->viewport()->width(), QFontMetrics(log.Display()->font()).horizontalAdvance(line));
}

TEST_F(WindowSizeTest, EveryOtherWindowShowsItsCaptionAndFieldsWhole)
{
    MakeControl();
    // A folder with a longer name is used because the preferences show its path, checked below.
    const QString folder =
        HomePath(QStringLiteral("a folder with a longer name/tessaron"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(control_->Reg().SetSyncFolder(folder));
    ShellWindows windows(*control_, QStringLiteral("202601010000"));

    // Each tab is shown and checked in turn.
    for (int tab = 0; tab < windows.Preference().Tabs()->count(); ++tab) {
        SCOPED_TRACE(tab);
        windows.ShowPreference(tab);
        Settle();
        EXPECT_EQ(WindowFit::CutParts(windows.Preference()).join(u' ').toStdString(), "") << windows.Preference().width();
    }
    EXPECT_EQ(windows.Preference().FolderPath()->text(), control_->Reg().GetSyncFolder());
    windows.Preference().hide();

    windows.ShowWizard(TFrmWizard::ModeNormal);
    Settle();
    // Centred on the screen, and kept there when a page needs more room.
    const QPoint centre = windows.Wizard().screen()->availableGeometry().center();
    for (const char* page : {"Login", "Setting", "Step1", "Step2", "Done"}) {
        SCOPED_TRACE(page);
        windows.Wizard().PreviewPage(QString::fromLatin1(page));
        Settle();
        EXPECT_EQ(WindowFit::CutParts(windows.Wizard()).join(u' ').toStdString(), "") << windows.Wizard().width();
        EXPECT_LE((windows.Wizard().frameGeometry().center() - centre).manhattanLength(), 4);
    }
    windows.Wizard().hide();

    windows.Login().show();
    Settle();
    EXPECT_EQ(WindowFit::CutParts(windows.Login()).join(u' ').toStdString(), "") << windows.Login().width();
    windows.Login().hide();
}

}  // namespace
