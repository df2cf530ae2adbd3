#include "sync/engine/PullFolderMoves.h"

#include "foundation/db/FolderMoveRowWatch.h"

#include <utility>

std::optional<PullFolderMoves::Read> PullFolderMoves::Get(PeltaDb& db)
{
    const std::lock_guard lock(mutex_);
    // Taken before the read: a row written during it makes the next call
    // read again.
    const std::uint64_t written = FolderMoveRowWatch::Written();
    if (kept_ && kept_->written == written)
        return kept_;
    kept_.reset();
    std::optional<UnsentFolderMoves::AtPull> read = UnsentFolderMoves::ReadAtPull(db);
    if (!read)
        return std::nullopt;
    kept_ = Read{std::move(*read), written};
    return kept_;
}
