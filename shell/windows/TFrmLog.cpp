/*
 * A debug window that shows the agent's log lines and offers buttons for diagnostics. The buttons
 * set the request and sync events, count open requests in the database, ask the service for folder
 * metadata, freeze, clear or copy the display, and switch the language. Check boxes turn bits of
 * the shared LogMask on and off. AddLog trims, splits and caps what reaches the display. The
 * display is emptied after MaxCalls calls and whenever SaveLog runs, and SaveLog first appends it
 * to the log file. Buttons and check boxes fill two grids row by row, and hidden buttons are still
 * made, so their handlers exist.
 */
#include "shell/windows/TFrmLog.h"

#include "shell/control/TFrmControl.h"

#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaReg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Counts open requests: rows with one of these status values and no commit time.
const QString QueueCountSql = QStringLiteral(
    "select count(*) from sync_request where status in (1, 3, 5, 7, 6) and  commit_time is null");

// The folder the "Test" button asks about, with its recycled items.
const QString TestFolder = QStringLiteral("/t39");
const QString FolderBrowserTitle = QStringLiteral("請選擇查詢Metadata目錄");

// Matches whitespace and control characters, which are trimmed from the end of a log text.
bool TrailingJunk(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control;
}

// The relative path ("\" the sync folder itself) of a folder inside the sync
// folder; empty for one outside it.
QString RelativePath(const QString& syncFolder, const QString& folder)
{
    const QString root = QDir::cleanPath(syncFolder);
    const QString path = QDir::cleanPath(folder);
    if (root.isEmpty() || path.isEmpty())
        return QString();
    if (path == root)
        return QStringLiteral("\\");
    if (!path.startsWith(root + u'/'))
        return QString();
    return QStringLiteral("\\") + path.mid(root.size() + 1).replace(u'/', u'\\');
}

