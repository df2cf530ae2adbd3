/*
 * Signs a user in from a dialog whose login, password and computer-name fields LoadReg fills from
 * the control form's registry. The sign-in button takes one of two paths: the control form's web
 * login when LoginMode is anything but "0", or a WindowLogin object created on first use that
 * reports back through OnLoginResult. On success the dialog hides, caches the entered values in
 * the registry, moves the process state to online and asks the control form to change the sync
 * folder, and OnRegistered then moves on to the main step or shows the failure. Closing aborts a
 * running sign-in and, while no account is bound, defers the exit step.
 */
#include "shell/windows/TFrmLogin.h"

#include "shell/control/TFrmControl.h"
#include "shell/windows/Prompter.h"
#include "shell/windows/WindowFit.h"
#include "shell/windows/WindowLogin.h"

#include "client/XApLogin.h"
#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// FormShow compares the status text with this value, so a status left over from an unfinished
// attempt is cleared when the dialog is shown again.
const QString Connecting = QStringLiteral("連線中");
const QString ConnectFailed = QStringLiteral("連線失敗");
const QString ConnectFailedMessage = QStringLiteral("連線失敗，請確認您的網路連線狀態");
const QString RegistrationPath = QStringLiteral("/QVNRegi/member_reg_select.jsp");

// The account server's address: scheme and host of the member login's address.
QString AccountServer()
{
    // Keeps the scheme and the authority (host plus any user info and port) and drops the path, so
    // RegistrationPath can be appended to it.
    const QUrl url(MemberRegisterUrl);
    return url.scheme() + QStringLiteral("://") + url.authority();
}

}  // namespace

