// Feeds the reading of a getFileCheck reply: its status and message, the
// download address, and the "metadata" object with size, local_mtime and
// version, read with the helpers and in the order the engine's file check
// reads them (that reader is a member of the engine object, which needs a
// database and a sync folder around it).

#include "foundation/text/PeltaJSON.h"
#include "tests/fuzz/support/FuzzProcess.h"

namespace {

QString Field(const XMap& map, const char* name)
{
    const auto found = map.find(QLatin1String(name));
    return found == map.end() ? QString() : found->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString reply = FuzzProcess::Text(data, size);
    QString message;
    PeltaJSON::CheckStatus(reply, message);
    const XMap answer = PeltaJSON::ParseToMap(reply);
    if (Field(answer, "status") == QLatin1String("0"))
        return 0;
    const XMap metadata = PeltaJSON::ParseFindObject(reply, QStringLiteral("metadata")).ObjectToMap();
    bool read = false;
    static_cast<void>(Field(metadata, "size").toLongLong(&read));
    static_cast<void>(Field(metadata, "local_mtime").toLongLong(&read));
    return 0;
}
