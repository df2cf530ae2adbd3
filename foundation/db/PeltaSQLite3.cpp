/*
 * Keeps one SQLite connection to one file and runs complete SQL text on it, under a recursive
 * mutex that every object on the same file shares. Open and Create lead to Connect, or to
 * CreateReplacing, which renames the old file and its journal, WAL and shared-memory companions
 * aside together before making a new file. FileLock counts nested holds; a failure caught anywhere
 * is logged at once and queued, and the queue reaches the user only when the depth returns to
 * zero. Query, GetText and GetString share the object's own statement, so each Query replaces what
 * the previous one left there.
 */
#include "foundation/db/PeltaSQLite3.h"

#include "foundation/settings/DataFolder.h"
#include "foundation/db/LithosSQLiteDatabase.h"
#include "foundation/settings/PrivateFile.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/db/PeltaRec.h"
#include "foundation/UserMessageSink.h"
#include "foundation/text/Xi18n.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <array>
#include <utility>

namespace {

// The files SQLite keeps next to a database. They belong to the file they
// sit next to: a journal left beside a new file would be played into it.
const std::array<QString, 3> kCompanionSuffixes = {
    QStringLiteral("-journal"),
    QStringLiteral("-wal"),
    QStringLiteral("-shm"),
};

// Not a database, or a malformed one: the file itself is damaged. Every other
// failure (permissions, locks, I/O, a folder in the way) may pass.
bool IsDamage(const Lithos::SQLiteException& failure)
{
    const int code = failure.PrimaryCode();
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

bool AnyExists(const QString& path)
{
    // The isSymLink test catches a dangling link, for which exists() is false because it follows
    // the link.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        return true;
    for (const QString& suffix : kCompanionSuffixes) {
        if (QFileInfo::exists(path + suffix))
            return true;
    }
    return false;
}

// "<path>.<tag>-<stamp>", with "-<n>" added while that name is taken.
QString AsideName(const QString& path, const QString& tag)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString base = path + QLatin1Char('.') + tag + QLatin1Char('-') + stamp;
    QString name = base;
    // Stamps have one-second resolution, so a second move-aside in the same second becomes
    // "<path>.<tag>-<stamp>-1", then "-2", and so on. Companion files are checked too, so no name
    // taken by a leftover journal is reused.
    for (int n = 1; AnyExists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

}  // namespace

// ---- FileLock --------------------------------------------------------------

PeltaSQLite3::FileLock::FileLock(PeltaSQLite3& owner) : owner_(owner)
{
    // The depth changes only while the mutex is held.
    owner_.lock_.lock();
    ++owner_.lockDepth_;
}

PeltaSQLite3::FileLock::~FileLock()
{
    // The mutex is released before queued reports are shown, so no message is shown while the lock
    // is held.
    --owner_.lockDepth_;
    owner_.lock_.unlock();
    if (owner_.lockDepth_ == 0)
        owner_.DeliverReports();
}

// ---- PeltaSQLite3 ----------------------------------------------------------

PeltaSQLite3::PeltaSQLite3(std::recursive_mutex& lock)
    : path_(DataFilePath(QStringLiteral("profile.db"))),
      lock_(lock),
      statement_(std::make_unique<Lithos::SQLiteStatement>(nullptr))
{
}

PeltaSQLite3::~PeltaSQLite3() = default;

void PeltaSQLite3::SetPath(const QString& path)
{
    path_ = path;
}

bool PeltaSQLite3::Open()
{
    const FileLock hold(*this);
    if (IsOpen())
        return true;
    // No file at all is created fresh; the aside move then applies only to leftover companion
    // files.
    if (!QFileInfo(path_).exists())
        return CreateReplacing(QStringLiteral("replaced"));

    int schemaObjects = 0;
    try {
        // Without the CREATE flag, a file that disappears in between makes the open fail instead
        // of leaving an empty file.
        schemaObjects = Connect(SQLITE_OPEN_READWRITE);
    } catch (const Lithos::SQLiteException& failure) {
        // Connect may have set connection_ before the probe threw; dropping it here leaves IsOpen
        // false.
        Disconnect();
        ReportError(failure);
        // Permission, lock and I/O failures keep the file in place, since only a damaged file is
        // replaced.
        if (!IsDamage(failure))
            return false;
        return CreateReplacing(QStringLiteral("damaged"));
    }
    // A file left without tables (say, by a creation cut short) gets them.
    if (schemaObjects == 0)
        CreateTables();
    return true;
}

bool PeltaSQLite3::Create()
{
    return CreateReplacing(QStringLiteral("replaced"));
}

bool PeltaSQLite3::CreateReplacing(const QString& asideTag)
{
    const FileLock hold(*this);
    // The file must be closed before it is renamed aside.
    Disconnect();
    // If anything stands at the path and cannot be moved, the new file is not made.
    if (AnyExists(path_) && !MoveAside(asideTag))
        return false;
    // Made here so that it is the agent's alone from the start: SQLite would
    // make it with the umask's mode, and gives its journal the same mode as
    // the file. A failure shows in the open that follows.
    int error = 0;
    // The error code is not read; a failure here shows in the Connect below.
    PrivateFile::MakeEmpty(path_, error);
    try {
        Connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } catch (const Lithos::SQLiteException& failure) {
        Disconnect();
        ReportError(failure);
        return false;
    }
    CreateTables();
    return true;
}

int PeltaSQLite3::Connect(int flags)
{
    // The path is converted with the local file-name encoding for the access layer.
    connection_ = std::make_unique<Lithos::SQLiteDatabase>(QFile::encodeName(path_).toStdString(), flags);
    statement_ = std::make_unique<Lithos::SQLiteStatement>(connection_.get());
    // SQLite opens lazily: reading the schema shows now whether the file is
    // a database at all.
    Lithos::SQLiteStatement probe(connection_.get());
    // Throws for a file that is not a database. Open catches this and tells damage from other
    // failures by its code.
    const int schemaObjects = int(probe.QueryDouble(QStringLiteral("select count(*) from sqlite_master")));
    Connected(*connection_);
    return schemaObjects;
}

void PeltaSQLite3::Connected(Lithos::SQLiteDatabase& /*connection*/) {}

void PeltaSQLite3::Disconnect() noexcept
{
    // The own statement is replaced before the connection is dropped, because it refers to the
    // connection. A statement bound to null keeps statement_ from ever being null.
    statement_ = std::make_unique<Lithos::SQLiteStatement>(nullptr);
    connection_.reset();
}

// Only a regular file (or a link) is moved; whatever else stands at the path
// is left alone and makes the open fail.
bool PeltaSQLite3::MoveAside(const QString& asideTag)
{
    const QString aside = AsideName(path_, asideTag);
    // All renames are gathered before any is done. A failing rename stops at that file and is
    // reported, while files renamed before it keep their aside names.
    std::vector<std::pair<QString, QString>> moves;
    const QFileInfo database(path_);
    if (database.isFile() || database.isSymLink())
        moves.emplace_back(path_, aside);
    for (const QString& suffix : kCompanionSuffixes) {
        if (QFileInfo::exists(path_ + suffix))
            moves.emplace_back(path_ + suffix, aside + suffix);
    }
    for (const auto& [from, to] : moves) {
        QFile file(from);
        if (!file.rename(to)) {
            ReportError(QStringLiteral("%1 cannot be moved aside to %2: %3\n").arg(from, to, file.errorString()));
            return false;
        }
    }
    // Logged only when something was actually moved.
    if (!moves.empty())
        AppLog.Write(QStringLiteral("PeltaSQLite3: %1 moved aside to %2").arg(path_, aside), LogDB);
    return true;
}

void PeltaSQLite3::Close()
{
}

bool PeltaSQLite3::IsOpen() const
{
    return connection_ != nullptr;
}

bool PeltaSQLite3::Exec(const QString& sql)
{
    const FileLock hold(*this);
    // A fresh statement for each call, so Exec never disturbs a result held on the own statement.
    Lithos::SQLiteStatement statement(connection_.get());
    try {
        statement.ExecuteOnce(sql);
        return true;
    } catch (const Lithos::SQLiteException& failure) {
        ReportError(failure);
        return false;
    }
}

bool PeltaSQLite3::ExecReturning(const QString& sql, const std::function<void(Lithos::SQLiteStatement& row)>& take)
{
    const FileLock hold(*this);
    Lithos::SQLiteStatement statement(connection_.get());
    try {
        statement.Prepare(sql);
        while (statement.FetchRow())
            take(statement);
        // Freed on both paths before the hold ends, so the statement keeps nothing of the file
        // locked.
        statement.FreeStatement();
        return true;
    } catch (const Lithos::SQLiteException& failure) {
        statement.FreeStatement();
        ReportError(failure);
        return false;
    }
}

int PeltaSQLite3::QueryWith(const QString& sql, Lithos::SQLiteStatement& statement)
{
    const FileLock hold(*this);
    try {
        statement.Prepare(sql);
        if (!statement.FetchRow())
            return 0;
        // Reset rewinds the statement so that the caller's first FetchRow returns the row just
        // seen.
        statement.Reset();
        return 1;
    } catch (const Lithos::SQLiteException& failure) {
        statement.FreeStatement();  // nothing of the file stays locked by it
        ReportError(failure);
        return -1;
    }
}

int PeltaSQLite3::Query(const QString& sql)
{
    // Prepares on the shared own statement, which discards any rows a previous Query left there.
    return QueryWith(sql, *statement_);
}

QString PeltaSQLite3::QueryValue(const QString& sql, const QString& columnName)
{
    const FileLock hold(*this);
    Lithos::SQLiteStatement statement(connection_.get());
    // Nothing is caught here, so access-layer failures reach the caller unreported.
    statement.Prepare(sql);
    if (!statement.FetchRow())
        return QString();
    return ColumnText(columnName, statement);
}

bool PeltaSQLite3::ColumnExists(const QString& table, const QString& column)
{
    return ColumnNames(table).contains(column);
}

QStringList PeltaSQLite3::ColumnNames(const QString& table)
{
    const FileLock hold(*this);
    QStringList names;
    try {
        Lithos::SQLiteStatement statement(connection_.get());
        // The table name is put into the text as given. The column count is read from the prepared
        // statement without fetching a row.
        statement.Prepare(QStringLiteral("select * from ") + table + QStringLiteral(" limit 1"));
        const int count = statement.GetColumnCount();
        for (int index = 0; index < count; ++index)
            names << QString::fromStdString(statement.GetColumnName(index));
    } catch (const Lithos::SQLiteException&) {
        // A missing table simply has no columns.
        names.clear();
    }
    return names;
}

QString PeltaSQLite3::EscapeQuote(const QString& text)
{
    return PeltaRec::EscapeQuote(text);
}

QString PeltaSQLite3::ColumnText(const QString& columnName, Lithos::SQLiteStatement& statement)
{
    const std::string name = columnName.toStdString();
    try {
        // Only a value stored as text is read; integers, reals, blobs and NULL give empty text.
        if (statement.GetColumnTypeByName(name) != SQLITE_TEXT)
            return QString();
        return statement.GetColumnString16ByName(name);
    } catch (const Lithos::SQLiteException& failure) {
        ReportError(failure);
        return QString();
    }
}

QString PeltaSQLite3::GetColumnText(const QString& columnName, Lithos::SQLiteStatement& statement)
{
    return ColumnText(columnName, statement);
}

QString PeltaSQLite3::GetText(const QString& columnName)
{
    return ColumnText(columnName, *statement_);
}

QString PeltaSQLite3::GetString(const QString& columnName)
{
    return ColumnText(columnName, *statement_);
}

int PeltaSQLite3::GetColumnInt(const QString& columnName, Lithos::SQLiteStatement& statement)
{
    // Not caught: a missing column or other failure reaches the caller.
    return statement.GetColumnIntByName(columnName.toStdString());
}

bool PeltaSQLite3::CreateTables()
{
    return true;
}

std::unique_ptr<Lithos::SQLiteStatement> PeltaSQLite3::NewStatement() const
{
    // Bound to a null connection while the object is not open.
    return std::make_unique<Lithos::SQLiteStatement>(connection_.get());
}

QString PeltaSQLite3::FormatSQLiteException(const Lithos::SQLiteException& failure)
{
    const std::string text = "file: " + failure.File() + "\nline: " + std::to_string(failure.Line()) +
                             "\nerror: " + failure.Message() + "\n";
    return QString::fromUtf8(text);
}

void PeltaSQLite3::ReportError(const Lithos::SQLiteException& failure)
{
    ReportError(FormatSQLiteException(failure));
}

void PeltaSQLite3::ReportError(const QString& text)
{
    // Each failure is logged at once, even while its user message waits for the outermost hold to
    // end.
    lastError_ = text;
    AppLog.Write(QStringLiteral("PeltaSQLite3: ") + path_ + QStringLiteral(": ") + text, LogDB);
    pendingReports_.push_back(text);
    if (lockDepth_ == 0)
        DeliverReports();
}

void PeltaSQLite3::DeliverReports() noexcept
{
    std::vector<QString> reports;
    // The queue is emptied before showing, so a report raised while showing goes into a fresh
    // queue instead of the one being iterated.
    reports.swap(pendingReports_);
    for (const QString& text : reports) {
        // The method is noexcept, so an exception from showing one message must stop here; the
        // remaining messages are still shown.
        try {
            UserMessageSink::Show(Xi18n::Text(XText::_APPName), text);
        } catch (...) {
            // Already kept as the last error and logged; the message is lost.
        }
    }
}
