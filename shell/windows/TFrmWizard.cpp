/*
 * Runs a first-use setup wizard as a dialog: sign in, choose whether to reuse stored settings or
 * set up as a new device, pick a sync folder, then bind the account in background steps. The pages
 * sit in a QStackedWidget and are found by object name; GotoPage switches pages and calls
 * Notebook1PageChanged to set up buttons for the new page, while btnNextClick dispatches on the
 * current page name. Sign-in runs through WindowLogin, whose progress and result codes arrive in
 * OnWizardLoginResult; on success the stored settings decide between the Setting page and Step1.
 * On the Done page, chained RunInBackground calls advance the progress bar, each completion
 * guarded by a QPointer. FormShow calls ResetWizard each time the wizard is shown, which clears
 * the per-run flags.
 */
#include "shell/windows/TFrmWizard.h"

#include "shell/control/TFrmControl.h"
#include "shell/windows/Prompter.h"
#include "shell/windows/WindowFit.h"
#include "shell/windows/WindowLogin.h"

#include "client/XApLogin.h"
#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Page names double as the stacked pages' object names; GotoPage, PreviewPage, PageName and every
// page test compare against these strings.
const QString PageLogin = QStringLiteral("Login");
const QString PageSetting = QStringLiteral("Setting");
const QString PageDone = QStringLiteral("Done");
const QString PageStep1 = QStringLiteral("Step1");
const QString PageStep2 = QStringLiteral("Step2");
// Restored on btnNext_ whenever a page or a reset has replaced its caption.
const QString NextCaption = QStringLiteral("下一步");

QString AppName()
{
    return Xi18n::Text(XText::_APPName);
}

QString T(XText name)
{
    return Xi18n::Text(name);
}

// The "#" href makes the label emit linkActivated instead of navigating, and callers connect that
// signal to Open with the real address; the text is HTML-escaped so it cannot add markup.
QLabel* LinkLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

// Same markup as LinkLabel, for labels whose caption is only known later, such as lblActivate_ in
// ReadCaptions.
void SetLinkText(QLabel* label, const QString& text)
{
    label->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
}

// Tab moves focus out of the memo instead of inserting a tab. Worked height from the existing
// rule: line spacing 16 and frame 1 give 16*4 + 2 + 8 = 74 pixels at most.
QPlainTextEdit* Memo(QWidget* parent)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setTabChangesFocus(true);
    // A few lines high, from the font, so the pages stay compact at any scale.
    memo->setMaximumHeight(memo->fontMetrics().lineSpacing() * 4 + 2 * memo->frameWidth() + 8);
    return memo;
}

}  // namespace

