// The tray under the offscreen platform, bound to a control form: the menu,
// what the control form shows through it, and the clicks it passes back.

#include "shell/tray/TrayView.h"

#include "shell/control/TFrmControl.h"
#include "shell/tray/DesktopOpener.h"
#include "shell/tray/SessionDesktopBus.h"
#include "tests/shell/ControlFixture.h"
#include "tests/shell/tray/FakeDesktopBus.h"
#include "tests/support/FileContents.h"

#include "foundation/PeltaRequestObject.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/Xi18n.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>

// Fixture: a TrayView whose desktop bus is the member fake, so notices and file-manager calls are
// recorded rather than sent, bound to a control form made over the base fixture's registry_.
class TrayViewTest : public ControlFixture {
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        MakeTray();
    }

    // A tray and its control form, as the program builds them.
    void MakeTray()
    {
        // The form is reset before the tray, the reverse of how they are made. Both are reset
        // because MakeTray is also called again inside tests to get a fresh pair.
        control_.reset();
        tray_.reset();
        TrayView::Options trayOptions;
        trayOptions.bus = &bus_;
        tray_ = std::make_unique<TrayView>(trayOptions);
        TFrmControl::Options options;
        options.registry = registry_.get();
        control_ = std::make_unique<TFrmControl>(*tray_, options);
        // The tray exists first because the form's constructor takes it; only after the form is
        // built can the tray be bound back to it.
        tray_->Bind(*control_);
    }

    void TearDown() override
    {
        control_.reset();
        // Message boxes shown through the form are top-level widgets no fixture member owns. They
        // are deleted here, after the form and before the tray, so none is carried into the next
        // test.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                delete widget;
        tray_.reset();
        ControlFixture::TearDown();
    }

    // The action is dereferenced without a check, so a name the tray does not have crashes the
    // test rather than failing it.
    QAction& Item(const char* name) { return *tray_->Item(QString::fromLatin1(name)); }

    FakeDesktopBus bus_;
    std::unique_ptr<TrayView> tray_;
};

TEST_F(TrayViewTest, MenuAtStart)
{
    // Collects the visible, non-separator entries as "objectName=text", with " (off)" on disabled
    // ones. One comparison then covers order, labels and enabled state.
    const QStringList visible = [this] {
        QStringList names;
        for (QAction* action : tray_->Menu().actions())
            if (action->isVisible() && !action->isSeparator())
                names << action->objectName() + u'=' + action->text() + (action->isEnabled() ? "" : " (off)");
        return names;
    }();
    EXPECT_EQ(visible, (QStringList{
                           QStringLiteral("miQuota=尚未綁定使用者帳號"),
                           QStringLiteral("Tessaron1=翠嵐檔案匣 首頁"),
                           QStringLiteral("miFolder=開啟檔案夾"),
                           QStringLiteral("miConfig=進階設定"),
                           QStringLiteral("miUpdate=更新軟體"),
                           QStringLiteral("miResync=重新同步 (off)"),
                           QStringLiteral("miExit=結束翠嵐檔案匣"),
                       }));
    // The log item is hidden because no debug file was written; NoSystemTrayReachesTheDebugLogFile
    // writes one first.
    EXPECT_FALSE(Item("miLog").isVisible());  // no debug file
    EXPECT_EQ(tray_->IconIndex(), 0);
    EXPECT_TRUE(tray_->Icon().toolTip().startsWith(Xi18n::Text(XText::_APPName) + u' '));
}

TEST_F(TrayViewTest, WhatTheControlFormDecidesIsShown)
{
    // Icon index 0 at start becomes 3 for these arguments.
    control_->SetSyncStatus(true, false, 0);
    EXPECT_EQ(tray_->IconIndex(), 3);
    control_->UpdateQuotaMenu();
    EXPECT_TRUE(Item("miQuota").isEnabled());
    EXPECT_TRUE(Item("miQuota").text().startsWith(QStringLiteral("已使用空間")));
    control_->SetResyncMenu(true);
    EXPECT_TRUE(Item("miResync").isEnabled());
    control_->ShowTransferTip(QStringLiteral("下載 b.txt"));
    EXPECT_TRUE(tray_->Icon().toolTip().endsWith(QStringLiteral("\n下載 b.txt")));

    control_->ShowMsg(QStringLiteral("hello"));
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(widget))
            box = found;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("hello"));
    // The box may be shown non-modal or window-modal, but never application-modal, so it does not
    // block the rest of the program.
    EXPECT_FALSE(box->isModal() && box->windowModality() == Qt::ApplicationModal);
}

