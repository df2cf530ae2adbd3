// Feeds the path guard every path passes before it touches the disk: as a
// relative path, as one name (from the engine and from the disk), as a
// service path, plain and as the Base64url text the service sends. Whatever
// the guard accepts must, joined onto the sync folder, stay inside it.

#include "foundation/crypto/Crypto.h"
#include "sync/rules/PathGuard.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <QDir>

#include <cstdlib>

namespace {

const QString Folder = QStringLiteral("/home/member/tessaron");

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

// An accepted relative path joined onto the folder, "." and ".." resolved.
void CheckStaysInside(const QString& relative)
{
    QString local = relative;
    local.replace(u'\\', u'/');
    const QString full = QDir::cleanPath(Folder + local);
    Check(PathGuard::IsInside(Folder, full));
}

void CheckServicePath(const QString& servicePath)
{
    QString reason;
    const QString relative = PathGuard::FromServicePath(servicePath, reason);
    if (!reason.isEmpty())
        return;
    Check(PathGuard::CheckRelative(relative).isEmpty());
    CheckStaysInside(relative);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = FuzzProcess::Text(data, size);
    if (PathGuard::CheckRelative(text).isEmpty())
        CheckStaysInside(text);
    if (PathGuard::CheckName(text).isEmpty())
        CheckStaysInside(QStringLiteral("\\") + text);
    if (PathGuard::CheckDiskName(FuzzProcess::Bytes(data, size)).isEmpty())
        CheckStaysInside(QStringLiteral("\\") + QString::fromUtf8(FuzzProcess::Bytes(data, size)));
    CheckServicePath(text);
    if (const std::optional<QString> decoded = Base64UrlDecodeText(text))
        CheckServicePath(*decoded);
    PathGuard::IsInside(Folder, text);
    PathGuard::IsInside(text, Folder + QStringLiteral("/a"));
    return 0;
}
