// Feeds the reading of the service's change journal: a getSyncJournal reply
// whose "commit_journal" elements are each read as a journal entry, the way
// the journal replay reads them, and the position after each commit time.

#include "foundation/text/JsonValue.h"
#include "sync/engine/JournalEntry.h"
#include "sync/rules/JournalPosition.h"
#include "tests/fuzz/support/FuzzProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const JsonValue reply = JsonValue::Parse(FuzzProcess::Text(data, size));
    const std::optional<JsonValue> journal = reply.FindArray(QStringLiteral("commit_journal"));
    if (!journal)
        return 0;
    for (const JsonValue& value : *journal) {
        const JournalEntry entry = JournalEntry::Read(value);
        entry.Describe();
        entry.JournalPath();
        JournalPosition::After(entry.commitTime);
    }
    return 0;
}
