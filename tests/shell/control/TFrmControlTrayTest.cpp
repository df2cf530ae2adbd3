// What the control form has the tray show: icon states, the sync status,
// tool-tip, balloons and their clicks, the menu's items, the language switch.

#include "tests/shell/ControlFixture.h"

#include "foundation/Constants.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/Xi18n.h"

// Every test starts from a freshly made control. Its icon-change counter starts at zero, so a test
// counts only its own redraws.
class TFrmControlTrayTest : public ControlFixture {
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        MakeControl();
        // Zeroed after MakeControl, so icon changes made while the control is built are not
        // counted as redraws of the test.
        view_.iconChanges = 0;
    }

    void TearDown() override
    {
        // AppState and RequestObject are process-wide. Restoring online and not-quota-full keeps
        // one test's offline or full state out of the next.
        AppState = XAPPOnline;
        RequestObject.SetQuotaFull(false);
        ControlFixture::TearDown();
    }
};

// Three starts followed by one call with the second flag set leave RunningJobs at 0. The icon
// drops from 3 to the idle icon 2, and the request object stops syncing. Only the first start
// returns true here.
TEST_F(TFrmControlTrayTest, SyncStatusCountsRunningJobsAndShowsOfflineAlone)
{
    EXPECT_TRUE(control_->SetSyncStatus(true, false, 0));
    EXPECT_EQ(view_.icon, 3);
    EXPECT_TRUE(RequestObject.IsSyncing());
    control_->SetSyncStatus(true, false, 0);
    control_->SetSyncStatus(true, false, 0);
    EXPECT_FALSE(control_->SetSyncStatus(false, true, 0));
    EXPECT_EQ(control_->RunningJobs(), 0);
    EXPECT_EQ(view_.icon, 2);
    EXPECT_FALSE(RequestObject.IsSyncing());

    // Requests still waiting keep the syncing icon without a running job.
    EXPECT_FALSE(control_->SetSyncStatus(false, false, 4));
    // With no start, a count of 4 waiting requests still switches to icon 3, while RunningJobs
    // stays 0.
    EXPECT_EQ(view_.icon, 3);
    EXPECT_EQ(control_->RunningJobs(), 0);

    AppState = XAPPOffline;
    // While offline a start returns false, and the tray shows icon 1 and TrayOffline whatever the
    // flags say.
    EXPECT_FALSE(control_->SetSyncStatus(true, false, 0));
    EXPECT_EQ(view_.icon, 1);
    EXPECT_EQ(control_->TrayStateNow(), TFrmControl::TrayOffline);
}

TEST_F(TFrmControlTrayTest, RepeatedStatesRedrawOnlyIdleAndSyncing)
{
    // The cases run in order, so each starts from the icon the previous case left. State 3, for
    // example, follows icon 3 and shows 2.
    const struct {
        int state;
        int icon;
        bool redrawnAgain;
    } cases[] = {{0, 0, true}, {1, 3, false}, {2, 3, true}, {3, 2, false}, {4, 3, false}, {5, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        control_->SetTrayIcon(c.state);
        EXPECT_EQ(view_.icon, c.icon);
        // The redraw count is taken between two identical calls. Only states 0 and 2 redraw the
        // same icon once more; the rest leave it alone.
        const int changes = view_.iconChanges;
        control_->SetTrayIcon(c.state);
        EXPECT_EQ(view_.iconChanges - changes, c.redrawnAgain ? 1 : 0);
    }
    control_->SetTrayIcon(7);  // above 5: remembered, the icon stays
    EXPECT_EQ(view_.icon, 1);
    EXPECT_EQ(control_->TrayStateNow(), 7);
}

TEST_F(TFrmControlTrayTest, ToolTipShowsTheStatusUnderTheProgramLineAndFitsItsField)
{
    control_->ShowTransferTip(QStringLiteral("上傳 a.txt"));
    EXPECT_EQ(view_.toolTip, control_->TipText() + QStringLiteral("\n上傳 a.txt"));
    EXPECT_TRUE(control_->TipText().endsWith(QStringLiteral(" 1.0.0 RELEASE")));

    // A 2000-character status is cut, so that TipText, the newline and the status together are
    // exactly TipLength characters.
    control_->ShowTransferTip(QString(2000, u'x'));
    EXPECT_EQ(view_.toolTip.size(), TFrmControl::TipLength);

    AppState = XAPPOffline;
    // Offline, the given status is replaced by the connecting text.
    control_->ShowTransferTip(QStringLiteral("whatever"));
    EXPECT_EQ(view_.toolTip, control_->TipText() + u'\n' + Xi18n::Text(XText::_Connecting));
}

TEST_F(TFrmControlTrayTest, BalloonsNeedTextAndDesktopNoticesAndAreCut)
{
    control_->ShowBalloon(QStringLiteral("title"), QString());
    EXPECT_TRUE(view_.balloons.isEmpty());

    // 100 title characters and 400 text characters become 63 and 255, recorded as title, '|' and
    // text.
    control_->ShowBalloon(QString(100, u't'), QString(400, u'b'));
    ASSERT_EQ(view_.balloons.size(), 1);
    EXPECT_EQ(view_.balloons[0], QString(63, u't') + u'|' + QString(255, u'b'));

    // ShowStatus uses the program's name as the balloon title.
    control_->ShowStatus(QStringLiteral("status"));
    EXPECT_EQ(view_.balloons.last(), Xi18n::Text(XText::_APPName) + QStringLiteral("|status"));

    control_->Reg().show_desktop_notify = false;
    control_->ShowBalloon(QStringLiteral("t"), QStringLiteral("quiet"));
    control_->ShowFileBalloon(QStringLiteral("t"), QStringLiteral("quiet"), QStringLiteral("/x"));
    // Still 2, the cut balloon and the status one. With desktop notices off, neither kind shows,
    // and the file balloon leaves no click target.
    EXPECT_EQ(view_.balloons.size(), 2);
    EXPECT_TRUE(control_->BalloonTarget().isEmpty());
}

TEST_F(TFrmControlTrayTest, BalloonClickSelectsTheFileOnceOrOpensTheQuotaPage)
{
    control_->ShowFileBalloon(QStringLiteral("已同步"), QStringLiteral("a.txt"), QStringLiteral("/sync/a.txt"));
    control_->OnBalloonClicked();
    // The second click selects nothing more, because the first click uses up the file target.
    control_->OnBalloonClicked();
    EXPECT_EQ(view_.selected, QStringList{QStringLiteral("/sync/a.txt")});

    control_->UpdateQuotaMenu();  // the quota items are enabled
    RequestObject.SetQuotaFull(true);
    // With the target gone, a click while the quota is full and its items are enabled opens the
    // quota page instead.
    control_->OnBalloonClicked();
    EXPECT_EQ(view_.opened, QStringList{QuotaPageUrl});
}

TEST_F(TFrmControlTrayTest, LogStringsWritesNumberedPairsAsOneText)
{
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const QStringList values{QStringLiteral("1"), QStringLiteral("2")};
    // Drains earlier log text, so the next TakeLog holds only this call's output.
    TakeLog();
    control_->LogStrings(names, values, 2);
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("0:a=1\n1:b=2")));
    // Five are asked for, but names holds 3 and values 2, so only pairs 0 and 1 are written.
    control_->LogStrings(names, values, 5);  // no more pairs than both lists hold
    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("0:a=1\n1:b=2")));
    EXPECT_FALSE(log.contains(QStringLiteral("2:c=")));
}

