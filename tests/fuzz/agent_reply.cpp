// Feeds the agent interface's replies through the client's own HTTP path:
// the rest of the input is the answer of a loopback server that stands in
// for the service. The first byte chooses the caller: an even one ("0") the
// classification every call makes (status, message, a server warning ahead
// of the JSON, a reply of "a=b" pairs), an odd one ("1") the agent check,
// which reads getAgentInfo's reply into settings and, for an agent the
// service does not know, registers it (setAgentInfo, answered with the same
// input).

#include "client/PeltaAPI.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "shell/control/AgentService.h"
#include "tests/fuzz/support/FuzzProcess.h"
#include "tests/fuzz/support/FuzzReplyServer.h"

#include <memory>

namespace {

PeltaAPI& Api()
{
    static const std::unique_ptr<PeltaAPI> api = std::make_unique<PeltaAPI>(&FuzzProcess::Reg(), nullptr);
    return *api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray reply = FuzzProcess::Bytes(data + 1, size - 1);
    FuzzReplyServer& server = FuzzReplyServer::Shared();
    server.SetReplies({reply, reply});
    // Each input starts from a bound agent's settings: a reply copied into
    // them must not change what the next input is read with.
    PeltaSyncAgentSetting settings;
    FuzzProcess::FillSettings(settings);
    Api().SetAgentSetting(&settings);
    NetFailCount = 0;
    if (data[0] % 2 == 0) {
        QString out;
        Api().CallAgentAPI(server.Url(QStringLiteral("/service/agent")), QStringLiteral("access_key=k&a=b"), true, out,
                           PeltaAPI::CallEffect::OnlyReads);
    } else {
        AgentService(Api(), FuzzProcess::Reg(), settings).CheckAgent();
    }
    Api().SetAgentSetting(nullptr);
    return 0;
}
