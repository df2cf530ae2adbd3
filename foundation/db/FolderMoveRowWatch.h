#pragma once

// Counts the writes of the request table's folder-move rows: each insert,
// update or deletion of a sync_request row whose action is a folder's move,
// before or after the change, counts once. SQLite hands the watch every row
// a statement is about to change, whatever the statement (any writer of the
// engine, the request worker's status changes, the reset of rows at a
// restart, a statement typed into a test), so no writer can be left out. A
// reader that took Written() before reading those rows knows that they are
// still as it read them for as long as Written() gives the same.
//
// Every watched connection of the process counts into one count, which only
// grows. Watching a connection counts too: a file opened or made anew holds
// rows no earlier read saw.

#include <cstdint>

namespace Lithos {
class SQLiteDatabase;
}  // namespace Lithos

class FolderMoveRowWatch {
public:
    // Watches the connection (or watches it anew). actionColumn is the index
    // of sync_request's action column; while it is not known (negative),
    // every change of a sync_request row counts.
    static void Watch(Lithos::SQLiteDatabase& connection, int actionColumn);
    static std::uint64_t Written();
};