// openUrl_ defaults to the desktop browser call, and Open only calls it when it is set.
// settingsCopy_ starts as an empty settings object so the Setting page can read it before any
// sign-in has loaded it.
TFrmWizard::TFrmWizard(TFrmControl& control, Prompter& prompter, FolderChooser& chooser, QWidget* parent)
    : QDialog(parent), control_(control), prompter_(prompter), chooser_(chooser),
      openUrl_([](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }),
      settingsCopy_(std::make_unique<PeltaSyncAgentSetting>())
{
    setObjectName(QStringLiteral("FrmWizard"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont font = this->font();
    font.setPointSize(12);
    setFont(font);

    notebook_ = new QStackedWidget(this);
    // The first page added, Login, becomes the current page; the order only fixes indices, because
    // all lookups go by name.
    notebook_->addWidget(BuildLoginPage());
    notebook_->addWidget(BuildSettingPage());
    notebook_->addWidget(BuildDonePage());
    notebook_->addWidget(BuildStep1Page());
    notebook_->addWidget(BuildStep2Page());

    btnPrev_ = new QPushButton(QStringLiteral("上一步"), this);
    btnPrev_->setObjectName(QStringLiteral("btnPrev"));
    // Not auto-default, so Enter never lands on Prev; it stays hidden until a Step page shows it.
    btnPrev_->setAutoDefault(false);
    btnPrev_->setVisible(false);
    btnNext_ = new QPushButton(NextCaption, this);
    btnNext_->setObjectName(QStringLiteral("btnNext"));
    // Enter triggers Next through the dialog, except on the login page, where keyPressEvent
    // swallows it.
    btnNext_->setDefault(true);
    progress_ = new QProgressBar(this);
    progress_->setVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progress_, 1);
    buttons->addStretch();
    buttons->addWidget(btnPrev_);
    buttons->addWidget(btnNext_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notebook_, 1);
    layout->addLayout(buttons);

    connect(btnNext_, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnPrev_, &QPushButton::clicked, this, [this] { btnPrevClick(); });
    // Needs the login fields and btnNext_ to exist already, so it must come after the pages and
    // buttons are built.
    setTabOrder(edtLogin_, edtPass_);
    setTabOrder(edtPass_, edtComputerName_);
    setTabOrder(edtComputerName_, btnNext_);
    ReadCaptions();  // the fields are filled when it is shown
    WindowFit::Follow(*this);
}

TFrmWizard::~TFrmWizard()
{
    // Runs in the destructor body, so the sign-in helper goes while the dialog and its child
    // widgets still exist, not during member teardown.
    signIn_.reset();
}

// ---- Pages -------------------------------------------------------------------------------

QWidget* TFrmWizard::BuildLoginPage()
{
    // Built without a parent; addWidget in the constructor reparents it into the stack.
    auto* page = new QWidget;
    page->setObjectName(PageLogin);
    lblLoginTitle_ = new QLabel(page);
    QFont title = lblLoginTitle_->font();
    title.setBold(true);
    lblLoginTitle_->setFont(title);
    edtLogin_ = new QLineEdit(page);
    edtLogin_->setObjectName(QStringLiteral("edtLogin"));
    edtPass_ = new QLineEdit(page);
    edtPass_->setObjectName(QStringLiteral("edtPass"));
    edtPass_->setEchoMode(QLineEdit::Password);
    edtComputerName_ = new QLineEdit(page);
    edtComputerName_->setObjectName(QStringLiteral("edtComputerName"));
    lblLoginStatus_ = new QLabel(page);
    lblLoginStatus_->setWordWrap(true);
    lblAgreement_ = LinkLabel(QStringLiteral("使用者條款"), page);
    lblAgreement_->setVisible(false);
    lblRegister_ = LinkLabel(QStringLiteral("申請帳號"), page);
    // Gets its caption from ReadCaptions and is only shown after a not-activated sign-in result.
    lblActivate_ = LinkLabel(QString(), page);
    lblActivate_->setVisible(false);
    lblGuide_ = LinkLabel(QStringLiteral("?"), page);
    lblGuide_->setToolTip(QStringLiteral("申請帳號"));
    cbUserAgreement_ = new QCheckBox(QStringLiteral("我已經閱讀並同意"), page);
    cbUserAgreement_->setVisible(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("帳號："), edtLogin_);
    form->addRow(QStringLiteral("密碼："), edtPass_);
    form->addRow(QStringLiteral("電腦名稱："), edtComputerName_);
    auto* links = new QHBoxLayout;
    links->addWidget(cbUserAgreement_);
    links->addWidget(lblAgreement_);
    links->addStretch();
    links->addWidget(lblActivate_);
    links->addWidget(lblRegister_);
    links->addWidget(lblGuide_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lblLoginTitle_);
    layout->addLayout(form);
    layout->addWidget(lblLoginStatus_);
    layout->addStretch();
    layout->addLayout(links);

    // Every edit re-runs CheckFields, which can only enable Next, never disable it.
    connect(edtLogin_, &QLineEdit::textChanged, this, [this] { CheckFields(); });
    connect(edtPass_, &QLineEdit::textChanged, this, [this] { CheckFields(); });
    connect(edtComputerName_, &QLineEdit::textChanged, this, [this] { CheckFields(); });
    // Enter is routed through OnFieldEnter, because keyPressEvent swallows Enter on this page.
    for (QLineEdit* field : {edtLogin_, edtPass_, edtComputerName_})
        connect(field, &QLineEdit::returnPressed, this, [this, field] { OnFieldEnter(field); });
    connect(cbUserAgreement_, &QCheckBox::clicked, this, [this] { CheckFields(); });
    connect(lblRegister_, &QLabel::linkActivated, this, [this] { Open(MemberRegisterUrl); });
    connect(lblActivate_, &QLabel::linkActivated, this, [this] { Open(WebSyncPageUrl); });
    connect(lblGuide_, &QLabel::linkActivated, this, [this] { Open(RegisterGuideUrl); });
    // The address is built at click time from WebHomeUrl plus the "APIagreement" entry of
    // PeltaReg's method map; QMap::value gives an empty string for a missing key, which leaves
    // just WebHomeUrl.
    connect(lblAgreement_, &QLabel::linkActivated, this, [this] {
        QMap<QString, QString> methods;
        PeltaReg::FillApiMethodMap(methods);
        Open(WebHomeUrl + methods.value(QStringLiteral("APIagreement")));
    });
    return page;
}

QWidget* TFrmWizard::BuildSettingPage()
{
    auto* page = new QWidget;
    page->setObjectName(PageSetting);
    // Reached only after a successful sign-in whose stored login and agent name match the entered
    // ones.
    auto* question = new QLabel(QStringLiteral("使用之前的設定?"), page);
    memoSetting_ = Memo(page);
    rbReuse_ = new QRadioButton(QStringLiteral("使用之前的設定(建議)"), page);
    rbNewDevice_ = new QRadioButton(QStringLiteral("設定為新裝置"), page);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(question);
    layout->addWidget(memoSetting_, 1);
    layout->addWidget(rbReuse_);
    layout->addWidget(rbNewDevice_);
    // Both radios share the page as parent, so they are auto-exclusive; PageSettingCheck enables
    // both buttons once either radio is checked.
    connect(rbReuse_, &QRadioButton::toggled, this, [this] { PageSettingCheck(); });
    connect(rbNewDevice_, &QRadioButton::toggled, this, [this] { PageSettingCheck(); });
    return page;
}

QWidget* TFrmWizard::BuildDonePage()
{
    auto* page = new QWidget;
    page->setObjectName(PageDone);
    // The title comes from ReadCaptions; the status label is rewritten by each binding step.
    lblDoneTitle_ = new QLabel(page);
    QFont title = lblDoneTitle_->font();
    title.setBold(true);
    lblDoneTitle_->setFont(title);
    lblDoneStatus_ = new QLabel(page);
    lblDoneStatus_->setWordWrap(true);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lblDoneTitle_);
    layout->addWidget(lblDoneStatus_);
    layout->addStretch();
    return page;
}

