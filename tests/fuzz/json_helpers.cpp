// Feeds the JSON helpers every service reply passes through: flattening,
// the status convention, copying a reply into the settings, and finding
// sub-objects and sub-arrays. A flat map written out and read back must give
// the same map.

#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/PeltaJSON.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <cstdlib>

namespace {

void Walk(const JsonValue& object, const XMap& flat)
{
    PeltaJSON::FindObject(object, QString()).ObjectToMap();
    for (const auto& entry : flat) {
        PeltaJSON::FindObject(object, entry.first).ObjectToMap();
        const std::optional<JsonValue> array = PeltaJSON::FindArray(object, entry.first);
        if (!array)
            continue;
        for (const JsonValue& element : *array) {
            PeltaJSON::ValueToString(element);
            PeltaJSON::ObjectToMap(element);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = FuzzProcess::Text(data, size);
    const XMap flat = PeltaJSON::ParseToMap(text);
    QString message;
    PeltaJSON::CheckStatus(text, message);
    PeltaSyncAgentSetting settings;
    PeltaJSON::JsonToSetting(text, settings);

    const JsonValue firstObject = PeltaJSON::ParseFindObject(text, QString());
    Walk(firstObject, firstObject.ObjectToMap());
    Walk(JsonValue::Parse(text), flat);
    PeltaJSON::ParseFindArray(text, QStringLiteral("msg"));

    if (PeltaJSON::ParseToMap(PeltaJSON::MapToJson(flat)) != flat)
        std::abort();
    return 0;
}
