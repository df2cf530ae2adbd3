#pragma once

// One call of PeltaSync::ResyncJournal: asks the service for its change
// journal since a position and, in replay mode, applies what other agents
// committed (ReplayEntry), tells the tray and stores the new position.
//
// The reply is parsed once; its text is dropped before the entries are
// read, and each entry is read from the parsed document when its turn comes
// (nothing holds the journal a second time).
//
// The position moves only after a replay that ran to its end, to just after
// the commit time of the last entry that the position may pass
// (JournalPosition). An entry passes when it was applied, when it is this
// agent's own and its result is known here, when its commit failed on the
// service, when it cannot be read (logged and skipped: read again it would
// be no better) and when a path of it cannot exist in the sync folder
// (nothing of it could ever be applied here).
//
// This agent's own entries are skipped while what they did is known here: a
// later entry of its own in the same batch names the path, the store holds
// the file with the entry's version, or a row of the path is still open
// (its commit or settling records the result). A file added or changed by
// this agent that is not known here - the service stored a commit under a
// conflict name of its own and its reply never came - is applied like
// another agent's entry, so that file reaches this folder. An entry that
// could not be applied holds the position before it (logged): the next
// replay reads it again, and the later entries of this batch, applied now,
// again with it. A replay
// that stops (engine stopping, sync folder not mounted) or whose exchange
// failed stores nothing.
//
// One object per call, on the engine's thread.

#include "foundation/text/JsonValue.h"
#include "sync/engine/JournalEntry.h"
#include "sync/engine/LandedUploads.h"
#include "sync/engine/ReplayEntry.h"
#include "sync/engine/UnsentFolderMoves.h"

#include <vector>
#include "sync/rules/MountedFolder.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

class EngineNotices;
class PeltaSync;

class JournalReplay {
public:
    explicit JournalReplay(PeltaSync& engine);

    // The results of PeltaSync::ResyncJournal.
    int Run(const QString& position, int mode);

private:
    // The reply of getSyncJournal as a parsed object; an empty view when the
    // exchange failed or the reply is not an object (logged).
    JsonValue Ask(const QString& position, int mode);
    // commit_journal_count; one that is not an integer counts as 10.
    static std::int64_t Count(const XMap& reply);
    int Replay(const JsonValue& journal);
    // Counts the entries of other agents and notes, for each path named by
    // an entry of this agent's own, the index of the last such entry.
    int Survey(const JsonValue& journal, const QString& ownKey, bool& stopped);
    // Another agent's entry names its paths as they were when it was
    // committed; an own move committed after it moved them here already.
    // Such paths are given as they are after the own moves that follow.
    static void FollowOwnMoves(std::vector<JournalEntry>& entries, const QString& ownKey);
    // The same for a folder moved here whose move the answer does not hold
    // yet: another agent's entries name what was in it by the old name.
    void FollowUnsentMoves(std::vector<JournalEntry>& entries, const QString& ownKey) const;
    // This side's own uploads of the batch whose commit's answer was lost:
    // each entry names where its upload landed (at its name, or as the copy
    // the service kept beside its file), and the row still open for it is
    // settled there before any entry is applied. An earlier entry of another
    // agent's at the name would otherwise find the file here unsent, keep
    // the service's file beside it, and the row would send the same content
    // once more.
    void SettleOwnLandings(const std::vector<JournalEntry>& entries, const QString& ownKey);
    static void Follow(JournalEntry& entry, const QString& ownKey, const QString& from, const QString& to,
                       const QString& why);
    // The folder moves made here as they are when the pull begins
    // (UnsentFolderMoves::ReadAtPull, kept from the last pull while no
    // folder-move row was written: PullFolderMoves): the open ones, the row
    // from which a move may be done on the service after the pull began and
    // the old names of those moves. False (logged) when the store cannot be
    // read: nothing is replayed.
    bool ReadFolderMoves();
    EntryOutcome HandleOwn(const JournalEntry& entry, std::size_t index, ReplayEntry& apply);
    // Whether what an entry of this agent's own did is known here already;
    // nullopt when the store could not be read. Decided on what one read
    // (ReadOwnResults) found for every own entry still to be checked; that
    // read is made again only after an entry was applied meanwhile.
    std::optional<bool> OwnResultKnown(const JournalEntry& entry, std::size_t index);
    // Reads, for the own entries from index on that are checked, their
    // files' records and whether a row naming their path (as its item or as
    // a move's source) is still to be carried out, up to a download not yet
    // in place; false when the store could not be read.
    bool ReadOwnResults(std::size_t index);
    bool ReadOwnResultsOf(const QStringList& paths);
    EntryOutcome Handle(const JournalEntry& entry, ReplayEntry& apply);
    // Whether this agent put content at path on the service after the entry
    // being applied was committed: an own add, change or file move onto it
    // later in this answer, or an upload or move that landed after the pull
    // began and that the answer does not hold.
    bool OwnStoredLater(const QString& path) const;
    bool FolderMovedHereLater(const QString& path, bool openInStore, const std::vector<JournalEntry>& entries,
                              const QString& ownKey) const;
    // An entry below a folder that moved away here, while the answer may not
    // hold that move, names the folder's old place: applied now, it would
    // make the folder again under the old name or miss what it means. So
    // does another computer's add of the folder itself (one folder of both,
    // the add here found it there). It holds the position; once the move is
    // done there, the next replay reads it again with the move and under the
    // new name.
    bool WaitsForMoveHere(const JournalEntry& entry);
    // PeltaSync::FolderMovedAwayHere, asked of the store only for a folder
    // that the monitor saw moved or that lies in a folder moved away: the
    // moves' old names come with the pull's read of the folder moves, and
    // are read again only after a folder's move row was written.
    bool MovedAwayHere(const QString& folder);
    EntryOutcome ApplyGuarded(const JournalEntry& entry, ReplayEntry& apply);
    void StorePosition(const QString& commitTime);
    void SetSyncStatus(bool busy);

    PeltaSync& engine_;
    std::shared_ptr<EngineNotices> notices_;
    MountedFolder mounted_;
    ReplayEntry::Batch batch_;
    std::map<QString, std::size_t> lastOwnEntry_;
    // The index and path of each own add or change that can be applied.
    std::vector<std::pair<std::size_t, QString>> ownChecks_;
    // What the store held for the paths of those still to be checked: the
    // file's record (found, its version) and whether a row naming the path
    // is open.
    struct OwnStored {
        bool found = false;
        QString version;
        bool open = false;
    };
    std::map<QString, OwnStored> ownStored_;
    // ownStored_ holds what the store held after the last entry applied.
    bool ownRead_ = false;
    // Per path, the index and version of each own add, change or file move
    // onto it.
    std::map<QString, std::vector<std::pair<std::size_t, QString>>> ownStores_;
    std::size_t current_ = 0;
    LandedUploads::Pull pull_ = 0;
    UnsentFolderMoves unsent_;  // as they were when the journal was asked for
    // Folder moves from this row on may be done on the service after the
    // pull began (UnsentFolderMoves::AtPull::movesFrom).
    int folderMovesFrom_ = 0;
    // The old names of those moves; nothing when a read again failed.
    std::optional<QStringList> movedAway_;
    std::uint64_t movedAwayWritten_ = 0;  // FolderMoveRowWatch::Written at that read
};
