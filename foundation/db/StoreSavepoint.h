#pragma once

// Several writes of one step, made whole or not at all. The statements run
// on the connection between construction and Commit go into one savepoint,
// and the file's lock is held for the whole scope. A scope left without
// Commit (a statement failed, the engine stops, an exception) takes every
// write made in it back. Savepoints nest: an inner one is part of the outer.
//
// Costs two statements (the savepoint and its release), so it pays where it
// replaces writes made one by one.

#include "foundation/db/PeltaSQLite3.h"

class StoreSavepoint {
public:
    explicit StoreSavepoint(PeltaSQLite3& store);
    ~StoreSavepoint();
    StoreSavepoint(const StoreSavepoint&) = delete;
    StoreSavepoint& operator=(const StoreSavepoint&) = delete;

    // False when the savepoint could not be opened (reported): writes made
    // now could not be taken back, so the caller makes none.
    bool IsOpen() const { return open_; }
    // Keeps the writes; false when they could not be kept (all taken back).
    bool Commit();

private:
    void TakeBack();

    PeltaSQLite3& store_;
    PeltaSQLite3::FileLock hold_;
    bool open_ = false;
};
