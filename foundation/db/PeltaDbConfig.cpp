/*
 * Keeps the agent's settings as name/value rows in config.db. Every public read and write takes
 * the csConfigDb file lock through a FileLock hold. GetSetting reads and, when the name has no
 * row, inserts the default under that same hold, which ReadSetting and InsertSetting rely on.
 * SetSettings turns any number of pairs into one upsert statement.
 */
#include "foundation/db/PeltaDbConfig.h"

#include "foundation/settings/DataFolder.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/ProcessState.h"

#include <QStringList>

namespace {

// Wraps the escaped text in single quotes so it can be spliced into SQL as a literal.
QString Quoted(const QString& text)
{
    return QLatin1Char('\'') + PeltaSQLite3::EscapeQuote(text) + QLatin1Char('\'');
}

}  // namespace

const QString PeltaDbConfig::CreateTableSql = QStringLiteral(
    "CREATE TABLE sync_agent_setting ( \tprop_name TEXT PRIMARY KEY NOT NULL, \tprop_value BLOB \t);");

PeltaDbConfig::PeltaDbConfig() : PeltaSQLite3(csConfigDb)
{
    SetPath(DataFilePath(QStringLiteral("config.db")));
}

bool PeltaDbConfig::CreateTables()
{
    const FileLock hold(*this);
    return Exec(CreateTableSql);
}

QString PeltaDbConfig::GetSetting(const QString& name, const QString& defaultValue)
{
    const FileLock hold(*this);
    QString value;
    // A failed read returns the default without inserting it, so an error never writes a row over
    // one that may exist.
    switch (ReadSetting(name, value)) {
    case ReadResult::Found:
        return value;
    case ReadResult::Missing:
        // The insert's result is not checked; the caller gets the default either way.
        InsertSetting(name, defaultValue);
        return defaultValue;
    case ReadResult::Failed:
        break;
    }
    return defaultValue;
}

bool PeltaDbConfig::SetSetting(const QString& name, const QString& value)
{
    return SetSettings({{name, value}});
}

// A name without a row is inserted; the row of a name is updated only where
// its value, read as text, differs.
bool PeltaDbConfig::SetSettings(const std::vector<std::pair<QString, QString>>& settings)
{
    if (settings.empty())
        return true;
    QStringList rows;
    for (const auto& [name, value] : settings)
        rows << QLatin1Char('(') + Quoted(name) + QStringLiteral(", ") + Quoted(value) + QLatin1Char(')');
    const FileLock hold(*this);
    // The where clause reads a stored value that is not text as '', so storing an empty value over
    // such a row changes nothing.
    return Exec(QStringLiteral("insert into sync_agent_setting (prop_name, prop_value) values ") +
                rows.join(QStringLiteral(", ")) +
                QStringLiteral(" on conflict(prop_name) do update set prop_value=excluded.prop_value where (case "
                               "when typeof(sync_agent_setting.prop_value)='text' then "
                               "sync_agent_setting.prop_value else '' end)<>excluded.prop_value;"));
}

PeltaDbConfig::ReadResult PeltaDbConfig::ReadSetting(const QString& name, QString& value)
{
    // No lock is taken here; the caller's hold covers the read.
    Lithos::SQLiteStatement statement(Connection());
    const int found = QueryWith(
        QStringLiteral("select * from sync_agent_setting where prop_name=") + Quoted(name) + QStringLiteral(";"),
        statement);
    // A negative count means the query failed; zero means no row matched.
    if (found < 0)
        return ReadResult::Failed;
    if (found == 0)
        return ReadResult::Missing;
    try {
        if (!statement.FetchRow())
            return ReadResult::Missing;
    } catch (const Lithos::SQLiteException& failure) {
        ReportError(failure);
        return ReadResult::Failed;
    }
    value = ColumnText(QStringLiteral("prop_value"), statement);
    return ReadResult::Found;
}

bool PeltaDbConfig::InsertSetting(const QString& name, const QString& value)
{
    // Runs under the caller's hold, so no other writer can insert the name between the read and
    // this insert.
    return Exec(QStringLiteral("insert into sync_agent_setting (prop_name, prop_value) values (") + Quoted(name) +
                QStringLiteral(", ") + Quoted(value) + QStringLiteral(");"));
}
