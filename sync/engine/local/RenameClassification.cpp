/*
 * Turns the rename facts into one outcome by checking them in the order they are read. The Needs
 * tests tell the reader which facts to fetch next.
 */
#include "sync/engine/local/RenameClassification.h"

bool RenameClassification::NewNameDecides(const Facts& facts)
{
    // Failed without newNameGone does not decide: the caller goes on to read the stored record,
    // and with kind still None, Classify answers CannotRead.
    return facts.read == NewNameRead::Missing || (facts.read == NewNameRead::Failed && facts.newNameGone);
}

bool RenameClassification::NeedsStored(const Facts& facts)
{
    return !NewNameDecides(facts) && facts.kind != Kind::None;
}

bool RenameClassification::NeedsOpenRows(const Facts& facts)
{
    // Only a file whose record is the moved item's needs these facts. Otherwise fetching,
    // downloadOpen and oldNameHereAsRecorded keep their false defaults, and Classify never reaches
    // them.
    return NeedsStored(facts) && !facts.storedUnreadable && facts.stored && facts.storedIsMoved &&
           facts.kind == Kind::File;
}

RenameClassification::Outcome RenameClassification::Classify(const Facts& facts)
{
    // Missing while the new name is still there (a link or FIFO) is checked first, so the next
    // test only ever sees a gone new name.
    if (facts.read == NewNameRead::Missing && !facts.newNameGone)
        return Outcome::NotAnItem;
    if (NewNameDecides(facts))
        return Outcome::GoneAgain;
    if (facts.kind == Kind::None)
        return Outcome::CannotRead;
    if (facts.storedUnreadable)
        return Outcome::StoredUnreadable;
    if (!facts.stored)
        return facts.kind == Kind::Folder ? Outcome::FolderNotStored : Outcome::FileNotStored;
    if (!facts.storedIsMoved)
        return Outcome::NotTheStoredItem;
    // A folder whose record matches moves at once, with no open-row checks.
    if (facts.kind != Kind::File)
        return Outcome::MoveRecord;
    if (facts.oldNameHereAsRecorded)
        return Outcome::OldNameHereAgain;
    // A fetch or open download keeps the old record unless what moved is the recorded file itself.
    if ((facts.fetching || facts.downloadOpen) && !facts.movedIsRecorded)
        return Outcome::OldNameAwaitsDownload;
    if (!facts.storedVersioned)
        return Outcome::NeverSent;
    return Outcome::MoveRecord;
}
