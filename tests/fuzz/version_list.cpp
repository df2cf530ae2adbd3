// Feeds the update server's version list: the list is parsed, and each entry
// passes the checks the version check makes before it names a file or
// fetches anything. A list that parses holds only entries that pass
// ValidVersion, and those compare with the running version without an error.

#include "foundation/text/TextHelpers.h"
#include "shell/update/VersionList.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<VersionList::Entry> entries;
    QString error;
    if (!VersionList::Parse(FuzzProcess::Bytes(data, size), entries, error))
        return 0;
    for (const VersionList::Entry& entry : entries) {
        if (!VersionList::ValidVersion(entry.version))
            std::abort();
        VersionList::SafeName(entry.name);
        VersionList::SecureUrl(entry.url);
        // Valid versions compare without an error (an exception here ends the run).
        CompareVersion(entry.version, QStringLiteral("1.0.0.1"));
    }
    return 0;
}
