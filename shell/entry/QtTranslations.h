#pragma once

// Qt's own texts (standard buttons, the file dialog, the text fields' menus)
// in the language the program's texts are shown in, from the translation
// files Qt's packages install. Without such a file Qt's English texts stay
// and a log line says so.
//
// User-interface thread; made after the application object, gone before it.

#include <QLocale>
#include <QString>

#include <memory>

class QTranslator;

class QtTranslations {
public:
    // folder: where the translation files are; Qt's own folder by default.
    explicit QtTranslations(QString folder = DefaultFolder());
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Loads and installs Qt's translation for the language id (1028
    // Traditional Chinese; any other is English, which needs none),
    // replacing one loaded before. False (logged) when there is none.
    bool Load(int lcid);

    static QString DefaultFolder();
    static QLocale LocaleOf(int lcid);

private:
    void Remove();

    const QString folder_;
    std::unique_ptr<QTranslator> translator_;
};
