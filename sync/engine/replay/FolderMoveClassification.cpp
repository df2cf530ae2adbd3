/*
 * Decides a remote folder move's replay from the folder records and what is here under both names,
 * taking the first check that matches.
 */
#include "sync/engine/replay/FolderMoveClassification.h"

FolderMoveClassification::Outcome FolderMoveClassification::Classify(const Facts& facts)
{
    if (facts.recordUnreadable)
        return Outcome::ReadAgain;
    // Checked before the free-destination test, so a folder made here later is never moved, even
    // when the new name is free.
    if (facts.sourceHere == LocalKind::Folder && facts.cameLater)
        return Outcome::NotTheMovedFolder;
    if (facts.sourceHere == LocalKind::Folder)
        return facts.destinationHere == LocalKind::Missing ? Outcome::MoveHere : Outcome::DestinationTaken;
    if (facts.sourceHere == LocalKind::Unknown)
        return Outcome::SourceUnreadable;
    // Any other kind here under the old name (a file, say), or a folder record already at the new
    // name, only walks.
    if (facts.sourceHere != LocalKind::Missing || facts.targetRecorded)
        return Outcome::Walk;
    return facts.sourceRecorded ? Outcome::RowsFollow : Outcome::WalkAndRecord;
}
