/*
 * Installs SQLite's pre-update hook on each watched connection and bumps one process-wide counter
 * before any change to a sync_request row whose action, old or new, may be a folder move. The
 * action column's index reaches the hook through the hook's context pointer.
 */
#include "foundation/db/FolderMoveRowWatch.h"

#include "foundation/Constants.h"
#include "foundation/db/LithosSQLiteDatabase.h"

// The system's library is built with the pre-update hook; its header
// declares it only when asked.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<std::uint64_t> written{0};

// A value that is not an integer might be read as one: it counts.
bool MayBeFolderMove(sqlite3_value* action)
{
    // A missing or non-integer value counts, so a doubtful row never goes uncounted.
    return action == nullptr || sqlite3_value_type(action) != SQLITE_INTEGER ||
           sqlite3_value_int64(action) == XSYNCFolderMove;
}

bool TouchesFolderMove(sqlite3* connection, int op, int actionColumn)
{
    // An unknown index, or one past the row's columns, counts every change. Watch turns any
    // negative index into -1.
    if (actionColumn < 0 || actionColumn >= sqlite3_preupdate_count(connection))
        return true;
    sqlite3_value* action = nullptr;
    // An insert has no old row and a deletion no new one; a failed read of either counts.
    if (op != SQLITE_INSERT &&
        (sqlite3_preupdate_old(connection, actionColumn, &action) != SQLITE_OK || MayBeFolderMove(action)))
        return true;
    action = nullptr;
    return op != SQLITE_DELETE &&
           (sqlite3_preupdate_new(connection, actionColumn, &action) != SQLITE_OK || MayBeFolderMove(action));
}

void OnRowChange(void* context, sqlite3* connection, int op, const char* /*schema*/, const char* table,
                 sqlite3_int64 /*oldKey*/, sqlite3_int64 /*newKey*/)
{
    if (table == nullptr || sqlite3_stricmp(table, "sync_request") != 0)
        return;
    const int actionColumn = static_cast<int>(reinterpret_cast<std::intptr_t>(context));
    if (TouchesFolderMove(connection, op, actionColumn))
        written.fetch_add(1);
}

}  // namespace

void FolderMoveRowWatch::Watch(Lithos::SQLiteDatabase& connection, int actionColumn)
{
    if (!connection.IsOpen())
        return;
    // A connection holds one pre-update hook, so watching it again replaces the earlier hook and
    // its column index.
    sqlite3_preupdate_hook(connection.Handle(), &OnRowChange,
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(actionColumn < 0 ? -1 : actionColumn)));
    written.fetch_add(1);
}

std::uint64_t FolderMoveRowWatch::Written()
{
    return written.load();
}