QWidget* TFrmWizard::BuildStep1Page()
{
    auto* page = new QWidget;
    page->setObjectName(PageStep1);
    auto* question = new QLabel(QStringLiteral("請選擇設定方式"), page);
    // Sibling radios are auto-exclusive, so one toggled connection on rbCustom_ covers both
    // states.
    rbNormal_ = new QRadioButton(QStringLiteral("一般"), page);
    rbCustom_ = new QRadioButton(QStringLiteral("自訂"), page);
    lblDefaultFolder_ = new QLabel(page);
    lblDefaultFolder_->setWordWrap(true);
    memoDefaultFolder_ = Memo(page);
    folderPanel_ = new QWidget(page);
    edtChosenFolder_ = new QLineEdit(folderPanel_);
    // Read-only, so the custom path can only change through ChooseFolder.
    edtChosenFolder_->setReadOnly(true);
    btnChangeDir2_ = new QPushButton(QStringLiteral("選擇"), folderPanel_);
    btnChangeDir2_->setObjectName(QStringLiteral("btnChangeDir2"));
    btnChangeDir2_->setAutoDefault(false);
    auto* panel = new QHBoxLayout(folderPanel_);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(edtChosenFolder_, 1);
    panel->addWidget(btnChangeDir2_);
    // Shown only while Custom is checked (PageStep1Check); Notebook1PageChanged hides it again on
    // every entry.
    folderPanel_->setVisible(false);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(question);
    layout->addWidget(rbNormal_);
    layout->addWidget(lblDefaultFolder_);
    layout->addWidget(memoDefaultFolder_, 1);
    layout->addWidget(rbCustom_);
    layout->addWidget(folderPanel_);
    connect(rbCustom_, &QRadioButton::toggled, this, [this] { PageStep1Check(); });
    connect(btnChangeDir2_, &QPushButton::clicked, this, [this] { btnChangeDir2Click(); });
    return page;
}

QWidget* TFrmWizard::BuildStep2Page()
{
    auto* page = new QWidget;
    page->setObjectName(PageStep2);
    lblStep2Title_ = new QLabel(page);
    // Caption set by ReadCaptions; with rbOwnPlace_ it forms an exclusive pair, and its toggled
    // signal drives PageStep2Check for both.
    rbDefaultPlace_ = new QRadioButton(page);
    rbOwnPlace_ = new QRadioButton(QStringLiteral("我要自己選擇"), page);
    btnChangeDir_ = new QPushButton(QStringLiteral("變更"), page);
    btnChangeDir_->setObjectName(QStringLiteral("btnChangeDir"));
    btnChangeDir_->setAutoDefault(false);
    memoPlace_ = Memo(page);
    memoStep2Folder_ = Memo(page);
    auto* own = new QHBoxLayout;
    own->addWidget(rbOwnPlace_);
    own->addStretch();
    own->addWidget(btnChangeDir_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lblStep2Title_);
    layout->addWidget(rbDefaultPlace_);
    layout->addWidget(memoPlace_, 1);
    layout->addLayout(own);
    layout->addWidget(memoStep2Folder_, 1);
    connect(rbDefaultPlace_, &QRadioButton::toggled, this, [this] { PageStep2Check(); });
    connect(btnChangeDir_, &QPushButton::clicked, this, [this] { btnChangeDirClick(); });
    return page;
}

