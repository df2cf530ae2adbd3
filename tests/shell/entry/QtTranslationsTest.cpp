// Qt's own buttons and dialogs speak the program's language, from the
// translation files Qt's packages install; without them they stay in
// English and a log line says why.

#include "shell/entry/QtTranslations.h"

#include "shell/entry/ProgramEntry.h"

#include "foundation/log/PeltaLog.h"
#include "foundation/text/Xi18n.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// The texts of a message box's OK, Cancel, Yes and No buttons and of the
// folder dialog's buttons.
QStringList QtButtonTexts()
{
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QStringList texts;
    for (QMessageBox::StandardButton button : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No})
        texts << box.button(button)->text();
    QFileDialog dialog;
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons())
        texts << button->text();
    return texts;
}

TEST(QtTranslations, ButtonsAndTheFolderDialogSpeakTheProgramsLanguage)
{
    ASSERT_EQ(Xi18n::Language(), 1028);
    const QStringList english = QtButtonTexts();
    {
        QtTranslations translations;
        ASSERT_TRUE(translations.Load(Xi18n::Language())) << AppLog.TakeBuffer().toStdString();
        const QStringList texts = QtButtonTexts();
        EXPECT_EQ(texts.mid(0, 4), (QStringList{QStringLiteral("確定"), QStringLiteral("取消"), QStringLiteral("是(&Y)"),
                                                QStringLiteral("否(&N)")}));
        EXPECT_EQ(texts.mid(4), (QStringList{QStringLiteral("選擇(&C)"), QStringLiteral("取消")}));
    }
    // Gone with its object.
    EXPECT_EQ(QtButtonTexts(), english);
}

TEST(QtTranslations, WithoutTranslationFilesQtStaysInEnglishWithALogLine)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const QStringList english = QtButtonTexts();
    AppLog.TakeBuffer();
    QtTranslations translations(empty.path());
    EXPECT_FALSE(translations.Load(1028));
    EXPECT_TRUE(AppLog.TakeBuffer().contains(QStringLiteral("no Qt translation for zh_TW")));
    EXPECT_EQ(QtButtonTexts(), english);

    // English needs no file.
    EXPECT_TRUE(translations.Load(1033));
    EXPECT_EQ(QtButtonTexts(), english);
}

// The program loads them at start, and sets no display name: Qt has the
// window manager show a display name after every window's caption that does
// not end in it ("翠嵐檔案匣 設定 版本:1.0 — 翠嵐檔案匣").
TEST(QtTranslations, TheProgramStartsWithThemAndWithoutADisplayName)
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    {
        QtTranslations translations;
        ProgramEntry::SetUpApplication(translations);
        EXPECT_EQ(QtButtonTexts().front(), QStringLiteral("確定"));
        // Unset, the display name is the application's name.
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Tessaron"));
    }
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
}

}  // namespace
