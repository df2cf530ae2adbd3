// Renders every window of the agent and every page of the first-run wizard
// into PNG files, on Qt's offscreen platform, so that they can be looked at
// without a desktop. The agent runs against a data folder of its own made
// for the run; nothing reaches the network.
//
//   tessaron-screens OUTPUT_FOLDER

#include "shell/control/TFrmControl.h"
#include "shell/entry/LogView.h"
#include "shell/entry/ProgramEntry.h"
#include "shell/entry/QtTranslations.h"
#include "shell/windows/FolderChooser.h"
#include "shell/windows/Prompter.h"
#include "shell/windows/TFrmLog.h"
#include "shell/windows/TFrmLogin.h"
#include "shell/windows/TFrmPreference.h"
#include "shell/windows/TFrmWizard.h"
#include "shell/windows/WindowFit.h"

#include "foundation/log/PeltaLog.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"
#include "platform/RegistryStore.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Questions are answered No; nothing is shown.
class SilentPrompter : public Prompter {
public:
    // Every question returns false, so any code that asks takes its No or Cancel branch and the
    // run never stops at a dialog.
    bool AskYesNo(QWidget*, const QString&, const QString&) override { return false; }
    bool AskOkCancel(QWidget*, const QString&, const QString&) override { return false; }
    void Tell(QWidget*, const QString&) override {}
};

// Takes each window at the size and place the program gives it, with a
// title bar drawn above it as a window manager would show the caption (bold,
// centred, room for the buttons on both sides), and reports what of it is
// cut.
class Camera {
public:
    explicit Camera(QString folder) : folder_(std::move(folder)) {}