// ---- Showing and resetting -------------------------------------------------------------------

void TFrmWizard::ShowWizard(int mode)
{
    // Stored before FormShow, which reads it. The modality is reapplied on every call.
    mode_ = mode;
    setWindowModality(Qt::ApplicationModal);
    // Already open: rebuild the state via FormShow and bring the window forward instead of showing
    // it again.
    if (isVisible()) {
        FormShow();
        WindowFit::ToContents(*this);
        raise();
        activateWindow();
        return;
    }
    show();
    // FormShow and the fit run after show, so the fit measures the filled-in pages.
    FormShow();
    WindowFit::ToContents(*this);
}

// Returns the directory the sync folder lives in. The path is cleaned; if its last component
// matches ProgramName (case-insensitive), the parent is taken; trailing slashes are stripped, but
// a lone "/" is kept. Example: "/home/u/<ProgramName>/" cleans to "/home/u/<ProgramName>", the
// last part matches, and "/home/u" is returned.
QString TFrmWizard::FolderPlace(const QString& folder)
{
    QString place = QDir::cleanPath(folder);
    if (QFileInfo(place).fileName().compare(ProgramName, Qt::CaseInsensitive) == 0)
        place = QFileInfo(place).path();
    while (place.size() > 1 && place.endsWith(u'/'))
        place.chop(1);
    return place;
}

void TFrmWizard::ReadCaptions()
{
    // Every caption is the localized text joined with, or formatted around, the application name;
    // this runs at construction, on each reset and on a language change.
    setWindowTitle(T(XText::_ML0519) + AppName());
    lblLoginTitle_->setText(T(XText::_ML0520) + AppName());
    SetLinkText(lblActivate_, T(XText::_ML0521) + AppName());
    lblDoneTitle_->setText(T(XText::_ML0522) + AppName());
    lblDefaultFolder_->setText(FormatText(T(XText::_ML0523), {AppName()}));
    lblStep2Title_->setText(FormatText(T(XText::_ML0524), {AppName()}));
    rbDefaultPlace_->setText(FormatText(T(XText::_ML0525), {AppName()}));
}

void TFrmWizard::changeEvent(QEvent* event)
{
    // Captions are re-read before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        ReadCaptions();
    QDialog::changeEvent(event);
}

void TFrmWizard::ResetWizard()
{
    ReadCaptions();

    // Clears the per-run flags. loginBusy_ and bindingBusy_ are not reset here.
    finished_ = activateMode_ = reuseOffered_ = newDevice_ = reuseChosen_ = customFolder_ = false;
    // A fresh, empty settings object, so a previous run's loaded settings never feed the reuse
    // comparison.
    settingsCopy_ = std::make_unique<PeltaSyncAgentSetting>();

    PeltaReg& reg = control_.Reg();
    // Stored credentials overwrite login_ and password_ only when configured; otherwise the values
    // from an earlier run of this dialog stay.
    if (reg.IsConfigured()) {
        login_ = reg.GetLogin();
        password_ = reg.GetPass();
    }
    // setText fires textChanged, so CheckFields runs here against whatever page is current.
    edtLogin_->setText(login_);
    edtPass_->setText(password_);
    computerName_ = reg.GetAgentName().trimmed();
    edtComputerName_->setText(computerName_);

    // The wizard starts from the registry's default sync folder; ChooseFolder may replace it
    // later.
    chosenFolder_ = reg.GetDefaultSyncFolder();
    memoDefaultFolder_->setPlainText(FolderPlace(chosenFolder_));
    rbNormal_->setChecked(true);
    rbDefaultPlace_->setChecked(true);
    lblLoginStatus_->clear();
    lblDoneStatus_->clear();
    // Cleared so the next GotoPage runs its page setup, even when it returns to the page that was
    // last shown.
    lastPage_.clear();
    progress_->setVisible(false);
    progress_->setValue(0);
    lblActivate_->setVisible(false);
    btnNext_->setText(NextCaption);
}

// Every showing starts from a full reset on the login page with the login field focused.
void TFrmWizard::FormShow()
{
    ResetWizard();
    GotoPage(PageLogin);
    edtLogin_->setFocus();
    CheckFields();
    // Set after ResetWizard, which clears it; it shows Prev on Step1 and lets Prev return to the
    // Setting page.
    if (mode_ == ModeWrongPassword)
        reuseOffered_ = true;
    // Replays a not-activated result at once, turning Next into the activation action, then drops
    // back to normal mode so a later showing does not repeat it.
    if (mode_ == ModeNotActivated) {
        OnWizardLoginResult(XApLogin::CodeNotActivated, QString());
        mode_ = ModeNormal;
    }
}