// An entry's path in the service's "/" form.
QString EntryPath(const QJsonObject& entry)
{
    const QString folder = entry.value(QStringLiteral("path")).toString();
    const QString name = entry.value(QStringLiteral("name")).toString();
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace

// Builds the memo on the left and the button panel on the right, then connects each button by its
// object name. The buttons must be added before on() runs, since on() finds them through Button.
TFrmLog::TFrmLog(TFrmControl& control, QString logFile, QWidget* parent)
    : QDialog(parent), control_(control), logFile_(std::move(logFile)),
      openFile_([](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }),
      browseFolder_([](QWidget* parent, const QString& title, const QString& start) {
          return QFileDialog::getExistingDirectory(parent, title, start);
      })
{
    setObjectName(QStringLiteral("FrmLog"));
    setWindowTitle(QStringLiteral("FrmLog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    memo_ = new QPlainTextEdit(this);
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The memo keeps at most MaxLines blocks and drops the oldest.
    memo_->setMaximumBlockCount(MaxLines);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("This form will show in debug mode"), this));
    left->addWidget(memo_, 1);

    // The buttons and, below them, the check boxes in a few columns, so
    // that the window keeps its low height.
    buttons_ = new QWidget(this);
    auto* right = new QVBoxLayout(buttons_);
    right->setContentsMargins(0, 0, 0, 0);
    buttonGrid_ = new QGridLayout;
    boxGrid_ = new QGridLayout;
    right->addLayout(buttonGrid_);
    right->addLayout(boxGrid_);
    AddButton(QStringLiteral("btnExit"), QStringLiteral("Exit Program"), true);
    AddButton(QStringLiteral("btnClear"), QStringLiteral("Clear Log"), true);
    AddButton(QStringLiteral("btnSyncFolder"), QStringLiteral("Sync Folder"), true);
    AddButton(QStringLiteral("btnGetMetadata"), QStringLiteral("getMetadata"), false);
    AddButton(QStringLiteral("btnReqQueue"), QStringLiteral("Req Queue"), false);
    AddButton(QStringLiteral("btnSyncJournal"), QStringLiteral("getSyncJournal"), true);
    AddButton(QStringLiteral("btnTrayIconMsg"), QStringLiteral("TrayIconMsg"), false);
    AddButton(QStringLiteral("btnQueueCount"), QStringLiteral("Queue Count"), true);
    AddButton(QStringLiteral("btnTest"), QStringLiteral("Test"), true);
    AddButton(QStringLiteral("btnCopyLog"), QStringLiteral("CopyLog"), true);
    AddButton(QStringLiteral("btnLogin"), QStringLiteral("Login"), false);
    AddButton(QStringLiteral("btnPreference"), QStringLiteral("Preference"), true);
    AddButton(QStringLiteral("btnResyncRemote"), QStringLiteral("ReSyncRemote"), false);
    AddButton(QStringLiteral("btnFreeze"), QStringLiteral("Log Freeze"), true);
    AddButton(QStringLiteral("btnFileSync"), QStringLiteral("FileSync"), false);
    // Stop APE can be used only when the control form allows a push channel.
    AddButton(QStringLiteral("btnStopApe"), QStringLiteral("Stop APE"), true)
        ->setEnabled(control_.PushChannelAllowed());
    AddCategory(QStringLiteral("cbLogAPE"), QStringLiteral("APE"), LogAPE);
    AddCategory(QStringLiteral("cbLogMonitor"), QStringLiteral("File Monitor"), LogMonitor);
    AddCategory(QStringLiteral("cbLogHTTP"), QStringLiteral("HTTP"), LogHTTP);
    AddCategory(QStringLiteral("cbLogDebug"), QStringLiteral("Debug"), LogDebug);
    AddCategory(QStringLiteral("cbLogQueue"), QStringLiteral("Queue"), LogQueue);
    AddCategory(QStringLiteral("cbLogEvent"), QStringLiteral("Event"), LogEvent);
    AddCategory(QStringLiteral("cbLogIcon"), QStringLiteral("Icon"), LogIcon);
    auto* english = new QCheckBox(QStringLiteral("Eng UI"), buttons_);
    english->setObjectName(QStringLiteral("CheckBox2"));
    AddToGrid(boxGrid_, english);
    right->addStretch();
    connect(english, &QCheckBox::clicked, this, [this](bool on) { control_.SwitchLanguage(on ? 1033 : 1028); });

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(buttons_);

    // Connects a button found by object name; this also works for hidden buttons, since they are
    // still children of buttons_.
    auto on = [this](const char* name, auto action) {
        connect(Button(QString::fromLatin1(name)), &QPushButton::clicked, this, action);
    };
    on("btnExit", [this] { control_.GotoStep(XGOExit); });
    on("btnClear", [this] { ClearLog(); });
    on("btnSyncFolder", [this] { control_.OpenSyncFolder(); });
    on("btnGetMetadata", [this] { ShowFolderMetadata(); });
    on("btnReqQueue", [this] {
        AddLog(QStringLiteral("SetEvent:evtRequestQueue"));
        evtRequestQueue.Set();
    });
    on("btnSyncJournal", [] { evtRequestSyncJournal.Set(); });
    on("btnTrayIconMsg", [this] {
        AddLog(QStringLiteral("SetEvent:evtTrayIconMsn"));
        evtTrayIconMsn.Set();
    });
    on("btnQueueCount", [this] { QueueCount(); });
    on("btnTest", [this] { TestMetadata(); });
    on("btnCopyLog", [this] {
        memo_->selectAll();
        memo_->copy();
    });
    on("btnLogin", [this] { control_.GotoStep(XGOSplash); });
    on("btnPreference", [this] { control_.miConfigClick(); });
    on("btnResyncRemote", [this] { control_.ResyncRemote(); });
    on("btnFreeze", [this] { ToggleFreeze(); });
    on("btnFileSync", [this] {
        AddLog(QStringLiteral("SetEvent:evtFSQueue"));
        AddLog(QStringLiteral("SetEvent:evtFSFinalQueue"));
        evtFSQueue.Set();
        evtFSFinalQueue.Set();
    });
    on("btnStopApe", [this] { StopPushChannel(); });
}

// Hidden buttons are made but not placed in the grid, so grid positions count only the visible
// ones.
QPushButton* TFrmLog::AddButton(const QString& name, const QString& caption, bool visible)
{
    auto* button = new QPushButton(caption, buttons_);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setVisible(visible);
    if (visible)
        AddToGrid(buttonGrid_, button);
    return button;
}

void TFrmLog::AddCategory(const QString& name, const QString& caption, int bit)
{
    auto* box = new QCheckBox(caption, buttons_);
    box->setObjectName(name);
    box->setChecked((LogMask.load() & bit) != 0);
    AddToGrid(boxGrid_, box);
    // Each box sets or clears its bit atomically in the shared LogMask; the box's checked state is
    // read from LogMask only once, here at construction.
    connect(box, &QCheckBox::clicked, this, [bit](bool on) {
        if (on)
            LogMask.fetch_or(bit);
        else
            LogMask.fetch_and(~bit);
    });
}

void TFrmLog::AddToGrid(QGridLayout* grid, QWidget* widget)
{
    // Fills row by row: with a PanelColumns of 3, the fifth widget (count 4) goes to row 1, column
    // 1.
    const int at = grid->count();
    grid->addWidget(widget, at / PanelColumns, at % PanelColumns);
}

// The width is the screen's, capped at MaxWidth, centered when the screen is at least that wide
// and left-aligned otherwise. The frame's bottom sits BottomGap above the screen's bottom. With a
// MaxWidth of 800 on a screen 1000 wide starting at x 0, left is 100. The frame margins are
// removed last, so the result is the client geometry that setGeometry expects.
QRect TFrmLog::Placement(const QRect& screen, int height, const QMargins& frame)
{
    const int frameWidth = qMin(screen.width(), MaxWidth);
    const int frameHeight = height + frame.top() + frame.bottom();
    const int left = screen.width() >= MaxWidth ? screen.left() + (screen.width() - frameWidth) / 2 : screen.left();
    const int top = screen.top() + screen.height() - BottomGap - frameHeight;
    return QRect(left, top, frameWidth, frameHeight).marginsRemoved(frame);
}

void TFrmLog::PlaceOnScreen()
{
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame margins are the differences between the frame geometry and the client geometry on
    // each side.
    const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(),
                         frameGeometry().bottom() - geometry().bottom());
    // The client height is ClientHeight or the layout's minimum, whichever is larger.
    setGeometry(Placement(screen->geometry(), qMax(ClientHeight, minimumSizeHint().height()), frame));
}