TFrmLogin::TFrmLogin(TFrmControl& control, Prompter& prompter, QWidget* parent)
    : QDialog(parent), control_(control), prompter_(prompter),
      openUrl_([](const QString& url) { QDesktopServices::openUrl(QUrl(url)); })
{
    setObjectName(QStringLiteral("FrmLogin"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Only sets the title, so it can run before any widget exists.
    ReadCaptions();
    auto* welcome = new QLabel(QStringLiteral("歡迎使用Tessaron服務"), this);
    QFont bold = welcome->font();
    bold.setBold(true);
    welcome->setFont(bold);
    lblStatus_ = new QLabel(this);
    lblStatus_->setWordWrap(true);
    txtLogin_ = new QLineEdit(this);
    txtPass_ = new QLineEdit(this);
    txtPass_->setEchoMode(QLineEdit::Password);
    txtComputerName_ = new QLineEdit(this);
    btnSignIn_ = new QPushButton(QStringLiteral("系統登入"), this);
    btnSignIn_->setDefault(true);
    btnNetwork_ = new QPushButton(QStringLiteral("網路設定"), this);
    btnNetwork_->setAutoDefault(false);
    // Starts hidden and closeEvent hides it again; Button2Click does nothing unless
    // showPreference_ is set.
    btnNetwork_->setVisible(false);
    btnRegister_ = new QPushButton(QStringLiteral("註冊岱霖通聯會員"), this);
    btnRegister_->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("帳號："), txtLogin_);
    form->addRow(QStringLiteral("密碼："), txtPass_);
    form->addRow(QStringLiteral("電腦名稱："), txtComputerName_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnRegister_);
    buttons->addWidget(btnNetwork_);
    buttons->addStretch();
    buttons->addWidget(btnSignIn_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(welcome);
    layout->addWidget(new QLabel(QStringLiteral("請輸入岱霖通聯會員帳號"), this));
    layout->addLayout(form);
    layout->addWidget(lblStatus_);
    layout->addLayout(buttons);
    setTabOrder(txtLogin_, txtPass_);
    setTabOrder(txtPass_, txtComputerName_);
    setTabOrder(txtComputerName_, btnSignIn_);

    connect(btnSignIn_, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(btnNetwork_, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(btnRegister_, &QPushButton::clicked, this, [this] { Button3Click(); });
}

TFrmLogin::~TFrmLogin() = default;

void TFrmLogin::ReadCaptions()
{
    setWindowTitle(QStringLiteral("使用者登入 ") + ServerProfile);
}

void TFrmLogin::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ReadCaptions();
    QDialog::changeEvent(event);
}

bool TFrmLogin::Busy() const
{
    // False until the first sign-in through WindowLogin has created signIn_.
    return signIn_ && signIn_->Busy();
}

void TFrmLogin::LoadReg()
{
    PeltaReg& reg = control_.Reg();
    // Call this before showing, because FormShow puts the focus according to which of these fields
    // are empty.
    txtLogin_->setText(reg.GetLogin());
    txtPass_->setText(reg.GetPass());
    txtComputerName_->setText(reg.GetAgentName());
}

void TFrmLogin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
    WindowFit::ToContents(*this);
}

void TFrmLogin::FormShow()
{
    // Whitespace-only fields count as empty here. When both fields are filled the focus goes to
    // the default button, so Enter signs in at once.
    if (txtLogin_->text().trimmed().isEmpty())
        txtLogin_->setFocus();
    else if (txtPass_->text().trimmed().isEmpty())
        txtPass_->setFocus();
    else
        btnSignIn_->setFocus();
    // Any other text, such as an error message, stays visible.
    if (lblStatus_->text() == Connecting)
        lblStatus_->clear();
}

void TFrmLogin::keyPressEvent(QKeyEvent* event)
{
    // Enter in the login field moves to the password; elsewhere it signs in
    // (the default button).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() == txtLogin_) {
        txtPass_->setFocus();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmLogin::Button1Click()
{
    // If the control form's library check fails, nothing is started and the status stays as it
    // was.
    if (!control_.CheckOpenSSLDlls())
        return;
    // Not trimmed, so a login or password made only of spaces passes this check.
    if (txtLogin_->text().isEmpty() || txtPass_->text().isEmpty()) {
        prompter_.Tell(this, QStringLiteral("請輸入帳號密碼"));
        return;
    }
    // The web login path neither sets a status nor disables the button.
    if (LoginMode != QLatin1String("0")) {
        control_.DoWebLogin(txtLogin_->text(), txtPass_->text());
        return;
    }
    // Created once and reused for every later attempt.
    if (!signIn_)
        signIn_ = std::make_unique<WindowLogin>(control_, this);
    // Only a successful Start disables the button. OnLoginResult enables it again for any code at
    // or above CodeSuccess; lower codes leave it disabled.
    if (signIn_->Start(txtLogin_->text(), txtPass_->text(),
                       [this](int code, const QString& message) { OnLoginResult(code, message); })) {
        lblStatus_->setText(Connecting);
        btnSignIn_->setEnabled(false);
    }
}

void TFrmLogin::Button2Click()
{
    if (showPreference_)
        showPreference_(1);
}

void TFrmLogin::Button3Click()
{
    if (openUrl_)
        openUrl_(AccountServer() + RegistrationPath);
}

void TFrmLogin::OnLoginResult(int code, const QString& message)
{
    // An empty message keeps the current status text.
    if (!message.isEmpty())
        lblStatus_->setText(message);
    if (code >= XApLogin::CodeSuccess)
        btnSignIn_->setEnabled(true);
    switch (code) {
    case XApLogin::CodeSuccess: {
        hide();
        PeltaReg& reg = control_.Reg();
        reg.SetCachedPass(txtPass_->text());
        reg.SetCachedLogin(txtLogin_->text());
        // The computer name is stored trimmed, while the login and password are stored exactly as
        // typed.
        reg.SetCachedAgentName(txtComputerName_->text().trimmed());
        reg.account_valid = true;
        control_.ImportRegistrySettings();
        control_.SaveBinding(txtLogin_->text(), txtPass_->text(), txtComputerName_->text().trimmed());
        // On failure compare_exchange_weak reloads state, so the loop retries until it installs
        // XAPPOnline, and it stops without writing if another thread has set XAPPExit meanwhile.
        XAPPState state = AppState.load();
        while (state != XAPPExit && !AppState.compare_exchange_weak(state, XAPPOnline)) {
        }
        // The callback may run after the dialog has been destroyed; the QPointer turns that case
        // into a no-op.
        QPointer<TFrmLogin> self(this);
        control_.ChangeSyncFolder(reg.GetSyncFolder(), true, [self](bool registered) {
            if (self)
                self->OnRegistered(registered);
        });
        break;
    }
    // Both the status line and a prompt report the error before the login step is deferred again.
    case XApLogin::CodeWrongPassword:
        lblStatus_->setText(QStringLiteral("帳號密碼錯誤, 請重新輸入"));
        prompter_.Tell(this, QStringLiteral("帳號密碼錯誤, 請重新輸入"));
        control_.DeferGotoStep(XGOLogin);
        break;
    case XApLogin::CodeNotActivated:
        lblStatus_->setText(QStringLiteral("請先啟用Pelta帳號"));
        // The activation page opens only when the user answers yes and an opener is set.
        if (prompter_.AskYesNo(this, QStringLiteral("啟用Pelta帳號"), QStringLiteral("您現在要啟用Pelta帳號嗎?")) &&
            openUrl_)
            openUrl_(WebSyncPageUrl);
        control_.DeferGotoStep(XGOLogin);
        break;
    // A failed connection only prompts; any other code changes nothing beyond the status and
    // button handled above.
    case XApLogin::CodeFailed: prompter_.Tell(this, ConnectFailedMessage); break;
    default: break;
    }
}

void TFrmLogin::ShowLoginStatus(const QString& text)
{
    lblStatus_->setText(text);
}

void TFrmLogin::OnRegistered(bool registered)
{
    // On success the main step is deferred and the status cleared; on failure the dialog, already
    // hidden, only reports.
    if (registered) {
        control_.DeferGotoStep(XGOMain);
        lblStatus_->clear();
        return;
    }
    lblStatus_->setText(ConnectFailed);
    prompter_.Tell(this, ConnectFailedMessage);
}

void TFrmLogin::closeEvent(QCloseEvent* event)
{
    // Stops a sign-in that is still running so its result does not arrive after the close.
    if (signIn_)
        signIn_->Abort();
    btnNetwork_->setVisible(false);
    // Closing without a bound account ends the program by deferring the exit step.
    if (!control_.Reg().bound)
        control_.DeferGotoStep(XGOExit);
    QDialog::closeEvent(event);
}