QString TFrmWizard::PageName() const
{
    // All page-dependent behavior keys on this object name.
    return notebook_->currentWidget()->objectName();
}

// Linear search by name; an unknown name changes nothing. Page setup is called directly here
// because no currentChanged signal is connected.
void TFrmWizard::GotoPage(const QString& name)
{
    for (int i = 0; i < notebook_->count(); ++i) {
        if (notebook_->widget(i)->objectName() == name) {
            notebook_->setCurrentIndex(i);
            Notebook1PageChanged();
            return;
        }
    }
}

void TFrmWizard::PreviewPage(const QString& name)
{
    // Setting lastPage_ first makes a later GotoPage to the same page return early in
    // Notebook1PageChanged. This path does no page setup of its own and starts no binding; the
    // Done page simply shows a full 4 of 4 bar.
    lastPage_ = name;
    for (int i = 0; i < notebook_->count(); ++i) {
        if (notebook_->widget(i)->objectName() == name)
            notebook_->setCurrentIndex(i);
    }
    EnableButtons(true);
    btnNext_->setText(NextCaption);
    btnPrev_->setVisible(name == PageStep1 || name == PageStep2);
    progress_->setVisible(false);
    if (name == PageSetting) {
        // Unlike Notebook1PageChanged, this takes the login from the edit field rather than from
        // the loaded settings.
        memoSetting_->setPlainText(FormatText(T(XText::_ML0501), {edtLogin_->text()}));
        rbReuse_->setChecked(true);
    } else if (name == PageStep1) {
        rbCustom_->setChecked(true);
        edtChosenFolder_->setText(chosenFolder_);
        folderPanel_->setVisible(true);
    } else if (name == PageStep2) {
        memoPlace_->setPlainText(FolderPlace(chosenFolder_));
        memoStep2Folder_->setPlainText(chosenFolder_);
    } else if (name == PageDone) {
        btnNext_->setText(T(XText::_ML0502));
        btnPrev_->setVisible(false);
        progress_->setVisible(true);
        progress_->setRange(0, 4);
        progress_->setValue(4);
        SetStatus(lblDoneStatus_, T(XText::_ML0504));
    }
}

void TFrmWizard::EnableButtons(bool on)
{
    btnNext_->setEnabled(on);
    btnPrev_->setEnabled(on);
}

// Unhides the label first, because the not-activated branch hides lblLoginStatus_.
void TFrmWizard::SetStatus(QLabel* label, const QString& text)
{
    label->setVisible(true);
    label->setText(text);
}

bool TFrmWizard::FieldsComplete() const
{
    // Compares raw text. A computer name made only of spaces passes here, but btnNextClick rejects
    // it after trimming.
    return !edtLogin_->text().isEmpty() && !edtPass_->text().isEmpty() && !edtComputerName_->text().isEmpty();
}

void TFrmWizard::CheckFields()
{
    // Only ever enables Next. Disabling is left to EnableButtons(false) at page changes and
    // sign-in start, so clearing a field afterwards leaves Next enabled, and btnNextClick's own
    // checks catch it.
    if (PageName() == PageLogin && !loginBusy_ && FieldsComplete())
        btnNext_->setEnabled(true);
}

void TFrmWizard::Open(const QString& url)
{
    // Goes through the injectable callback; an empty one makes every link a no-op.
    if (openUrl_)
        openUrl_(url);
}

// ---- Buttons ------------------------------------------------------------------------------