QPushButton* TFrmLog::Button(const QString& name) const
{
    // Looks the button up by object name among the children of buttons_; gives null for an unknown
    // name.
    return buttons_->findChild<QPushButton*>(name);
}

QCheckBox* TFrmLog::CategoryBox(const QString& name) const
{
    return buttons_->findChild<QCheckBox*>(name);
}

void TFrmLog::ReadCaptions()
{
    setWindowTitle(QStringLiteral("FrmLog Version:") + control_.Reg().AgentVer() + u' ' + ServerProfile);
}

void TFrmLog::showEvent(QShowEvent* event)
{
    ReadCaptions();
    // shown_ is true from showing until closing.
    shown_ = true;
    QDialog::showEvent(event);
}

void TFrmLog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ReadCaptions();
    QDialog::changeEvent(event);
}

void TFrmLog::closeEvent(QCloseEvent* event)
{
    shown_ = false;
    QDialog::closeEvent(event);
}

void TFrmLog::ToggleFreeze()
{
    frozen_ = !frozen_;
    QPushButton* button = Button(QStringLiteral("btnFreeze"));
    button->setText(frozen_ ? QStringLiteral("Log Resume") : QStringLiteral("Log Freeze"));
    button->setStyleSheet(frozen_ ? QStringLiteral("color: red") : QString());
}

void TFrmLog::AddLog(const QString& text)
{
    // While the display is frozen, lines are dropped, not held back.
    if (frozen_)
        return;
    // Every call is counted, blank texts included. After MaxCalls calls, the display is saved (in
    // debug mode only) and cleared, and the count starts over.
    if (++calls_ > MaxCalls) {
        if (DebugMode.load())
            SaveLog(false);
        calls_ = 0;
        memo_->clear();
    }
    qsizetype end = text.size();
    while (end > 0 && TrailingJunk(text[end - 1]))
        --end;
    if (end == 0)
        return;
    // Lines are split on "\n", a trailing "\r" is removed and empty lines are skipped; a text
    // ending in a blank line adds a " " line after it. "a\r\n\nb\n\n" shows "a", "b" and " ".
    const bool blankAfter = text.endsWith(QStringLiteral("\n\n"));
    for (const QString& segment : text.left(end).split(u'\n')) {
        QString line = segment;
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            memo_->appendPlainText(line);
    }
    if (blankAfter)
        memo_->appendPlainText(QStringLiteral(" "));
}

