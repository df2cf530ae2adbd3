// The service client against a host it cannot vouch for: replies without
// end, replies that trickle, redirects elsewhere and downloads longer than
// their file. Every call fails at its limit with a log line naming the call
// and the limit, keeps nothing of what passed it, and leaves no file behind.

#include "tests/client/ScriptedHttpServer.h"
#include "tests/client/ServiceFixture.h"

#include "client/CallLimits.h"
#include "client/PeltaAPEThread.h"
#include "client/XApLogin.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Each test aims the client at a scripted server that answers with whatever reply the test pushes
// or sets as default, so the client meets exactly the crafted answer.
class HostileReplyTest : public ServiceFixture {
protected:
    // The base fixture runs first. The scripted server must then have a port, its base URL becomes
    // ServiceUrl, and a "cache" folder is made for the download tests to check for leftovers.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        ASSERT_GT(hostile_.Port(), 0);
        ServiceUrl = QString::fromLatin1(hostile_.BaseUrl());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("cache")));
    }

    // The shared RequestObject's transfer state is reset before the base fixture's teardown runs.
    void TearDown() override
    {
        RequestObject.ResetTransfer();
        ServiceFixture::TearDown();
    }

    // Opens a JSON object with an unclosed "pad" string and has the server follow it with `bytes`
    // of chunked filler, so the body only grows. The status defaults to 200; a ranged case passes
    // 206.
    static ScriptedHttpServer::Reply Endless(qint64 bytes, int status = 200)
    {
        ScriptedHttpServer::Reply reply{status, "{\"status\":\"1\",\"pad\":\""};
        reply.chunkedFiller = bytes;
        return reply;
    }

    // A short JSON status padded with spaces to `bytes` and sent at one byte every `everyMs`. For
    // example, 1000 bytes at 20 ms each take 20 s to arrive.
    static ScriptedHttpServer::Reply Trickle(int bytes, int everyMs)
    {
        ScriptedHttpServer::Reply reply{200, QByteArray("{\"status\":\"1\"}").leftJustified(bytes, ' ')};
        reply.trickleMs = everyMs;
        return reply;
    }

    QString CacheFolder() const { return dir_.filePath(QStringLiteral("cache")); }

    // Lists hidden entries too, leaving out . and .., so any partial or temporary file a failed
    // download leaves behind shows up.
    QStringList CacheEntries() const
    {
        return QDir(CacheFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    ScriptedHttpServer hostile_;
};

// Each agent call kind must read a reply exactly at its own ceiling and fail, as a network
// failure, on one past it.
TEST_F(HostileReplyTest, EveryAgentCallFailsPastTheCeilingOfItsKind)
{
    const struct {
        const char* method;
        const char* name;
        qint64 ceiling;
    } cases[] = {
        {"APIgetSyncJournal", "getSyncJournal", CallLimits::JournalReply},
        {"APIgetMetadata", "getMetadata", CallLimits::ListingReply},
        {"APIgetAgentInfo", "getAgentInfo", CallLimits::SmallReply},
        {"APIgetFileCheck", "getFileCheck", CallLimits::SmallReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // NetFailCount is reset for each case, so the later check counts only the oversized call's
        // failure.
        NetFailCount = 0;
        QString out;
        // A reply just at the ceiling is read.
        QByteArray full = "{\"status\":\"1\",\"pad\":\"";
        // The filler is the ceiling less the 21-byte prefix and the 2 closing bytes. With a
        // ceiling of 1000, 977 'p' bytes make full exactly 1000 bytes long.
        full += QByteArray(c.ceiling - full.size() - 2, 'p') + "\"}";
        hostile_.Push({200, full});
        EXPECT_TRUE(api_->CallAgentAPI(MethodUrl(c.method), QStringLiteral("access_key=k"), false, out));
        EXPECT_EQ(out.size(), c.ceiling);

        // Two MiB past it, with more to come, is a network failure.
        hostile_.Push(Endless(c.ceiling + 2 * CallLimits::MiB));
        // Drains what the successful call logged, so the log read afterwards holds only the
        // failing call's lines.
        TakeLog();
        EXPECT_FALSE(api_->CallAgentAPI(MethodUrl(c.method), QStringLiteral("access_key=k"), false, out));
        // Nothing of the oversized reply is handed back.
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(NetFailCount, 1);
        const QString log = TakeLog();
        EXPECT_TRUE(log.contains(QStringLiteral("%1 refused: the reply passed its ceiling of %2 bytes")
                                     .arg(QLatin1String(c.name))
                                     .arg(c.ceiling)))
            << log.toStdString();
    }
}

// The pace is shortened so each limit trips well inside the 4000 ms the test allows.
TEST_F(HostileReplyTest, ATrickleOrAnEndlessAnswerEndsTheCallAtItsLimit)
{
    CallLimits::Pace pace;
    pace.callLowSpeedWindow = 500ms;
    pace.smallCallTotal = 1500ms;
    const struct {
        const char* what;
        const char* method;
        std::int64_t lowSpeedBytes;
        int everyMs;
        const char* logged;
    } cases[] = {
        // One byte every 50 ms: 10 bytes a window, far below the pace.
        {"a trickle", "APIgetSyncJournal", 1024, 50, "getSyncJournal refused: fewer than 1024 bytes moved within 500 ms"},
        // Fast enough for the pace, but a small call may not take so long.
        {"a slow small answer", "APIgetAgentInfo", 1, 20, "getAgentInfo refused: still running after its limit of 1500 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the trickle case 1024 bytes are needed per 500 ms window but only 10 arrive. In the
        // second case the need is 1 byte while 25 arrive per window, so only the 1500 ms total can
        // end the call.
        pace.lowSpeedBytes = c.lowSpeedBytes;
        api_->SetPace(pace);
        hostile_.Push(Trickle(1000, c.everyMs));  // 20 s or more to the end
        TakeLog();
        QElapsedTimer timer;
        timer.start();
        QString out;
        EXPECT_FALSE(api_->CallAgentAPI(MethodUrl(c.method), QStringLiteral("access_key=k"), false, out));
        // This is far below the 20 s the trickle would take to finish.
        EXPECT_LT(timer.elapsed(), 4000);
        const QString log = TakeLog();
        EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.toStdString();
    }
}

// Only the transfer window is shortened; the log shows the low-speed check running with a
// 1024-byte threshold.
TEST_F(HostileReplyTest, ADownloadThatCrawlsFailsAndLeavesNoFile)
{
    CallLimits::Pace pace;
    pace.transferLowSpeedWindow = 500ms;
    api_->SetPace(pace);
    hostile_.SetDefault(Trickle(1000, 50));  // a byte every 50 ms never trips the read time-out
    const QString target = CacheFolder() + QStringLiteral("/c.txt");
    TakeLog();
    QElapsedTimer timer;
    timer.start();
    // The expected size of 1000 equals the trickled body's length, so only the pace can make this
    // call fail.
    EXPECT_FALSE(api_->GetFile(QString::fromLatin1(hostile_.BaseUrl()) + QStringLiteral("/file/c.txt"), target, 1000));
    EXPECT_LT(timer.elapsed(), 4000);
    // The failed download must leave no partial file in the cache.
    EXPECT_TRUE(CacheEntries().isEmpty()) << CacheEntries().join(u' ').toStdString();
    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QLatin1String("GetFile refused: fewer than 1024 bytes moved within 500 ms"))) << log.toStdString();
}

// A 307 redirect to another port or to another host name is refused without touching the other
// server. A relative Location on the same host is followed.
TEST_F(HostileReplyTest, RedirectsToAnotherHostOrPortAreRefused)
{
    ScriptedHttpServer elsewhere;
    elsewhere.SetDefault({200, "{\"status\":\"1\"}"});
    const QByteArray port = QByteArray::number(hostile_.Port());
    const struct {
        const char* what;
        QByteArray location;
        bool followed;
    } cases[] = {
        {"another port", elsewhere.BaseUrl() + "/v1/collect", false},
        {"another host name", "http://localhost:" + port + "/v1/collect", false},
        {"the same host", "/v1/getAgentInfo?moved=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttpServer::Reply redirect{307, {}};
        redirect.headers = {"Location: " + c.location};
        hostile_.Push(redirect);
        // Only the followed case needs a second reply queued, for the redirected request.
        if (c.followed)
            hostile_.Push({200, "{\"status\":\"1\"}"});
        // The request count is taken first, so the difference shows one request when the redirect
        // is refused and two when it is followed.
        const std::size_t before = hostile_.Requests().size();
        TakeLog();
        QString out;
        EXPECT_EQ(api_->CallAgentAPI(MethodUrl("APIgetAgentInfo"), QStringLiteral("access_key=secretkey1"), false, out),
                  c.followed);
        // The other server receives nothing in any case.
        EXPECT_TRUE(elsewhere.Requests().empty());
        const QString log = TakeLog();
        EXPECT_EQ(log.contains(QLatin1String("getAgentInfo refused: a redirect from")), !c.followed)
            << log.toStdString();
        EXPECT_EQ(hostile_.Requests().size() - before, c.followed ? 2u : 1u);
    }
}

// Each case sends more than the 14 bytes expected: an endless body, a declared 2000 bytes, or a
// 206 whose range claims the full 14. Plain cases use GetFile and ranged cases use HTTPGetFile2.
TEST_F(HostileReplyTest, ADownloadLongerThanItsFileLeavesNothingInTheCache)
{
    const QString url = QString::fromLatin1(hostile_.BaseUrl()) + QStringLiteral("/file/a.txt");
    const qint64 expected = 14;
    ScriptedHttpServer::Reply whole = Endless(4 * CallLimits::MiB);
    ScriptedHttpServer::Reply ranged = Endless(4 * CallLimits::MiB, 206);
    // The Content-Range matches the expected 14 bytes, so only the body's real length can reveal
    // the excess.
    ranged.headers = {"Content-Range: bytes 0-13/14"};
    ScriptedHttpServer::Reply declared{200, QByteArray(2000, 'd')};
    const struct {
        const char* what;
        ScriptedHttpServer::Reply reply;
        bool plain;
    } cases[] = {
        {"plain GET, endless", whole, true},
        {"plain GET, longer Content-Length", declared, true},
        {"ranged, the Range ignored", whole, false},
        {"ranged, a 206 without end", ranged, false},
        {"ranged, longer Content-Length", declared, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hostile_.SetDefault(c.reply);
        const QString target = CacheFolder() + QStringLiteral("/a.txt");
        TakeLog();
        const bool fetched = c.plain ? api_->GetFile(url, target, expected)
                                     : api_->HTTPGetFile2(url, target, QStringLiteral("\\a.txt"), expected);
        EXPECT_FALSE(fetched);
        EXPECT_TRUE(CacheEntries().isEmpty()) << CacheEntries().join(u' ').toStdString();
        const QString log = TakeLog();
        // The log line names the target path.
        EXPECT_TRUE(log.contains(QStringLiteral(" refused: the answer for %1 is longer than the expected 14 bytes")
                                     .arg(target)))
            << log.toStdString();
    }
}

// With no expected size, GetFile is bounded by PlainDownloadWithoutSize; the filler runs 1 MiB
// past it.
TEST_F(HostileReplyTest, APlainGetWithoutASizeStopsAtItsCeiling)
{
    const QString url = QString::fromLatin1(hostile_.BaseUrl()) + QStringLiteral("/file/b.bin");
    hostile_.SetDefault(Endless(CallLimits::PlainDownloadWithoutSize + CallLimits::MiB));
    const QString target = CacheFolder() + QStringLiteral("/b.bin");
    EXPECT_FALSE(api_->GetFile(url, target));
    EXPECT_TRUE(CacheEntries().isEmpty()) << CacheEntries().join(u' ').toStdString();
}

TEST_F(HostileReplyTest, ALoginReplyPastItsCeilingFailsTheLogin)
{
    hostile_.SetDefault(Endless(CallLimits::LoginReply + CallLimits::MiB));
    XApLogin login;
    login.SetStore(&setting_);
    login.SetFacade(reg_.get());
    login.SetCredentials(QStringLiteral("demo"), QStringLiteral("password"));
    // Both account URLs point at the scripted server, so every login call gets the endless reply.
    login.SetAccountUrls(ServiceUrl + QStringLiteral("/member"), ServiceUrl + QStringLiteral("/auth"));
    EXPECT_FALSE(login.Login());
    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("refused: the reply passed its ceiling of %1 bytes").arg(CallLimits::LoginReply)))
        << log.toStdString();
}

// One case overruns PushReply. The other trickles below the 400 ms read time-out until the
// exchange's total limit, logged as 800 ms, ends it.
TEST_F(HostileReplyTest, APushReplyPastItsCeilingOrWithoutEndFailsTheExchange)
{
    PeltaAPETiming timing;
    timing.readTimeout = 400ms;
    timing.failurePeriod = 1s;
    timing.minGap = 20ms;
    const struct {
        const char* what;
        ScriptedHttpServer::Reply reply;
        QString logged;
    } cases[] = {
        {"a reply without end", Endless(CallLimits::PushReply + CallLimits::MiB),
         QStringLiteral("refused: the reply passed its ceiling of %1 bytes").arg(CallLimits::PushReply)},
        // A byte every 100 ms never lets the read time-out pass.
        {"a trickle", Trickle(1000, 100), QStringLiteral("refused: still running after its limit of 800 ms")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hostile_.SetDefault(c.reply);
        NetFailCount = 0;
        ApeErrCount = 0;
        TakeLog();
        QString log;
        {
            PeltaAPEThread thread({}, timing);
            thread.SetUrl(QString::fromLatin1(hostile_.BaseUrl()) + QStringLiteral("/0/? "));
            thread.SetUserSn(UserSn);
            thread.SetName(UserSn + QStringLiteral("1"));
            thread.SetChannels(QStringLiteral("tessaron") + UserSn);
            thread.Start();
            // Waits up to 5 s for the push thread to record its first network failure.
            EXPECT_TRUE(WaitUntil([] { return NetFailCount.load() > 0; }, 5s));
            thread.Terminate();
            thread.Join();
            log = TakeLog();
        }
        EXPECT_TRUE(log.contains(QLatin1String("push exchange XAPELogin ") + c.logged)) << log.toStdString();
    }
    // ApeErrCount and LastApeOkTime are process-wide, so they are reset for the tests that follow.
    ApeErrCount = 0;
    LastApeOkTime = SteadyTime{};
}

}  // namespace