void TFrmWizard::btnNextClick()
{
    // One Next button serves every page, so each branch returns after handling its page.
    const QString page = PageName();
    if (page == PageLogin) {
        if (edtLogin_->text().isEmpty() || edtPass_->text().isEmpty()) {
            prompter_.Tell(this, T(XText::_ML0506));
            return;
        }
        if (edtComputerName_->text().trimmed().isEmpty()) {
            prompter_.Tell(this, T(XText::_ML0507));
            return;
        }
        // After a not-activated result, Next opens the web activation page once, relabels itself
        // and leaves activate mode, so the following click signs in again.
        if (activateMode_) {
            Open(WebSyncPageUrl);
            EnableButtons(true);
            btnNext_->setText(T(XText::_ML0509));
            activateMode_ = false;
            return;
        }
        // Both buttons stay disabled while signing in; the failure cases in OnWizardLoginResult
        // re-enable them, and success switches pages.
        EnableButtons(false);
        btnNext_->setText(NextCaption);
        // Kept in members because the binding steps later capture copies of these values.
        login_ = edtLogin_->text();
        password_ = edtPass_->text();
        computerName_ = edtComputerName_->text().trimmed();
        DoWizardLogin(login_, password_);
        return;
    }
    if (page == PageSetting) {
        // Both flags are cleared first, so going back and choosing again never leaves both set;
        // with neither radio checked, nothing happens.
        newDevice_ = reuseChosen_ = false;
        if (rbReuse_->isChecked()) {
            reuseChosen_ = true;
            GotoPage(PageDone);
        } else if (rbNewDevice_->isChecked()) {
            newDevice_ = true;
            GotoPage(PageStep1);
        }
        return;
    }
    if (page == PageDone) {
        // Set before close so closeEvent accepts without the exit confirmation.
        finished_ = true;
        close();
        control_.OpenSyncFolder();
        return;
    }
    if (page == PageStep1) {
        // Normal setup with a folder that already exists needs a yes to continue; a no keeps the
        // wizard on Step1.
        if (rbNormal_->isChecked() && QFileInfo(chosenFolder_).exists() &&
            !prompter_.AskYesNo(this, T(XText::_ML0511), FormatText(T(XText::_ML0510), {AppName()})))
            return;
        if (rbNormal_->isChecked() || rbCustom_->isChecked()) {
            if (rbNormal_->isChecked()) {
                // A non-empty refusal message rejects the default folder against the install
                // directory and program folder. The custom path skips this check here.
                const QString refusal = FolderChooser::Refusal(chosenFolder_, control_.Reg().InstallDir(),
                                                               control_.Reg().ProgramFolder());
                if (!refusal.isEmpty()) {
                    prompter_.Tell(this, refusal);
                    return;
                }
            }
            GotoPage(PageDone);
        }
        return;
    }
    if (page == PageStep2)
        GotoPage(PageDone);
}

void TFrmWizard::btnPrevClick()
{
    const QString page = PageName();
    // Step1 only goes back to Setting when reuse was offered; Prev does nothing on other pages.
    if (page == PageStep1 && reuseOffered_)
        GotoPage(PageSetting);
    else if (page == PageStep2)
        GotoPage(PageStep1);
}

void TFrmWizard::PageSettingCheck()
{
    if (rbReuse_->isChecked() || rbNewDevice_->isChecked())
        EnableButtons(true);
}

void TFrmWizard::PageStep1Check()
{
    // Shows the custom folder panel only while Custom is checked.
    folderPanel_->setVisible(rbCustom_->isChecked());
}

void TFrmWizard::PageStep2Check()
{
    // The change-folder button and the custom flag follow the own-place radio.
    const bool own = rbOwnPlace_->isChecked();
    btnChangeDir_->setEnabled(own);
    customFolder_ = own;
}

void TFrmWizard::btnChangeDirClick()
{
    // true selects SelectNewSyncFolder; the Step1 button passes false and gets SelectSyncFolder,
    // which also receives the install directory.
    ChooseFolder(btnChangeDir_, true);
}

void TFrmWizard::btnChangeDir2Click()
{
    ChooseFolder(btnChangeDir2_, false);
}

void TFrmWizard::ChooseFolder(QPushButton* button, bool newFolder)
{
    // Disabled while the chooser runs so it cannot be reopened, and re-enabled on every outcome.
    button->setEnabled(false);
    QString folder;
    const bool chosen = newFolder ? chooser_.SelectNewSyncFolder(this, chosenFolder_, folder)
                                  : chooser_.SelectSyncFolder(this, chosenFolder_, control_.Reg().InstallDir(), folder);
    // A cancelled choice changes nothing. A chosen folder updates both the Step1 field and the
    // Step2 memo, but chosenFolder_ and customFolder_ change only when the folder differs.
    if (chosen) {
        edtChosenFolder_->setText(folder);
        memoStep2Folder_->setPlainText(folder);
        if (folder != chosenFolder_) {
            chosenFolder_ = folder;
            customFolder_ = true;
        }
    }
    button->setEnabled(true);
}

// ---- Page changes and the binding -----------------------------------------------------------

