/*
 * Builds, reads, writes and deletes the per-user XDG autostart desktop entry. AutoStartEntryText
 * checks the executable path and quotes it through QuotedExecArgument. WriteAutoStartEntry saves
 * that text with QSaveFile, so the file appears whole or not at all. AutoStartEntryProgram reads
 * the Exec line back, and DesktopExecProgram undoes both layers of escaping to recover the
 * program. Failures go to AppLog under LogGeneral.
 */
#include "foundation/settings/AutoStart.h"

#include "foundation/Constants.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/ProgramIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString ConfigHome()
{
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.config"));
}

bool HasControlCharacter(const QString& text)
{
    // Rejects C0 controls and DEL, among them the line feeds that would split the entry into extra
    // lines.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// The path as one double-quoted argument of an Exec line. Inside the quotes
// '"', '`', '$' and '\' take a backslash; the file's own string escaping then
// doubles every backslash, and '%' is written as "%%" (field codes).
QString QuotedExecArgument(const QString& path)
{
    QString quoted;
    for (const QChar c : path) {
        // For example, /opt/a$b%c is written as "/opt/a\\$b%%c". The '$' gains a backslash, which
        // the string escaping then doubles, and '%' becomes %%. A backslash becomes four
        // backslashes.
        if (c == u'"' || c == u'`' || c == u'$')
            quoted += QStringLiteral("\\\\") + c;
        else if (c == u'\\')
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == u'%')
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return u'"' + quoted + u'"';
}

void LogFailure(const QString& what, const QString& reason)
{
    AppLog.Write(QStringLiteral("AutoStart: %1 %2: %3").arg(what, AutoStartEntryPath(), reason), LogGeneral);
}

}  // namespace

QString AutoStartEntryPath()
{
    return ConfigHome() + QStringLiteral("/autostart/") + ProgramName + QStringLiteral(".desktop");
}

QString DesktopExecArgument(const QString& path)
{
    return QuotedExecArgument(path);
}

bool AutoStartEntryExists()
{
    return QFileInfo::exists(AutoStartEntryPath());
}

QString AutoStartEntryText(const QString& executablePath, const QString& icon)
{
    if (executablePath.isEmpty() || !QDir::isAbsolutePath(executablePath) || HasControlCharacter(executablePath))
        return {};
    // An empty icon, or one holding a control character, only drops the Icon line; the entry is
    // still produced.
    const QString iconLine =
        icon.isEmpty() || HasControlCharacter(icon) ? QString() : QStringLiteral("Icon=") + icon + u'\n';
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tessaron\n"
                          "Exec=%1\n"
                          "%2"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QuotedExecArgument(executablePath), iconLine);
}

QString DesktopExecProgram(const QString& execValue)
{
    // The file's string escapes first, then the Exec line's own quoting.
    QString value;
    // Undoes the string escapes: \s becomes a space, \t a tab, and any other backslash pair its
    // second character, so \\$ becomes \$. A lone trailing backslash is kept.
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        const QChar c = execValue[i];
        if (c != u'\\' || i + 1 == execValue.size()) {
            value += c;
            continue;
        }
        const QChar next = execValue[++i];
        value += next == u's' ? QChar(u' ') : next == u't' ? QChar(u'\t') : next;
    }
    value = value.trimmed();
    QString program;
    // Unquoted, the program runs up to the first space. Quoted, it runs to the next unescaped
    // quote, with each backslash dropped and the character after it kept.
    if (!value.startsWith(u'"')) {
        program = value.section(u' ', 0, 0);
    } else {
        for (qsizetype i = 1; i < value.size() && value[i] != u'"'; ++i) {
            if (value[i] == u'\\' && i + 1 < value.size())
                ++i;
            program += value[i];
        }
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QString AutoStartEntryProgram()
{
    QFile file(AutoStartEntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the first Exec= line counts. Splitting on '\n' can leave a CR at the end of a line, and
    // trimmed removes it.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return DesktopExecProgram(QString::fromUtf8(line.mid(5)).trimmed());
    }
    return {};
}

bool WriteAutoStartEntry(const QString& executablePath)
{
    const QString text = AutoStartEntryText(executablePath, ProgramIcon::Install());
    if (text.isEmpty()) {
        LogFailure(QStringLiteral("cannot write"), QStringLiteral("unusable executable path \"%1\"").arg(executablePath));
        return false;
    }
    const QString path = AutoStartEntryPath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        LogFailure(QStringLiteral("cannot write"), QStringLiteral("the autostart folder cannot be made"));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LogFailure(QStringLiteral("cannot write"), file.errorString());
        return false;
    }
    file.write(text.toUtf8());
    if (!file.commit()) {
        LogFailure(QStringLiteral("cannot write"), file.errorString());
        return false;
    }
    return true;
}

bool RemoveAutoStartEntry()
{
    QFile file(AutoStartEntryPath());
    // A missing entry counts as removed.
    if (!file.exists() || file.remove())
        return true;
    LogFailure(QStringLiteral("cannot delete"), file.errorString());
    return false;
}
