/*
 * Keeps at most one Qt translator installed in the application. Load removes the previous
 * translator, maps the program's lcid to a locale and installs Qt's own texts for it; English
 * needs no translator. The destructor removes it again.
 */
#include "shell/entry/QtTranslations.h"

#include "foundation/log/PeltaLog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QtTranslations::QtTranslations(QString folder) : folder_(std::move(folder)) {}

QtTranslations::~QtTranslations()
{
    Remove();
}

QString QtTranslations::DefaultFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QLocale QtTranslations::LocaleOf(int lcid)
{
    // Only 1028 maps to Traditional Chinese for Taiwan; every other lcid gives US English.
    if (lcid == 1028)
        return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

void QtTranslations::Remove()
{
    if (translator_ && QCoreApplication::instance() != nullptr)
        QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
}

bool QtTranslations::Load(int lcid)
{
    // Remove runs first, so after any failure no Qt translator stays installed.
    Remove();
    const QLocale locale = LocaleOf(lcid);
    if (locale.language() == QLocale::English)
        return true;
    auto translator = std::make_unique<QTranslator>();
    // Looks for a file named qt_ followed by the locale name in folder_.
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder_)) {
        AppLog.Write(QStringLiteral("QtTranslations: no Qt translation for %1 in %2; Qt's buttons and dialogs stay "
                                    "in English")
                         .arg(locale.name(), folder_),
                     LogGeneral);
        return false;
    }
    if (!QCoreApplication::installTranslator(translator.get())) {
        AppLog.Write(QStringLiteral("QtTranslations: the Qt translation for %1 cannot be installed").arg(locale.name()),
                     LogGeneral);
        return false;
    }
    translator_ = std::move(translator);
    return true;
}