void TFrmWizard::Notebook1PageChanged()
{
    progress_->setVisible(false);
    const QString page = PageName();
    // Returning on the same page keeps a repeated GotoPage from redoing the setup or starting a
    // second binding.
    if (page == lastPage_)
        return;
    lastPage_ = page;
    // Every branch starts with both buttons disabled and re-enables only what its page allows.
    EnableButtons(false);
    if (page == PageLogin) {
        edtLogin_->setText(login_);
        edtPass_->setText(password_);
        CheckFields();
    } else if (page == PageSetting) {
        btnPrev_->setVisible(false);
        EnableButtons(true);
        // Shows the login from the settings loaded at sign-in success.
        memoSetting_->setPlainText(FormatText(T(XText::_ML0501), {settingsCopy_->Get(QStringLiteral("login"))}));
    } else if (page == PageStep1) {
        EnableButtons(true);
        btnPrev_->setVisible(reuseOffered_);
        edtChosenFolder_->setText(chosenFolder_);
        folderPanel_->setVisible(false);
        // Checking Normal fires toggled on rbCustom_, which keeps the folder panel hidden.
        rbNormal_->setChecked(true);
    } else if (page == PageStep2) {
        EnableButtons(true);
        memoPlace_->setPlainText(FolderPlace(chosenFolder_));
        memoStep2Folder_->setPlainText(chosenFolder_);
    } else if (page == PageDone) {
        btnNext_->setText(T(XText::_ML0502));
        btnPrev_->setVisible(false);
        // Next stays disabled until the chosen binding path reports completion.
        btnNext_->setEnabled(false);
        progress_->setVisible(true);
        if (reuseChosen_)
            BindReusedSettings();
        else
            BindNewDevice();
    }
}

// The binding's storage runs on the control form's service-call thread
// (each statement pauses, seconds in all), so the page shows each step as it
// is reached and the window stays usable.
void TFrmWizard::BindReusedSettings()
{
    // Two-step bar: 1 while the binding is saved, 2 when it is done.
    progress_->setRange(0, 2);
    progress_->setValue(1);
    SetStatus(lblDoneStatus_, T(XText::_ML0503));
    bindingBusy_ = true;
    QPointer<TFrmWizard> self(this);
    control_.RunInBackground(
        [control = &control_, login = login_, password = password_, name = computerName_] {
            control->SaveBinding(login, password, name);
        },
        [self] {
            if (self)
                self->OnReusedSettingsSaved();
        });
}

void TFrmWizard::OnReusedSettingsSaved()
{
    bindingBusy_ = false;
    progress_->setValue(2);
    SetStatus(lblDoneStatus_, T(XText::_ML0504));
    // The application is marked online and the move to the main step is deferred; Next is enabled
    // last, and on the Done page it closes and opens the sync folder.
    AppState = XAPPOnline;
    control_.DeferGotoStep(XGOMain);
    btnNext_->setEnabled(true);
}

void TFrmWizard::BindNewDevice()
{
    // Four-step chain: 1 imports registry settings, 2 saves the binding, 3 registers the folder, 4
    // reports success; each completion starts the next step.
    progress_->setRange(0, 4);
    progress_->setValue(1);
    SetStatus(lblDoneStatus_, T(XText::_ML0503));
    bindingBusy_ = true;
    QPointer<TFrmWizard> self(this);
    control_.RunInBackground([control = &control_] { control->ImportRegistrySettings(); },
                             [self] {
                                 if (self)
                                     self->SaveNewBinding();
                             });
}

void TFrmWizard::SaveNewBinding()
{
    progress_->setValue(2);
    QPointer<TFrmWizard> self(this);
    control_.RunInBackground(
        [control = &control_, login = login_, password = password_, name = computerName_] {
            control->SaveBinding(login, password, name);  // the agent name with it
        },
        [self] {
            if (self)
                self->RegisterNewFolder();
        });
}

void TFrmWizard::RegisterNewFolder()
{
    progress_->setValue(3);
    // The state is set online before the folder change is requested, not after it succeeds.
    AppState = XAPPOnline;
    QPointer<TFrmWizard> self(this);
    // The callback reports whether registration succeeded; the QPointer drops it if the wizard is
    // gone.
    control_.ChangeSyncFolder(chosenFolder_, true, [self](bool registered) {
        if (self)
            self->OnFolderRegistered(registered);
    });
}

void TFrmWizard::OnFolderRegistered(bool registered)
{
    bindingBusy_ = false;
    if (registered) {
        progress_->setValue(4);
        SetStatus(lblDoneStatus_, T(XText::_ML0504));
        btnNext_->setEnabled(true);
        control_.DeferGotoStep(XGOMain);
        return;
    }
    // On failure the bar drops to 0, the error is shown and told, the wizard is reset and the
    // control is sent back to its login step.
    progress_->setValue(0);
    SetStatus(lblDoneStatus_, T(XText::_ML0505));
    prompter_.Tell(this, T(XText::_ML0505));
    ResetWizard();
    control_.DeferGotoStep(XGOLogin);
}

// ---- The sign-in ---------------------------------------------------------------------------

