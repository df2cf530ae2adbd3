#include "tests/client/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Reads until the buffer holds `needed` bytes; false when the peer is gone.
bool ReadUntil(int socket, QByteArray& buffer, qsizetype needed)
{
    char chunk[4096];
    while (buffer.size() < needed) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<qsizetype>(got));
    }
    return true;
}

// Reads until the buffer holds the blank line that ends the head, and leaves headEnd at the index
// of its first CR. Bytes received past that point, such as the body or a pipelined next request,
// stay in the buffer.
bool ReadHead(int socket, QByteArray& buffer, qsizetype& headEnd)
{
    char chunk[4096];
    while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<qsizetype>(got));
    }
    return true;
}

// Loops because send may accept fewer bytes than asked. MSG_NOSIGNAL makes a write to a closed
// peer return an error instead of raising SIGPIPE.
bool SendAll(int socket, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray Chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname reads
    // it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any of these steps fails, port_ stays 0 and no accept thread starts, so nothing is
    // served.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The accept thread is joined first, so no worker or socket can be added while the lists below
    // are walked.
    stopping_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    {
        // Shutting down each socket makes a worker blocked in recv get 0 and return, so the joins
        // below can finish. Descriptors are closed only after the joins, so none is reused while a
        // worker still holds it.
        std::lock_guard lock(mutex_);
        for (const int socket : sockets_)
            ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& worker : workers_)
        worker.join();
    for (const int socket : sockets_)
        ::close(socket);
    ::close(listener_);
}

QByteArray ScriptedHttpServer::BaseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port_);
}

void ScriptedHttpServer::Push(Reply reply)
{
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void ScriptedHttpServer::SetDefault(Reply reply)
{
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

ScriptedHttpServer::Reply ScriptedHttpServer::NextReply()
{
    std::lock_guard lock(mutex_);
    // An empty script yields a copy of the default reply, and keeps yielding it for every later
    // request.
    if (script_.empty())
        return default_;
    Reply reply = std::move(script_.front());
    script_.pop_front();
    return reply;
}

void ScriptedHttpServer::AcceptLoop()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 20 ms poll timeout bounds how long the loop takes to notice stopping_.
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0)
            continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
        // The worker is registered under the same lock as its socket, so the destructor sees every
        // worker that was started.
        workers_.emplace_back([this, socket] { Serve(socket); });
    }
}

void ScriptedHttpServer::Serve(int socket)
{
    QByteArray buffer;
    // One buffer is kept across requests on the connection, so bytes that arrived after a request
    // are parsed next.
    for (;;) {
        qsizetype headEnd = -1;
        if (!ReadHead(socket, buffer, headEnd))
            return;
        Request request;
        // The head is split on LF; trimmed() then strips each CR of the CRLF line endings.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        request.requestLine = lines.value(0).trimmed();
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            request.headers.append(line);
            // The header name is matched case-insensitively; 15 is the length of
            // "content-length:".
            if (line.toLower().startsWith("content-length:"))
                contentLength = line.mid(15).trimmed().toLongLong();
        }
        // For example, with the head ending at index 40 and a Content-Length of 5, total is 49.
        // Those 49 bytes are removed once the body has been copied out.
        const qsizetype total = headEnd + 4 + contentLength;
        if (!ReadUntil(socket, buffer, total))
            return;
        request.body = buffer.mid(headEnd + 4, contentLength);
        buffer.remove(0, total);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Reply reply = NextReply();
        // A drop reply is still taken and the request is still recorded, but the connection is
        // shut without writing anything.
        if (reply.drop) {
            ::shutdown(socket, SHUT_RDWR);
            return;
        }
        // An HTTP/1.0 request keeps its connection only when it asks to.
        const bool close = request.requestLine.endsWith("HTTP/1.0") &&
                           !request.headers.contains(QByteArray("Connection: Keep-Alive"));
        Answer(socket, reply, close);
        // Chunked-filler and trickled replies end their connection after answering, as does a
        // closing HTTP/1.0 request.
        if (close || reply.chunkedFiller > 0 || reply.trickleMs > 0) {
            ::shutdown(socket, SHUT_RDWR);
            return;
        }
    }
}

void ScriptedHttpServer::Answer(int socket, const Reply& reply, bool close)
{
    // The status line always says HTTP/1.1 with the reason "Scripted", and the scripted header
    // lines follow verbatim.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\nContent-Type: text/plain\r\n";
    for (const QByteArray& line : reply.headers)
        head += line + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    if (reply.chunkedFiller > 0) {
        // The body, if any, goes out as the first chunk. Filler then follows in chunks of at most
        // 64 KiB until chunkedFiller bytes are sent, ending early if the server stops or the peer
        // goes. For example, 100000 gives chunks of 65536 and 34464.
        if (!SendAll(socket, head + "Transfer-Encoding: chunked\r\n\r\n") ||
            (!reply.body.isEmpty() && !SendAll(socket, Chunk(reply.body))))
            return;
        const QByteArray filler(64 * 1024, 'x');
        for (qint64 left = reply.chunkedFiller; left > 0 && !stopping_; left -= filler.size()) {
            if (!SendAll(socket, Chunk(filler.left(static_cast<qsizetype>(std::min<qint64>(left, filler.size()))))))
                return;
        }
        // The zero-length chunk ends the body; it is also sent when stopping_ ended the loop
        // early.
        SendAll(socket, "0\r\n\r\n");
        return;
    }
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    if (reply.trickleMs <= 0) {
        SendAll(socket, head + reply.body);
        return;
    }
    if (!SendAll(socket, head))
        return;
    // Each byte waits trickleMs before it is sent, so a 10-byte body at 100 ms takes about one
    // second.
    for (qsizetype i = 0; i < reply.body.size() && !stopping_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickleMs));
        if (!SendAll(socket, reply.body.mid(i, 1)))
            return;
    }
}
