#include "sync/engine/replay/FileStoreClassification.h"

FileStoreClassification::Outcome FileStoreClassification::Classify(const Facts& facts)
{
    if (!facts.recorded)
        return facts.movedAwayInVersion ? Outcome::MovedAway : Outcome::Fetch;
    if (facts.add && facts.fileHere && !facts.byThisSide && !facts.moveOntoOpen && facts.recordVersioned &&
        facts.entryNewer)
        return Outcome::FetchBeside;
    if (!facts.sameVersion)
        return Outcome::Fetch;
    // While a move here onto the name is still open, the record's version
    // is the moved file's: a file added there under the name is another
    // one, whatever its version.
    if (facts.add && (!facts.fileHere || facts.moveOntoOpen))
        return Outcome::Fetch;
    return Outcome::AlreadyHere;
}