void TFrmWizard::DoWizardLogin(const QString& login, const QString& password)
{
    // Created once, on first use, and reused for later attempts; it is owned here and reset in the
    // destructor before the dialog goes away.
    if (!signIn_)
        signIn_ = std::make_unique<WindowLogin>(control_, this);
    const bool started = signIn_->Start(login, password, [this](int code, const QString& message) {
        OnWizardLoginResult(code, message);
    });
    // When Start refuses, the busy flag is never raised and no status is shown.
    if (!started)
        return;
    loginBusy_ = true;
    // Code 0 makes the status label read as connecting right away.
    OnWizardLoginResult(0, QString());
}

void TFrmWizard::CancelLogin()
{
    // Aborts only while a sign-in is in flight; otherwise it does nothing.
    if (loginBusy_ && signIn_)
        signIn_->Abort();
}

void TFrmWizard::OnWizardLoginResult(int code, const QString& message)
{
    lblLoginStatus_->setVisible(true);
    // A supplied message is shown first, but each handled code below overwrites it, so only
    // unknown codes keep it.
    if (!message.isEmpty())
        lblLoginStatus_->setText(message);
    // Any code numerically at or above CodeSuccess counts as a final result and ends the busy
    // state; lower codes are progress reports.
    if (code >= XApLogin::CodeSuccess)
        loginBusy_ = false;
    switch (code) {
    case 0: lblLoginStatus_->setText(T(XText::_Connecting)); break;
    case XApLogin::CodeConnecting: lblLoginStatus_->setText(T(XText::_ML0512)); break;
    case XApLogin::CodeAuthenticating: lblLoginStatus_->setText(T(XText::_ML0513)); break;
    case XApLogin::CodeSuccess: {
        lblLoginStatus_->setText(T(XText::_ML0515));
        // Loads the stored settings. Reuse is offered only when both the stored login and agent
        // name equal the entered login and the trimmed computer name; otherwise setup goes
        // straight to Step1.
        control_.Reg().LoadSettings(*settingsCopy_);
        if (settingsCopy_->Get(QStringLiteral("login")) == edtLogin_->text() &&
            settingsCopy_->Get(QStringLiteral("agent_name")) == edtComputerName_->text().trimmed()) {
            reuseOffered_ = true;
            GotoPage(PageSetting);
        } else {
            GotoPage(PageStep1);
        }
        break;
    }
    case XApLogin::CodeWrongPassword:
        lblLoginStatus_->setText(T(XText::_ML0514));
        // Buttons come back so the user can correct the password and retry.
        EnableButtons(true);
        break;
    case XApLogin::CodeNotActivated:
        EnableButtons(true);
        // Next becomes the activation action handled in btnNextClick; the status text gives way to
        // the activation link.
        btnNext_->setText(T(XText::_ML0516));
        activateMode_ = true;
        btnPrev_->setVisible(false);
        lblLoginStatus_->setVisible(false);
        lblActivate_->setVisible(true);
        break;
    case XApLogin::CodeFailed:
        lblLoginStatus_->setText(T(XText::_ConnectFail) + T(XText::_Comma) + T(XText::_ConfirmNetwork));
        EnableButtons(true);
        break;
    default: break;
    }
}

// ---- Keys and closing ----------------------------------------------------------------------

void TFrmWizard::keyPressEvent(QKeyEvent* event)
{
    // Enter on the login page belongs to its fields (see BuildLoginPage), not
    // to the default button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // On other pages Enter reaches QDialog and presses the default Next button.
    if (enter && PageName() == PageLogin) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmWizard::OnFieldEnter(QLineEdit* field)
{
    // Enter in the login field moves on to the password field.
    if (field == edtLogin_) {
        CheckFields();
        edtPass_->setFocus();
        return;
    }
    // In the other two fields Enter acts as Next, but only when every field is filled and Next is
    // enabled, so it does nothing during a sign-in.
    if (FieldsComplete() && btnNext_->isEnabled())
        btnNext_->click();
}

void TFrmWizard::reject()
{
    // Escape during a sign-in aborts it and keeps the wizard open; otherwise it goes through
    // closeEvent's confirmation.
    if (loginBusy_) {
        CancelLogin();
        return;
    }
    close();
}

void TFrmWizard::closeEvent(QCloseEvent* event)
{
    // A finished wizard closes without asking.
    if (finished_) {
        event->accept();
        return;
    }
    if (!prompter_.AskOkCancel(this, QStringLiteral("%1 %2").arg(T(XText::_ML0518), AppName()),
                               QStringLiteral("%1 %2").arg(T(XText::_ML0517), AppName()))) {
        // Cancelling the confirmation keeps the wizard open.
        event->ignore();
        return;
    }
    // Confirmed: any running sign-in is aborted and the control is sent toward its exit step.
    CancelLogin();
    event->accept();
    control_.DeferGotoStep(XGOExit);
}
