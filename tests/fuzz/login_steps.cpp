// Feeds the member login's replies through the client's own HTTP path: a
// loopback server stands in for the account server, the signed API and the
// service. The first byte chooses the step whose reply is the rest of the
// input ("0" the token, "1" the client authentication, "2" the grant, "3" the
// access request, "4" the development login); the steps before it get valid
// replies, those after it none.

#include "client/XApLogin.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "tests/fuzz/support/FuzzProcess.h"
#include "tests/fuzz/support/FuzzReplyServer.h"

#include <array>
#include <deque>

namespace {

// The valid replies of the steps in the order they are sent.
const std::array<QByteArray, 3> FirstSteps = {
    R"({"result":"1","authtoken":"a1b2c3d4e5f6"})",
    R"({"result":"1","otpw":"f6e5d4c3b2a1"})",
    R"({"result":"1","access_token":"0a9b8c7d6e5f","uid":10001})",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int step = static_cast<std::uint8_t>(data[0] - '0') % (XApLogin::StepDevLogin + 1);
    std::deque<QByteArray> replies;
    for (int before = 0; before < std::min(step, static_cast<int>(XApLogin::StepAccess)); ++before)
        replies.push_back(FirstSteps[static_cast<std::size_t>(before)]);
    replies.push_back(FuzzProcess::Bytes(data + 1, size - 1));
    FuzzReplyServer& server = FuzzReplyServer::Shared();
    server.SetReplies(std::move(replies));
    ServerProfile = step == XApLogin::StepDevLogin ? QStringLiteral("DEV") : QStringLiteral("RELEASE");

    PeltaSyncAgentSetting settings;
    XApLogin login;
    login.SetAccountUrls(server.Url(QStringLiteral("/member")), server.Url(QStringLiteral("/auth")));
    login.SetStore(&settings);
    login.SetFacade(&FuzzProcess::Reg());
    login.SetCredentials(QStringLiteral("demo"), QStringLiteral("secret"));
    login.Login();
    return 0;
}
