/*
 * Serves queued reply bodies over a loopback listener. The constructor registers one handler for
 * GET, POST and PUT on every path, then starts the listener and waits for it. Each request pops
 * the front of the queue under the mutex. Shared builds the single instance on first use, then
 * points ServiceUrl and SignedApiUrl at it exactly once.
 */
#include "tests/fuzz/support/FuzzReplyServer.h"

#include "foundation/ProcessState.h"

#include "fakeservice/HttpListener.h"

#include <httplib.h>

#include <chrono>
#include <utility>

namespace {

constexpr std::chrono::seconds IoTimeout{5};
constexpr std::size_t Threads = 4;

}  // namespace

FuzzReplyServer::FuzzReplyServer()
{
    // All methods and paths share this handler, so replies go out in the order the handler runs,
    // whatever each request asks for.
    const auto answer = [this](const httplib::Request&, httplib::Response& response) {
        const QByteArray body = NextReply();
        response.set_content(body.constData(), static_cast<std::size_t>(body.size()), "text/plain");
    };
    listener_ = std::make_unique<HttpListener>(0, IoTimeout, Threads, [answer](httplib::Server& server) {
        server.Get(".*", answer);
        server.Post(".*", answer);
        server.Put(".*", answer);
    });
    listener_->Start();
    listener_->WaitStarted();
}

FuzzReplyServer::~FuzzReplyServer() = default;

FuzzReplyServer& FuzzReplyServer::Shared()
{
    static FuzzReplyServer server;
    // A function-local static set from a lambda runs once, after server exists, even with racing
    // callers, so the two addresses are assigned a single time.
    static const bool pointed = [] {
        ServiceUrl = server.Url(QStringLiteral("/service"));
        SignedApiUrl = server.Url(QStringLiteral("/api.php"));
        return true;
    }();
    static_cast<void>(pointed);
    return server;
}

QString FuzzReplyServer::Url(const QString& path) const
{
    return QString::fromStdString(listener_->BaseUrl()) + path;
}

void FuzzReplyServer::SetReplies(std::deque<QByteArray> replies)
{
    // The lock is needed because the handler runs on the listener's threads while the target
    // refills the queue from its own thread.
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
}

QByteArray FuzzReplyServer::NextReply()
{
    std::lock_guard lock(mutex_);
    // Once the queue is used up, the answer is an empty 200 body rather than an error.
    if (replies_.empty())
        return QByteArray();
    QByteArray reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
}
