// Feeds the quota query's reply (the signed API's getQuota): the input is
// the answer of a loopback server that stands in for the signed API, read
// through the client's own HTTP path.

#include "client/PeltaAPI.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "tests/fuzz/support/FuzzProcess.h"
#include "tests/fuzz/support/FuzzReplyServer.h"

#include <memory>

namespace {

PeltaAPI& Api()
{
    static PeltaSyncAgentSetting settings;
    static const std::unique_ptr<PeltaAPI> api = std::make_unique<PeltaAPI>(&FuzzProcess::Reg(), &settings);
    return *api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzReplyServer::Shared().SetReplies({FuzzProcess::Bytes(data, size)});
    QString message;
    Api().RefreshQuota(QStringLiteral("member-token"), message);
    return 0;
}
