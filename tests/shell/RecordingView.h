/*
 * Implements every ControlView call by storing its argument in a public field or counting it, so
 * tests read back what the control form asked for. ShowLogWindow is the only call whose result the
 * test controls, through logWindowWorks.
 */
#pragma once

// A control form's view for tests: keeps what it was told to show.

#include "shell/control/ControlView.h"

#include <QString>
#include <QStringList>

class RecordingView : public ControlView {
public:
    // iconChanges counts every call, including calls that set the same index again.
    void SetTrayIcon(int index) override { icon = index; ++iconChanges; }
    void SetToolTip(const QString& text) override { toolTip = text; }
    // Title and text are joined with '|' into one entry.
    void ShowBalloon(const QString& title, const QString& text) override { balloons << title + u'|' + text; }
    // Only the text is recorded; the title is dropped.
    void ShowMessage(const QString&, const QString& text) override { messages << text; }
    void SetQuotaItems(bool enabled, const QString& caption) override
    {
        quotaEnabled = enabled;
        quotaCaption = caption;
    }
    void SetResyncItem(bool enabled, const QString& caption) override
    {
        resyncEnabled = enabled;
        resyncCaption = caption;
    }
    void SetHomePageCaption(const QString& caption) override { homeCaption = caption; }
    void SetLogItemVisible(bool visible) override { logItemVisible = visible; }
    void OpenUrl(const QString& url) override { opened << url; }
    // URLs and folders both land in opened, in call order.
    void OpenFolder(const QString& folder) override { opened << folder; }
    void SelectFile(const QString& path) override { selected << path; }
    void ShowBindingPages(int mode) override { bindingPages << mode; }
    bool ShowLogWindow() override
    {
        ++logWindowShown;
        return logWindowWorks;
    }
    void Quit() override { ++quits; }

    // -1 shows that SetTrayIcon has never been called.
    int icon = -1;
    int iconChanges = 0;
    QString toolTip;
    QStringList balloons;
    QStringList messages;
    bool quotaEnabled = false;
    QString quotaCaption;
    bool resyncEnabled = false;
    QString resyncCaption;
    QString homeCaption;
    bool logItemVisible = false;
    QStringList opened;
    QStringList selected;
    QList<int> bindingPages;
    int logWindowShown = 0;
    // Setting this to false makes ShowLogWindow report failure while still counting the attempt.
    bool logWindowWorks = true;
    int quits = 0;
};
