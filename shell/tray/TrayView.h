#pragma once

// The control form's Qt layer: the tray icon with its tool-tip, balloons and
// popup menu (QSystemTrayIcon), message boxes that do not wait for the user,
// and the desktop. It only shows what the control form decides and passes
// the user's clicks back to it. The icon is shown whether or not a system
// tray runs, so that it appears when one starts later (often the case at
// login). Without a tray at start that is logged and told once through a
// desktop notification, and balloons go to the log until a tray is there.

#include "shell/control/ControlView.h"
#include "shell/tray/TrayIcons.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class DesktopBus;
class QAction;
class QMenu;
class TFrmControl;

class TrayView : public QObject, public ControlView {
    Q_OBJECT

public:
    struct Options {
        // Show message boxes (off when there is no display to show them on;
        // the messages are logged either way).
        bool messageBoxes = true;
        // Show the icon in the system tray (off when there is no desktop).
        bool useTray = true;
        // The desktop's services; null: the session bus.
        DesktopBus* bus = nullptr;
    };

    // How long the notice that there is no tray waits for the notification
    // service.
    static constexpr int NoticeWaitMs = 1500;

    explicit TrayView(Options options);
    ~TrayView() override;

    // Shows the binding pages (the first-run wizard); without one the view
    // only tells that the computer is not bound.
    void SetBindingPagesHandler(std::function<void(int mode)> handler) { bindingPages_ = std::move(handler); }

    // Shows the log window; false when it could not be shown.
    void SetLogWindowHandler(std::function<bool()> handler) { logWindow_ = std::move(handler); }

    // Whether a system tray shows the icon now.
    bool HasTray() const;

    // Once the control form has opened its log: without a system tray, logs
    // it and tells the user once that the agent runs and where its folder is.
    void TellWhenNoTray(const QString& syncFolder);

    // Connects the menu and the icon to the control form, which outlives the
    // view's use.
    void Bind(TFrmControl& control);

    // ControlView.
    void SetTrayIcon(int index) override;
    void SetToolTip(const QString& text) override;
    void ShowBalloon(const QString& title, const QString& text) override;
    void ShowMessage(const QString& title, const QString& text) override;
    void SetQuotaItems(bool enabled, const QString& caption) override;
    void SetResyncItem(bool enabled, const QString& caption) override;
    void SetHomePageCaption(const QString& caption) override;
    void SetLogItemVisible(bool visible) override;
    void OpenUrl(const QString& url) override;
    void OpenFolder(const QString& folder) override;
    void SelectFile(const QString& path) override;
    void ShowBindingPages(int mode) override;
    bool ShowLogWindow() override;
    void Quit() override;

    // For the tests: the icon, its menu and its items.
    QSystemTrayIcon& Icon() { return *tray_; }
    QMenu& Menu() { return *menu_; }
    QAction* Item(const QString& name) const;
    int IconIndex() const { return iconIndex_; }

private:
    void BuildMenu();
    QAction* AddItem(QMenu& menu, const QString& name, const QString& caption);

    const Options options_;
    TrayIcons icons_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool noTrayTold_ = false;
    int iconIndex_ = 0;
    QMenu* quotaMenu_ = nullptr;
    std::function<void(int mode)> bindingPages_;
    std::function<bool()> logWindow_;
};