    bool Take(QWidget& window, const QString& name)
    {
        // Layouts settle over a few rounds of posted events.
        for (int round = 0; round < 3; ++round) {
            // Layout requests are flushed before the other events, so pending geometry changes
            // apply before painting and the rest are handled.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
        const QPixmap picture = WithTitleBar(window);
        const QString path = QDir(folder_).filePath(name + QStringLiteral(".png"));
        if (!picture.save(path)) {
            std::fprintf(stderr, "tessaron-screens: %s could not be written\n", qPrintable(path));
            return false;
        }
        // The frame position is reported next to the client size, to show where the program placed
        // the window.
        const QRect place = window.frameGeometry();
        // A picture counts once in cut_ however many of its parts are cut; main fails the run if
        // any picture has cut parts.
        const QStringList cut = WindowFit::CutParts(window);
        std::printf("%s: %dx%d at %d,%d%s\n", qPrintable(path), window.width(), window.height(), place.x(), place.y(),
                    cut.isEmpty() ? "" : qPrintable(QStringLiteral("; cut: ") + cut.join(QStringLiteral(", "))));
        if (!cut.isEmpty())
            ++cut_;
        ++taken_;
        return true;
    }

    int Taken() const { return taken_; }
    int Cut() const { return cut_; }

private:
    static QPixmap WithTitleBar(QWidget& window)
    {
        const QPixmap client = window.grab();
        QFont font = QApplication::font();
        font.setBold(true);
        const QFontMetrics metrics(font);
        // The bar is the bold font's height plus 12 pixels; a 17 px font gives a 29 px bar.
        const int bar = metrics.height() + 12;
        QPixmap picture(client.width(), client.height() + bar);
        picture.fill(QColor(0x30, 0x30, 0x30));
        QPainter painter(&picture);
        painter.drawPixmap(0, bar, client);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // Keeps three font heights free at each side for buttons. The title is centred in the rest
        // and elided at the right, and the width is clamped at zero for narrow windows.
        const int room = 3 * metrics.height();
        const QRect text(room, 0, qMax(0, client.width() - 2 * room), bar);
        painter.drawText(text, Qt::AlignCenter, metrics.elidedText(window.windowTitle(), Qt::ElideRight, text.width()));
        // The close mark sits in the right-hand room.
        painter.drawText(QRect(client.width() - room, 0, room, bar), Qt::AlignCenter, QStringLiteral("×"));
        return picture;
    }

    const QString folder_;
    int taken_ = 0;
    int cut_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, kept apart from 1 for a failed run.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessaron-screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QString output = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // The temporary folder and all it holds are removed when scratch is destroyed at the end of
    // main.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir().mkpath(output) || !QDir().mkpath(scratch.filePath(QStringLiteral("data"))) ||
        !QDir().mkpath(scratch.filePath(QStringLiteral("home")))) {
        std::fprintf(stderr, "tessaron-screens: the folders cannot be made\n");
        return 1;
    }
    // Data, home and XDG configuration all point into the scratch folder, so none of the user's
    // own files are read or written.
    qputenv("TESSARON_HOME", scratch.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("HOME", scratch.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toLocal8Bit());
    // Offscreen is only the default; a platform the caller chose is kept. This has to happen
    // before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    QtTranslations translations;
    ProgramEntry::SetUpApplication(translations);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::printf("tessaron-screens: a screen of %dx%d\n", screen.width(), screen.height());
    // The registry is memory-only, so no window's settings reach a file.
    const std::unique_ptr<RegistryStore> registry = RegistryStore::InMemory();
    LogView view;
    TFrmControl::Options options;
    options.registry = registry.get();
    TFrmControl control(view, options);
    SilentPrompter prompter;
    FolderChooser chooser(prompter, scratch.filePath(QStringLiteral("data")));
    Camera camera(output);

    {
        // Each window lives in its own block, so it is destroyed before the next is built.
        TFrmWizard wizard(control, prompter, chooser);
        wizard.ShowWizard(0);
        // Filling the fields makes the pictured pages show entered data.
        wizard.LoginEdit()->setText(QStringLiteral("demo"));
        wizard.PasswordEdit()->setText(QStringLiteral("password"));
        const QStringList pages = {QStringLiteral("Login"), QStringLiteral("Setting"), QStringLiteral("Step1"),
                                   QStringLiteral("Step2"), QStringLiteral("Done")};
        int number = 0;
        for (const QString& page : pages) {
            wizard.PreviewPage(page);
            // Gives names such as wizard-1-login.png and wizard-5-done.png.
            camera.Take(wizard, QStringLiteral("wizard-%1-%2").arg(++number).arg(page.toLower()));
        }
        wizard.hide();
    }
    {
        TFrmPreference preferences(control, prompter, chooser);
        const QStringList tabs = {QStringLiteral("general"), QStringLiteral("proxy"), QStringLiteral("bandwidth"),
                                  QStringLiteral("links")};
        for (int tab = 0; tab < tabs.size(); ++tab) {
            preferences.ShowAt(tab);
            // Gives names such as preferences-1-general.png.
            camera.Take(preferences, QStringLiteral("preferences-%1-%2").arg(tab + 1).arg(tabs[tab]));
        }
        preferences.hide();
    }
    {
        TFrmLog log(control, QString());
        log.show();
        log.PlaceOnScreen();
        // Sample lines, so the picture shows a log with text in it.
        log.AddLog(QStringLiteral("120000 FrmControl::GotoStep::XGOSplash\n120001 FrmControl::GotoStep::XGOLogin\n"
                                  "120002 PeltaReg: the autostart entry starts \"/usr/local/bin/tessaron-bind\", not "
                                  "the agent; it is rewritten\n"));
        camera.Take(log, QStringLiteral("log-window"));
        log.hide();
    }
    {
        TFrmLogin login(control, prompter);
        login.LoadReg();
        login.show();
        camera.Take(login, QStringLiteral("login-form"));
        login.hide();
    }
    {
        // The dialog is not native, so Qt draws it and grab can capture it. It opens in the
        // scratch home.
        QFileDialog browser(nullptr, FormatText(Xi18n::Text(XText::_ML0701), {Xi18n::Text(XText::_APPName)}),
                            scratch.filePath(QStringLiteral("home")));
        browser.setFileMode(QFileDialog::Directory);
        browser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        browser.show();
        camera.Take(browser, QStringLiteral("folder-chooser"));
        browser.hide();
    }
    {
        // A question as the prompter asks it.
        QMessageBox question(QMessageBox::Question, Xi18n::Text(XText::_ML0704),
                             FormatText(Xi18n::Text(XText::_ML0703), {Xi18n::Text(XText::_APPName)}),
                             QMessageBox::Yes | QMessageBox::No);
        question.show();
        camera.Take(question, QStringLiteral("question"));
        question.hide();
    }
    control.FormClose();
    std::printf("tessaron-screens: %d pictures in %s, %d with something cut\n", camera.Taken(), qPrintable(output),
                camera.Cut());
    // 13 counts the pictures above: 5 wizard pages, 4 preference tabs, and one each for the log,
    // the login form, the folder chooser and the question. A picture that fails to save, or any
    // cut window, makes the status 1.
    return camera.Taken() == 13 && camera.Cut() == 0 ? 0 : 1;
}