TEST_F(TFrmControlTrayTest, MenuItems)
{
    // Before UpdateQuotaMenu the buy and adjust items do nothing: no message and no page.
    control_->miBuyClick();  // the quota items are disabled
    control_->miAdjustClick();
    EXPECT_TRUE(view_.messages.isEmpty());
    EXPECT_TRUE(view_.opened.isEmpty());

    control_->UpdateQuotaMenu();
    control_->miBuyClick();
    EXPECT_EQ(view_.messages, QStringList{Xi18n::Text(XText::_ML0301)});
    // These three items open, in this order, the web sync page, the FAQ and the local sync folder.
    control_->Tessaron1Click();
    control_->N4Click();
    control_->miFolderClick();
    EXPECT_EQ(view_.opened, (QStringList{WebHomeUrl + WebSyncPath, FaqUrl, control_->Reg().GetSyncFolder()}));

    // Exit marks the control as closing and sets the global state to XAPPExit.
    control_->miExitClick();
    EXPECT_TRUE(control_->Closing());
    EXPECT_EQ(AppState.load(), XAPPExit);
}

TEST_F(TFrmControlTrayTest, ResyncItemAsksForAFullResync)
{
    BindAndRestart();
    StartToMain();
    control_->SetResyncMenu(true);
    EXPECT_EQ(view_.resyncCaption, Xi18n::Text(XText::_MenuResync));
    // The click resets both sync times to "1" and queues a resync with the engine. It then
    // disables the item and switches its caption to the syncing text.
    control_->miResyncClick();

    EXPECT_EQ(control_->Settings().Get(QStringLiteral("first_sync_time")), QStringLiteral("1"));
    EXPECT_EQ(control_->Settings().Get(QStringLiteral("last_sync_time")), QStringLiteral("1"));
    EXPECT_EQ(engine_->calls.last(), QStringLiteral("QueueResync:10:\\"));
    EXPECT_FALSE(view_.resyncEnabled);
    EXPECT_EQ(view_.resyncCaption, Xi18n::Text(XText::_MenuResync_Syncing));
}

TEST_F(TFrmControlTrayTest, LanguageSwitchRereadsTheTextsOfAKnownLanguageOnly)
{
    // Cleared first, so any rewrite by SwitchLanguage shows up as a non-empty caption.
    view_.homeCaption.clear();
    view_.toolTip.clear();
    // 1033 reports success but has no texts, so the captions stay empty.
    EXPECT_TRUE(control_->SwitchLanguage(1033));  // no texts: nothing changes
    EXPECT_TRUE(view_.homeCaption.isEmpty());
    EXPECT_TRUE(view_.toolTip.isEmpty());

    // 1028 rebuilds the home caption as name, space and home-page text, the tool-tip as TipText
    // alone, and the quota caption. It also stores 1028 as the current language.
    EXPECT_TRUE(control_->SwitchLanguage(1028));
    EXPECT_EQ(view_.homeCaption, Xi18n::Text(XText::_APPName) + u' ' + Xi18n::Text(XText::_HomePage));
    EXPECT_EQ(view_.toolTip, control_->TipText());
    EXPECT_EQ(view_.quotaCaption, Xi18n::Text(XText::_ML0303));
    EXPECT_EQ(CurrentLcid.load(), 1028);
}