TEST_F(TrayViewTest, MenuClicksReachTheControlForm)
{
    // Resync starts disabled (see MenuAtStart), so it is enabled first. Triggering it writes "1"
    // to first_sync_time, disables the item again and shows the syncing label.
    Item("miResync").setEnabled(true);
    Item("miResync").trigger();
    EXPECT_EQ(control_->Settings().Get(QStringLiteral("first_sync_time")), QStringLiteral("1"));
    EXPECT_FALSE(Item("miResync").isEnabled());
    EXPECT_EQ(Item("miResync").text(), Xi18n::Text(XText::_MenuResync_Syncing));

    Item("miExit").trigger();
    EXPECT_TRUE(control_->Closing());
    // Closing is set by the click itself, but Closed turns true only once events are processed, so
    // the loop is pumped until then.
    ASSERT_TRUE(Pump([this] { return control_->Closed(); }));
}

TEST_F(TrayViewTest, WithoutATrayTheIconWaitsForOneAndTheUserIsToldOnce)
{
    // The offscreen platform has no system tray; the icon is shown all the
    // same, so that a tray starting later takes it in.
    EXPECT_FALSE(tray_->HasTray());
    EXPECT_TRUE(tray_->Icon().isVisible());
    // This first TakeLog empties the buffer, so the later check sees only lines from these calls.
    TakeLog();
    tray_->TellWhenNoTray(QStringLiteral("/home/u/tessaron"));
    tray_->TellWhenNoTray(QStringLiteral("/home/u/tessaron"));
    // Two calls give exactly one notice, in the form "app name|body", whose body ends with the
    // folder.
    ASSERT_EQ(bus_.notices.size(), 1);
    EXPECT_TRUE(bus_.notices.front().startsWith(Xi18n::Text(XText::_APPName) + u'|'));
    EXPECT_TRUE(bus_.notices.front().endsWith(QStringLiteral("/home/u/tessaron")));
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("no system tray")));

    control_->ShowBalloon(QStringLiteral("title"), QStringLiteral("text"));
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("Balloon: title: text")));
}

TEST_F(TrayViewTest, AMissingNotificationServiceIsOnlyALogLine)
{
    // Refused and NoAnswer lead to the same log line. MakeTray rebuilds the tray each round, so
    // the tell-once guard starts fresh.
    for (const DesktopBus::Answer answer : {DesktopBus::Answer::Refused, DesktopBus::Answer::NoAnswer}) {
        MakeTray();
        bus_.answer = answer;
        TakeLog();
        tray_->TellWhenNoTray(QStringLiteral("/home/u/tessaron"));
        EXPECT_TRUE(TakeLog().contains(QStringLiteral("no desktop notification either; the agent runs unseen. Sync "
                                                      "folder: /home/u/tessaron")));
    }
}

TEST_F(TrayViewTest, NoSystemTrayReachesTheDebugLogFile)
{
    WriteDebugFile({QStringLiteral("#")});
    MakeTray();
    // Because the debug file exists before MakeTray, the new tray writes to one debug_*_d.log in
    // the data folder. The line may arrive later, so the file is re-read in a pump loop.
    tray_->TellWhenNoTray(control_->Reg().CachedSyncFolder());
    const QStringList logs = QDir(DataPath(QString())).entryList({QStringLiteral("debug_*_d.log")});
    ASSERT_EQ(logs.size(), 1);
    ASSERT_TRUE(Pump([&] { return ReadFileBytes(DataPath(logs.front())).contains("no system tray"); }));
}

TEST_F(TrayViewTest, HomeFolderOpensInOneWindowWithOrWithoutAFileManager)
{
    struct Case {
        DesktopBus::Answer answer;
        bool opened;  // handed to the default application
    };
    for (const Case& c : {Case{DesktopBus::Answer::Accepted, false}, Case{DesktopBus::Answer::Refused, true},
                          Case{DesktopBus::Answer::NoAnswer, false}}) {
        FakeDesktopBus bus;
        bus.answer = c.answer;
        QStringList opened;
        EXPECT_TRUE(DesktopOpener::ShowFolderAndWait(bus, QStringLiteral("/home/u/tessaron"), 100,
                                                     [&opened](const QString& folder) {
                                                         opened << folder;
                                                         return true;
                                                     }));
        EXPECT_EQ(bus.fileManagerCalls, QStringList{QStringLiteral("ShowFolders|file:///home/u/tessaron")});
        EXPECT_EQ(opened, c.opened ? QStringList{QStringLiteral("/home/u/tessaron")} : QStringList());
    }
}

TEST(SessionDesktopBusTest, WithoutASessionBusEveryCallIsRefusedAtOnce)
{
    ScopedEnvironment env;
    // The session bus points to a socket path that does not exist. Both calls must come back
    // Refused in under 2000 ms in total, well below their 5000 ms timeouts.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaron-test-bus");
    QElapsedTimer timer;
    timer.start();
    SessionDesktopBus bus;
    EXPECT_EQ(bus.Notify(QStringLiteral("t"), QStringLiteral("b"), 5000), DesktopBus::Answer::Refused);
    EXPECT_EQ(bus.ShowInFileManager(QStringLiteral("ShowFolders"), QStringLiteral("file:///tmp"), 5000),
              DesktopBus::Answer::Refused);
    EXPECT_LT(timer.elapsed(), 2000);
}
