#pragma once

// A loopback HTTP server for the fuzz targets of the service client: every
// request, whatever its method and path, takes the next of the replies set
// by SetReplies (200 with that body), and once they are used up an empty
// body. The client under test thus reads the fuzzer's input through its
// real HTTP path, as it would read the service's answer.

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>

class HttpListener;

class FuzzReplyServer {
public:
    FuzzReplyServer();
    ~FuzzReplyServer();
    FuzzReplyServer(const FuzzReplyServer&) = delete;
    FuzzReplyServer& operator=(const FuzzReplyServer&) = delete;

    // The target's one server, made at its first use, with the agent
    // interface's and the signed API's addresses pointed at it, so that
    // nothing the client under test sends leaves the machine.
    static FuzzReplyServer& Shared();

    // "http://127.0.0.1:<port>" followed by path.
    QString Url(const QString& path = QString()) const;

    // The answers of the next requests, in order; replaces what is left.
    void SetReplies(std::deque<QByteArray> replies);

private:
    QByteArray NextReply();

    std::mutex mutex_;
    std::deque<QByteArray> replies_;
    std::unique_ptr<HttpListener> listener_;
};
