// Feeds the push channel's handling of a reply: LOGIN, CHANNEL, DATA (a new
// quota among them) and ERR elements of the JSON array the channel server
// answers with. The channel is never started: the handler is called as the
// channel's loop calls it.

#include "client/PeltaAPEThread.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <memory>

namespace {

PeltaAPEThread& Channel()
{
    static const std::unique_ptr<PeltaAPEThread> channel = [] {
        PeltaAPETiming timing;
        timing.errorWait = std::chrono::milliseconds(0);
        auto made = std::make_unique<PeltaAPEThread>(PeltaAPEThread::Clock(), timing);
        made->SetUserSn(FuzzProcess::UserSn);
        made->SetName(PeltaAPEThread::MakeName(FuzzProcess::UserSn, 1700000000));
        made->SetChannels(PeltaAPEThread::ChannelName(FuzzProcess::UserSn));
        return made;
    }();
    return *channel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PeltaAPEThread& channel = Channel();
    // As after any exchange: the next command is built from what the reply set.
    channel.HandleResponse(FuzzProcess::Text(data, size));
    channel.BuildCommand(channel.State());
    return 0;
}
