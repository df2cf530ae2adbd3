#include "sync/engine/admission/RefusedFileMove.h"

RefusedFileMove::Outcome RefusedFileMove::Classify(const Facts& facts)
{
    if (facts.storeUnreadable || facts.renamedMeanwhile || facts.here == LocalKind::Unknown)
        return Outcome::GoAgain;
    // The later rows tell what became of the moved file here: whatever lies
    // under the name now (the service's file fetched to the free name, a new
    // file) is not it.
    if (facts.movedOn)
        return Outcome::MovedOn;
    if (facts.deletedAfter)
        return Outcome::DeletedHere;
    if (facts.here == LocalKind::File)
        return Outcome::AddHere;
    return Outcome::GoneHere;
}

bool RefusedFileMove::FetchesServiceFile(const Facts& facts, Outcome outcome)
{
    switch (outcome) {
    case Outcome::MovedOn:
        return !facts.recordedHere;
    case Outcome::GoneHere:
        return true;
    case Outcome::GoAgain:
    case Outcome::DeletedHere:
    case Outcome::AddHere:
        return false;
    }
    return false;
}
