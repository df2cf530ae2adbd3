/*
 * Picks the replay outcome for a remote file move by taking the first check that matches, then
 * separately tells whether the move's facts show an earlier service change.
 */
#include "sync/engine/replay/FileMoveClassification.h"

FileMoveClassification::Outcome FileMoveClassification::Classify(const Facts& facts)
{
    if (facts.recordUnreadable)
        return Outcome::ReadAgain;
    if (facts.sourceHere != LocalKind::File)
        return Outcome::SourceGone;
    if (facts.moveOntoOpen)
        return Outcome::NotTheMovedFile;
    if (facts.ownNewer)
        return Outcome::WentUpAfterTheMove;
    // Reached only when the local file is the source and went up before the move; an add still
    // waiting to go up counts as never the service's, whatever version it holds.
    if (!facts.sourceRecorded || !facts.sourceVersioned || facts.unsentAdd)
        return Outcome::NeverTheServices;
    if (facts.destinationHere != LocalKind::Missing)
        return Outcome::DestinationTaken;
    return Outcome::MoveHere;
}

bool FileMoveClassification::ServiceChangedBeforeMove(const Facts& facts)
{
    // With an upload row open, a difference comes from this side's edits, and an entryMtime of
    // zero or less carries no time to compare.
    if (facts.unsent || facts.entryMtime <= 0)
        return false;
    // The time is compared after narrowing to 32 bits: for example, entry 1000 and record 1000
    // match. Size counts only when the entry carries one.
    return facts.recordMtime != static_cast<std::int32_t>(facts.entryMtime) ||
           (facts.entrySize && facts.recordSize != *facts.entrySize);
}
