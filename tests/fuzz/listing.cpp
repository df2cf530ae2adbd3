// Feeds the reading of the remote walk's listings (getMetadata replies). The
// first byte of the input chooses which folder the listing is read for ("0"
// the sync folder, "1" a subfolder, "2" one file in it, "3" the subfolder
// itself as one object); the rest is the reply. Every entry the walk takes
// has passed the path guard.

#include "sync/engine/RemoteListing.h"
#include "sync/rules/PathGuard.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <array>
#include <cstdlib>

namespace {

struct Walked {
    QString folder;
    QString object;
};

const std::array<Walked, 4> Folders = {{
    {QStringLiteral("\\"), QString()},
    {QStringLiteral("\\Docs"), QString()},
    {QStringLiteral("\\Docs"), QStringLiteral("\\Docs\\a.txt")},
    {QStringLiteral("\\"), QStringLiteral("\\Docs")},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Walked& walked = Folders[data[0] % Folders.size()];
    const RemoteListing listing =
        RemoteListing::Read(FuzzProcess::Text(data + 1, size - 1), walked.folder, walked.object);
    // What the walk takes, it may write to the disk: it has passed the guard.
    for (const auto* entries : {&listing.Folders(), &listing.Files()}) {
        for (const RemoteEntry& entry : *entries) {
            if (!PathGuard::CheckRelative(entry.path).isEmpty() || !PathGuard::CheckName(entry.name).isEmpty())
                std::abort();
        }
    }
    return 0;
}
