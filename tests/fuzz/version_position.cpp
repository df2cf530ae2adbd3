// Feeds the version helpers (versions come from the update server's list)
// and the journal position (commit times come from the service). The input
// is two texts separated by the first line feed. Comparing versions must be
// antisymmetric; the position after a decimal commit time is decimal and not
// the same text.

#include "foundation/text/TextHelpers.h"
#include "sync/rules/JournalPosition.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <cstdlib>
#include <optional>

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

std::optional<int> Compare(const QString& a, const QString& b)
{
    try {
        return CompareVersion(a, b);
    } catch (const VersionFormatError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = FuzzProcess::Text(data, size);
    const qsizetype split = text.indexOf(u'\n');
    const QString a = split < 0 ? text : text.left(split);
    const QString b = split < 0 ? QString() : text.mid(split + 1);

    const std::optional<int> forward = Compare(a, b);
    const std::optional<int> backward = Compare(b, a);
    Check(forward.has_value() == backward.has_value());
    if (forward)
        Check(*forward == -*backward);
    if (const std::optional<int> same = Compare(a, a))
        Check(*same == 0);

    for (int n = -1; n <= 5; ++n)
        VersionPrefix(a, n);
    SplitString(a, b);

    if (JournalPosition::IsDecimal(a)) {
        const QString after = JournalPosition::After(a);
        Check(JournalPosition::IsDecimal(after) && after != a);
    } else {
        Check(JournalPosition::After(a).isEmpty());
    }
    return 0;
}