QStringList TFrmLog::Lines() const
{
    QStringList lines;
    for (QTextBlock block = memo_->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    // An empty document still holds one empty block, which counts as no lines.
    if (lines.size() == 1 && lines.front().isEmpty())
        return {};
    return lines;
}

void TFrmLog::ClearLog()
{
    memo_->clear();
}

// Appends the display to logFile_, which is made owner-only when new, then clears the display even
// when the write failed. Returns true whenever there is a file name. With open set, the file is
// shown through openFile_ when it exists.
bool TFrmLog::SaveLog(bool open)
{
    if (logFile_.isEmpty())
        return false;
    const QStringList lines = Lines();
    QFile file(logFile_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (!lines.isEmpty() && file.write((lines.join(u'\n') + u'\n').toUtf8()) < 0)
            AppLog.Write(QStringLiteral("FrmLog: the display could not be written to ") + logFile_, LogGeneral);
        file.close();
    } else {
        AppLog.Write(QStringLiteral("FrmLog: the log file cannot be opened: ") + logFile_, LogGeneral);
    }
    memo_->clear();
    if (open && QFileInfo::exists(logFile_) && openFile_)
        openFile_(logFile_);
    return true;
}

void TFrmLog::QueueCount()
{
    // The count shows 0 when the query fails or gives no value.
    QString count = QStringLiteral("0");
    try {
        // A database connection on the control form's settings is opened for each click.
        PeltaDb db(control_.Settings());
        const QString value = db.QueryValue(QueueCountSql, QStringLiteral("count(*)"));
        if (!value.isEmpty())
            count = value;
    } catch (const Lithos::SQLiteException& failure) {
        AppLog.Write(QStringLiteral("FrmLog: the open requests cannot be counted: ") +
                         PeltaSQLite3::FormatSQLiteException(failure),
                     LogDB);
    }
    Button(QStringLiteral("btnQueueCount"))->setText(QStringLiteral("Queue(") + count + u')');
}

void TFrmLog::TestMetadata()
{
    // A reply is added only when the query succeeded and the window still exists; failures are not
    // shown.
    control_.QueryMetadata(TestFolder, 1, true, [self = QPointer<TFrmLog>(this)](bool ok, const QString& reply) {
        if (self && ok)
            self->AddLog(reply);
    });
}

void TFrmLog::ShowFolderMetadata()
{
    const QString syncFolder = control_.Reg().GetSyncFolder();
    // A null browseFolder_ acts as a cancel.
    const QString chosen = browseFolder_ ? browseFolder_(this, FolderBrowserTitle, syncFolder) : QString();
    if (chosen.isEmpty())
        return;
    const QString relative = RelativePath(syncFolder, chosen);
    // Only folders inside the sync folder can be asked about.
    if (relative.isEmpty()) {
        AddLog(QStringLiteral("getMetadata: not a folder of the sync folder: ") + chosen);
        return;
    }
    AddLog(QStringLiteral("Path=") + relative);
    control_.QueryMetadata(relative, 1, false, [self = QPointer<TFrmLog>(this)](bool ok, const QString& reply) {
        if (!self)
            return;
        if (!ok) {
            self->AddLog(QStringLiteral("getMetadata failed: ") + reply);
            return;
        }
        self->ShowListing(reply);
    });
}

void TFrmLog::ShowListing(const QString& reply)
{
    // A reply that is not JSON or lacks the arrays gives empty ones, shown as "folder=[]" and
    // "file=[]" with no D: or F: lines.
    const QJsonObject metadata =
        QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("metadata")).toObject();
    const QJsonArray folders = metadata.value(QStringLiteral("folder")).toArray();
    const QJsonArray files = metadata.value(QStringLiteral("file")).toArray();
    AddLog(QStringLiteral("folder=") + QString::fromUtf8(QJsonDocument(folders).toJson(QJsonDocument::Compact)));
    AddLog(QStringLiteral("file=") + QString::fromUtf8(QJsonDocument(files).toJson(QJsonDocument::Compact)));
    for (const QJsonValue& folder : folders)
        AddLog(QStringLiteral("D:") + EntryPath(folder.toObject()));
    for (const QJsonValue& file : files)
        AddLog(QStringLiteral("F:") + EntryPath(file.toObject()));
}

void TFrmLog::StopPushChannel()
{
    control_.StopPushChannel();
    // The button is disabled after a stop, so the channel can be stopped only once from this
    // window.
    Button(QStringLiteral("btnStopApe"))->setEnabled(false);
}
