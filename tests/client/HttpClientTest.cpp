// The HTTP client itself: which requests share a connection, and the proxy
// rule.

#include "client/HttpClient.h"
#include "tests/client/ScriptedHttpServer.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// One client and one server are used, with the steps run in order. newConnections counts per call,
// while accepted is the server's running total. In-memory form or text-multipart POSTs not marked
// repeatable open a fresh connection each time. GETs, the repeatable POST, the streamed PUT and
// the streamed multipart reuse a kept one.
TEST(HttpClientTest, OnlyABodyHeldInMemoryAndNotRepeatableKeepsOffKeptConnections)
{
    ScriptedHttpServer server;
    server.SetDefault({200, "ok"});
    HttpClient client;
    const QString url = QString::fromLatin1(server.BaseUrl()) + QStringLiteral("/x");
    const auto streamedPut = [&] {
        HttpRequest request;
        request.method = HttpRequest::Method::Put;
        request.url = url;
        // std::exchange returns the old flag, so the first read yields the single byte 'b' and
        // every later read yields 0, matching bodySize 1.
        request.bodySource = [sent = false](char* buffer, std::size_t) mutable {
            if (std::exchange(sent, true))
                return std::size_t(0);
            buffer[0] = 'b';
            return std::size_t(1);
        };
        request.bodySize = 1;
        return client.Perform(request);
    };
    const auto repeatablePost = [&] {
        HttpRequest request;
        request.method = HttpRequest::Method::Post;
        request.url = url;
        request.body = "a=3";
        request.repeatable = true;
        return client.Perform(request);
    };
    const auto multipart = [&](bool streamed) {
        HttpRequest request;
        request.method = HttpRequest::Method::Post;
        request.url = url;
        HttpFormPart part;
        part.name = "f";
        if (streamed) {
            // A part of size 0 whose source ends at once is still a streamed part.
            part.size = 0;
            part.source = [](char*, std::size_t) { return std::size_t(0); };
        } else {
            part.data = "text";
        }
        request.parts.append(part);
        return client.Perform(request);
    };
    const struct {
        const char* name;
        std::function<HttpResponse()> call;
        long newConnections;
        // A step that reuses a connection leaves this count unchanged.
        int accepted;  // by the server so far
    } steps[] = {
        {"GET", [&] { return client.Get(url); }, 1, 1},
        {"GET again", [&] { return client.Get(url); }, 0, 1},
        {"form POST", [&] { return client.PostForm(url, "a=1"); }, 1, 2},
        {"form POST again", [&] { return client.PostForm(url, "a=2"); }, 1, 3},
        {"multipart POST of text", [&] { return multipart(false); }, 1, 4},
        {"repeatable form POST", repeatablePost, 0, 4},
        {"streamed PUT", streamedPut, 0, 4},
        {"multipart POST with a streamed part", [&] { return multipart(true); }, 0, 4},
        {"GET after them", [&] { return client.Get(url); }, 0, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const HttpResponse response = step.call();
        ASSERT_TRUE(response.Ok()) << response.error.toStdString();
        EXPECT_EQ(response.body, QByteArray("ok"));
        EXPECT_EQ(response.newConnections, step.newConnections);
        EXPECT_EQ(server.AcceptedConnections(), step.accepted);
    }
}

TEST(HttpClientTest, IgnoresProxiesNamedInTheEnvironment)
{
    ScriptedHttpServer server;
    server.SetDefault({200, "direct"});
    ScopedEnvironment env;
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        env.Set(name, "http://127.0.0.1:9");
    HttpClient client;
    const HttpResponse response = client.Get(QString::fromLatin1(server.BaseUrl()) + QStringLiteral("/x"));
    ASSERT_TRUE(response.Ok()) << response.error.toStdString();
    EXPECT_EQ(response.body, QByteArray("direct"));
}

// Host case and an explicit default port do not matter. http may move to https, even on another
// port, but https may not drop to http. Another host, a longer host name, another port, ftp or an
// empty host are refused.
TEST(HttpClientTest, FollowsRedirectsOnlyWithinTheSameSchemeAndHost)
{
    const struct {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"http://up.example/a?k=1", "http://up.example/b", true},
        {"http://up.example:8080/a", "http://UP.example:8080/b", true},
        {"https://api.example/a", "https://api.example:443/b", true},
        {"http://up.example/a", "https://up.example/b", true},
        {"http://up.example/a", "https://up.example:8443/b", true},
        {"https://api.example/a", "http://api.example/b", false},
        {"http://up.example/a", "http://other.example/b", false},
        {"https://api.example/a", "https://api.example.evil/b", false},
        {"http://up.example:8080/a", "http://up.example:8081/b", false},
        {"http://up.example/a", "ftp://up.example/b", false},
        {"http://up.example/a", "http:///b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(HttpClient::RedirectAllowed(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))),
                  c.allowed);
    }
}

// A body exactly at bodyLimit is kept whole. Past it, the call stops with OverLimit, an empty
// body, and an error naming the request.
TEST(HttpClientTest, ABodyPastItsLimitFailsAndIsNotKept)
{
    ScriptedHttpServer server;
    const QString url = QString::fromLatin1(server.BaseUrl()) + QStringLiteral("/x");
    HttpClient client;
    HttpRequest request;
    request.url = url;
    request.name = QStringLiteral("listing");
    request.bodyLimit = 100000;

    server.Push({200, QByteArray(100000, 'a')});
    HttpResponse response = client.Perform(request);
    ASSERT_TRUE(response.Ok()) << response.error.toStdString();
    EXPECT_EQ(response.body.size(), 100000);

    ScriptedHttpServer::Reply endless{200, "{"};
    endless.chunkedFiller = 4 * 1024 * 1024;  // far past the limit, and more would come
    server.Push(endless);
    response = client.Perform(request);
    EXPECT_FALSE(response.Ok());
    EXPECT_EQ(response.stop, HttpResponse::Stop::OverLimit);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_TRUE(response.error.contains(QLatin1String("listing refused: the reply passed its ceiling of 100000 bytes")))
        << response.error.toStdString();

    // Unnamed, the call is its path, which may hold escapes of its own.
    request.name.clear();
    // %2520 is decoded once, so the message shows the path as /a%20b.
    request.url = QString::fromLatin1(server.BaseUrl()) + QStringLiteral("/a%2520b");
    server.Push(endless);
    response = client.Perform(request);
    EXPECT_TRUE(response.error.contains(QLatin1String("/a%20b refused: the reply passed its ceiling of 100000 bytes")))
        << response.error.toStdString();
}

TEST(HttpClientTest, SpeaksOnlyHttpAndHttps)
{
    HttpClient client;
    const HttpResponse response = client.Get(QStringLiteral("file:///etc/hostname"));
    EXPECT_FALSE(response.Ok());
    EXPECT_TRUE(response.body.isEmpty());
}

}  // namespace
