/*
 * Runs a long-poll push channel on its own worker thread. Each loop picks a command from `state_`
 * and `pending_`, builds a JSON batch (connect and join, check, or send), and POSTs it as a form
 * body through an HttpClient. It then parses the array reply into the session id, pipe and next
 * state. A DATA reply, or a changed session, raises the journal-sync event. Other threads call
 * SendPost, Stop, ReloadProxy and Terminate, which only set flags and call Interrupt; `interrupt_`
 * is the client's abort flag and `textLock_` guards the shared strings.
 */
#include "client/PeltaAPEThread.h"

#include "client/PeltaAPI.h"
#include "foundation/text/JsonValue.h"
#include "foundation/text/PeltaJSON.h"
#include "foundation/text/TimeHelpers.h"

#include <QDate>
#include <QTime>

#include <algorithm>

namespace {

// MakeName keeps only the time modulo this, at most seven digits; e.g. userSn "42" and time
// 123456789 give "423456789".
constexpr std::int64_t NameModulus = 10000000;
// A DATA message starting with this carries the new quota total after it, e.g. "newQuota=500".
const QString QuotaPrefix = QStringLiteral("newQuota=");

// Wraps a value in double quotes for the JSON text BuildCommand assembles by hand.
QString Quoted(const QString& value)
{
    return u'"' + value + u'"';
}

// The log header around each sent command and reply, e.g. kind "X", what "Send" gives
// "================  APE X Send  =================".
QString Banner(const QString& kind, const QString& what)
{
    return QStringLiteral("================  APE ") + kind + u' ' + what + QStringLiteral("  =================\n");
}

}  // namespace

// A null clock falls back to the steady clock; HTTPInit runs here so Interrupt has a client to
// wake before the loop starts.
PeltaAPEThread::PeltaAPEThread(Clock clock, Timing timing)
    : WorkerThread(QStringLiteral("XApePush")),
      clock_(clock ? std::move(clock) : Clock([] { return SteadyClock::now(); })),
      timing_(timing)
{
    HTTPInit();
}

// The thread is stopped and joined before the client and locks it uses are destroyed.
PeltaAPEThread::~PeltaAPEThread()
{
    StopAndJoin();
}

// ---- Addresses and names -------------------------------------------------------------

std::int64_t PeltaAPEThread::Shard(std::int64_t userSn, const QDateTime& now)
{
    // Before the fixed switch time the shard is userSn % 2, after it userSn % 16; e.g. userSn 37
    // gives 1, then 5.
    const QDateTime switchTime(QDate(2012, 5, 3), QTime(0, 0));  // local time
    return now > switchTime ? userSn % 16 : userSn % 2;
}

QString PeltaAPEThread::PushUrl(const QString& userSn, const QDateTime& now, const QString& profile,
                                const QString& suffix)
{
    // A DEV profile whose suffix is itself a URL uses it as given; the trailing space is removed
    // by Exchange's trim.
    if (profile == QLatin1String("DEV") && suffix.contains(QLatin1String("http"), Qt::CaseInsensitive))
        return suffix.trimmed() + u' ';
    // A userSn that is not a number converts to 0 and so gets shard 0.
    const std::int64_t shard = Shard(userSn.toLongLong(), now);
    // A negative userSn leaves a negative remainder, written as '-' and the hex of its magnitude;
    // shard 10 gives "a".
    const QString hex = shard < 0 ? u'-' + QString::number(-shard, 16) : QString::number(shard, 16);
    return QStringLiteral("http://") + hex + suffix;
}

QString PeltaAPEThread::MakeName(const QString& userSn, std::int64_t unixTime)
{
    return userSn + QString::number(unixTime % NameModulus);
}

// The first eight characters of ProgramName (all of it if shorter) followed by userSn.
QString PeltaAPEThread::ChannelName(const QString& userSn)
{
    return ProgramName.left(8) + userSn;
}

// The getters return copies under textLock_, since the loop thread rewrites these strings.
QString PeltaAPEThread::SessId() const
{
    std::lock_guard<std::mutex> guard(textLock_);
    return sessid_;
}

QString PeltaAPEThread::Pipe() const
{
    std::lock_guard<std::mutex> guard(textLock_);
    return pipe_;
}

QString PeltaAPEThread::Name() const
{
    std::lock_guard<std::mutex> guard(textLock_);
    return name_;
}

// ---- Protocol --------------------------------------------------------------------------

QString PeltaAPEThread::BuildCommand(XAPECommand kind)
{
    // Held for the whole build: it reads name_, sessid_ and pipe_ and advances chl_.
    std::lock_guard<std::mutex> guard(textLock_);
    QString text;
    switch (kind) {
    case XAPELogin:
        // CONNECT takes chl_ and JOIN chl_+1, so a login uses two numbers; with chl_ 4 the next
        // command gets 6.
        text = QStringLiteral("[{\"cmd\":\"CONNECT\",\"chl\":") + QString::number(chl_)
               + QStringLiteral(",\"params\":{\"name\":") + Quoted(name_) + QStringLiteral("}},{\"cmd\":\"JOIN\",\"chl\":")
               + QString::number(chl_ + 1) + QStringLiteral(",\"params\":{\"channels\":") + Quoted(channels_)
               + QStringLiteral("}}]");
        chl_ += 2;
        break;
    case XAPECheck:
        text = QStringLiteral("[{\"cmd\":\"CHECK\",\"chl\":") + QString::number(chl_) + QStringLiteral(",\"sessid\":")
               + Quoted(sessid_) + QStringLiteral("}]");
        ++chl_;
        break;
    case XAPEPost:
        // The sent message is the current Unix time as a string, addressed to pipe_.
        text = QStringLiteral("[{\"cmd\":\"SEND\",\"chl\":") + QString::number(chl_)
               + QStringLiteral(",\"params\":{\"msg\":") + Quoted(QString::number(UnixTimeNow()))
               + QStringLiteral(",\"pipe\":") + Quoted(pipe_) + QStringLiteral("},\"sessid\":") + Quoted(sessid_)
               + QStringLiteral("}]");
        ++chl_;
        break;
    // Any other kind yields an empty text, which Execute answers by sleeping minGap; lastCommand_
    // stays as it was.
    default:
        return QString();
    }
    lastCommand_ = kind;
    return text;
}

bool PeltaAPEThread::HandleResponse(const QString& reply)
{
    // Taken before the reply changes the state, so the check after the loop can see a login lost
    // during a SEND.
    const XAPECommand entryState = state_.load();
    const JsonValue root = JsonValue::Parse(reply);
    // Only an array is an answer; anything else (an empty body, an error
    // page) means the exchange did not work.
    if (!root.IsArray())
        return false;
    bool ok = true;
    // Elements are handled in order and the loop stops at the first one whose handling returns
    // false, which only an ERR can do.
    for (std::size_t i = 0; i < root.Size() && ok; ++i) {
        const JsonValue element = root.At(i);
        const QString raw = element.ObjectToMap()[QStringLiteral("raw")];
        const JsonValue data = element.FindObject(QStringLiteral("data"));
        const XMap fields = data.ObjectToMap();
        if (raw == QLatin1String("LOGIN")) {
            const auto sessid = fields.find(QStringLiteral("sessid"));
            if (sessid != fields.end() && !sessid->second.isEmpty()) {
                std::unique_lock<std::mutex> guard(textLock_);
                // Only a different earlier session counts as replaced; the first login raises no
                // sync.
                const bool replaced = !sessid_.isEmpty() && sessid_ != sessid->second;
                sessid_ = sessid->second;
                state_ = XAPECheck;
                // The lock is released before the counter and event are touched.
                guard.unlock();
                if (replaced) {
                    // Notices sent to the old session are not read by anyone.
                    ++JournalRequestCount;
                    evtRequestSyncJournal.Set();
                }
            }
        } else if (raw == QLatin1String("CHANNEL")) {
            const JsonValue pipe = data.FindObject(QStringLiteral("pipe"));
            const QString name = pipe.FindObject(QStringLiteral("properties")).ObjectToMap()[QStringLiteral("name")];
            // Only the pipe named like channels_, compared in lower case, supplies pipe_.
            if (name == channels_.toLower()) {
                std::lock_guard<std::mutex> guard(textLock_);
                pipe_ = pipe.ObjectToMap()[QStringLiteral("pubid")];
                state_ = XAPECheck;
            }
        } else if (raw == QLatin1String("ERR")) {
            // An ERR without a code passes "" to HandleError, which continues the batch.
            ok = HandleError(fields.count(QStringLiteral("code")) ? fields.at(QStringLiteral("code")) : QString());
        } else if (raw == QLatin1String("DATA")) {
            HandleData(data);
        }
    }
    // The login was lost while a SEND went out: send it again after the new login.
    if (entryState == XAPEPost && state_.load() == XAPELogin)
        pending_ = XAPEPost;
    return ok;
}

bool PeltaAPEThread::HandleError(const QString& code)
{
    // 004 and 007 force a new login after errorWait; 007 also takes a fresh name from the current
    // time.
    if (code == QLatin1String("004") || code == QLatin1String("007")) {
        if (code == QLatin1String("007")) {
            std::lock_guard<std::mutex> guard(textLock_);
            name_ = MakeName(userSn_, UnixTimeNow());
        }
        state_ = XAPELogin;
        Sleep(static_cast<int>(timing_.errorWait.count()));
        return false;
    }
    // 006 stops the batch without changing the state; every other code lets it go on.
    return code != QLatin1String("006");
}

void PeltaAPEThread::HandleData(const JsonValue& data)
{
    // Every DATA counts a journal request and raises the event, quota message or not.
    ++JournalRequestCount;
    const QString msg = data.ObjectToMap()[QStringLiteral("msg")];
    if (msg.startsWith(QuotaPrefix)) {
        QuotaCheckTime = SteadyTime{};
        bool integer = false;
        // A non-integer after the prefix leaves QuotaTotal as it was, though the check time was
        // still reset.
        const qlonglong total = msg.mid(QuotaPrefix.size()).toLongLong(&integer);
        if (integer) {
            QuotaTotal = static_cast<float>(total);
            Log(QStringLiteral("APE:newQuota:") + QString::number(total), LogGeneral);
        }
    }
    evtRequestSyncJournal.Set();
    Log(QStringLiteral("APE:event:evtRequestQueue"), LogEvent);
}

// ---- Bookkeeping --------------------------------------------------------------------------

void PeltaAPEThread::RecordOutcome(bool failed)
{
    if (failed) {
        ++NetFailCount;
        ++ApeErrCount;
        // Pre-increment: with FailuresBeforeOnline 3 the fourth failure in a row resets the count
        // and tries the state change.
        if (++consecutiveFailures_ > FailuresBeforeOnline) {
            consecutiveFailures_ = 0;
            // Only offline goes back to online: an exit or a login stays.
            XAPPState expected = XAPPOffline;
            AppState.compare_exchange_strong(expected, XAPPOnline);
        }
        return;
    }
    const SteadyTime now = Now();
    const SteadyTime lastOk = LastApeOkTime.load();
    // The first success, or one after more than `silence` without any, triggers a journal sync.
    if (lastOk == SteadyTime{} || now - lastOk > timing_.silence) {
        // Notices may have been missed while the channel was down.
        ++JournalRequestCount;
        evtRequestSyncJournal.Set();
    }
    LastApeOkTime = now;
    NetFailCount = 0;
    ApeErrCount = 0;
    consecutiveFailures_ = 0;
}

std::chrono::milliseconds PeltaAPEThread::BackoffDelay(SteadyTime start) const
{
    // Truncated to whole seconds; with a period of 30 s, an exchange that took 12.7 s leaves 18 s
    // to wait, and one longer than the period leaves 0.
    const auto taken = std::chrono::duration_cast<std::chrono::seconds>(Now() - start);
    const auto period = timing_.failurePeriod;
    const auto clamped = std::clamp(taken, std::chrono::seconds(0), period);
    return period - clamped;
}

// ---- Control --------------------------------------------------------------------------------

void PeltaAPEThread::SendPost()
{
    if (stopping_.load() || Terminated() || !Running() || AppState == XAPPExit)
        return;
    // Set even when the wake-up below is skipped, so the SEND still goes out at the next command
    // choice.
    pending_ = XAPEPost;
    const SteadyTime last = lastSend_.load();
    if (last == SteadyTime{} || Now() - last >= timing_.sendInterval) {
        Log(QStringLiteral("APE Send Post"));
        Stop();
    } else {
        Log(QStringLiteral("APE Send Post too soon, skip"));
    }
}

void PeltaAPEThread::Stop()
{
    // Raised even when nothing is interrupted; Execute clears it at the start of each loop.
    stopping_ = true;
    if (Terminated() || !Running())
        return;
    // While errors are counted the pending exchange is left to finish.
    if (ApeErrCount > 0) {
        Log(QStringLiteral("APE Try Stop, but network error, skip"));
        return;
    }
    Interrupt();
}

void PeltaAPEThread::Terminate()
{
    // The flag is raised first so the exchange that Interrupt ends finds the loop terminated.
    WorkerThread::Terminate();
    Interrupt();
}

void PeltaAPEThread::ReloadProxy()
{
    // Picked up at the start of the next loop, where HTTPReset builds a new client.
    rebuild_ = true;
    Stop();
}

void PeltaAPEThread::Interrupt()
{
    // The lock keeps http_ from being reset or replaced between the check and Wake.
    std::lock_guard<std::mutex> guard(httpLock_);
    interrupt_ = true;
    if (http_)
        http_->Wake();
}

void PeltaAPEThread::HTTPInit()
{
    Log(QStringLiteral("APE HTTPInit"));
    if (state_.load() == XAPEPost)
        pending_ = XAPEPost;  // an interrupted SEND is repeated
    // Both count toward the recreate limits in AfterExchange, so a new client starts from zero.
    posts_ = 0;
    ApeErrCount = 0;
    HttpSettings settings;
    settings.connectTimeout = std::chrono::milliseconds(20000);
    // A poll with no byte for this long ends as Stop::Idle, which Exchange treats as a normal
    // time-out.
    settings.readTimeout = timing_.readTimeout;
    // The poll is held up to the read time-out; one still answering long
    // after is a trickle, not a poll.
    settings.totalTimeout = timing_.readTimeout * CallLimits::PushTotalInReadTimeouts;
    settings.headers = {"Connection: keep-alive", "Proxy-Connection: keep-alive", "Cache-Control: no-cache",
                        "Pragma: no-cache"};
    auto http = std::make_unique<HttpClient>();
    http->Configure(settings);
    http->SetAbortFlag(&interrupt_);
    {
        std::lock_guard<std::mutex> guard(httpLock_);
        // Swapped in under httpLock_ so Interrupt never sees a half-built client.
        http_ = std::move(http);
    }
    // A new client needs a new login; the check above ran first so an interrupted SEND is not
    // lost.
    state_ = XAPELogin;
}

void PeltaAPEThread::HTTPReset()
{
    {
        // Releasing the client closes its connections.
        std::lock_guard<std::mutex> guard(httpLock_);
        http_.reset();
    }
    HTTPInit();
}

// ---- The loop ----------------------------------------------------------------------------------

QString PeltaAPEThread::ChooseCommand(XAPECommand& kind)
{
    if (state_.load() == XAPENOP) {
        state_ = XAPELogin;
    } else {
        // A pending command equal to the current state is dropped, since the state's own command
        // goes out anyway.
        XAPECommand same = state_.load();
        pending_.compare_exchange_strong(same, XAPENOP);
    }
    // A login goes first; a pending SEND waits in pending_ until it succeeds.
    if (state_.load() == XAPELogin) {
        kind = XAPELogin;
        return BuildCommand(kind);
    }
    const XAPECommand pending = pending_.exchange(XAPENOP);
    if (pending == XAPEPost) {
        state_ = XAPEPost;
        // Stamped for SendPost's sendInterval check.
        lastSend_ = Now();
        kind = XAPEPost;
        return BuildCommand(kind);
    }
    // Otherwise a pending command other than SEND, or the state's own; e.g. state CHECK with
    // nothing pending gives CHECK.
    kind = pending == XAPENOP ? state_.load() : pending;
    return BuildCommand(kind);
}

PeltaAPEThread::ExchangeResult PeltaAPEThread::Exchange(const QString& text, const QString& kindName)
{
    ExchangeResult result;
    AppLog.SignalIfPending();
    // Each exchange counts toward MaxPostsPerClient.
    ++posts_;
    HttpResponse response;
    {
        HttpRequest request;
        request.method = HttpRequest::Method::Post;
        request.url = url_.trimmed();
        request.name = QStringLiteral("push exchange ") + kindName;
        request.bodyLimit = CallLimits::PushReply;
        request.body = PeltaAPI::FormWireBody(text);
        request.headers = {"Content-Type: application/x-www-form-urlencoded"};
        // Not marked repeatable, so by the client's rules this in-memory POST never goes out on a
        // kept connection.
        response = http_->Perform(request);
    }
    if (response.Ok()) {
        const QString reply = QString::fromUtf8(response.body);
        Log(Banner(kindName, QStringLiteral("Resp")) + reply + u'\n');
        // A completed reply that HandleResponse rejects (no array, an ERR that stops the batch) is
        // a failure.
        result.failed = !HandleResponse(reply);
        return result;
    }
    // Checked before Idle: an aborted exchange with the flag raised is neither failed nor timed
    // out.
    if (!response.completed && interrupt_.load()) {
        // Our own interruption (a SEND to go out, a stop): no failure.
        Log(Banner(kindName, QStringLiteral("Resp, Interrupted")));
        return result;
    }
    if (!response.completed && response.stop == HttpResponse::Stop::Idle) {
        Log(Banner(kindName, QStringLiteral("Resp, EReadTimeout")) + QStringLiteral("Normal Read Timeout\n"));
        result.timedOut = true;
        return result;
    }
    // A closed connection, a refused one, an HTTP error: the exchange failed.
    Log(Banner(kindName, QStringLiteral("Resp, Exception")) + response.error + u'\n'
        + QString::fromUtf8(response.body) + u'\n');
    // Also reached by a completed reply with status 400 or above.
    result.failed = true;
    return result;
}

void PeltaAPEThread::Execute()
{
    chl_ = 0;
    state_ = XAPELogin;
    pending_ = XAPENOP;
    lastCommand_ = XAPENOP;
    consecutiveFailures_ = 0;
    Log(QStringLiteral("APE Thread Start"));
    while (!Terminated()) {
        // Cleared before each exchange so a stop raised during the previous one does not abort the
        // next.
        stopping_ = false;
        interrupt_ = false;
        if (Terminated())
            break;
        if (rebuild_.exchange(false)) {
            Log(QStringLiteral("PeltaAPE::Recreate HTTP Object"));
            HTTPReset();
        }
        XAPECommand kind = XAPENOP;
        const QString text = ChooseCommand(kind);
        if (text.isEmpty()) {
            Sleep(static_cast<int>(timing_.minGap.count()));
            continue;
        }
        const QString kindName = XAPEName(kind);
        Log(Banner(kindName, QStringLiteral("Send")) + text + u'\n');
        const SteadyTime start = Now();
        ExchangeResult result = Exchange(text, kindName);
        // A time-out counts as failure except while checking or sending, where a held poll ending
        // idle is expected.
        if (result.timedOut && state_.load() != XAPECheck && state_.load() != XAPEPost)
            result.failed = true;
        // A time-out after termination leaves without recording the outcome.
        if (Terminated() && result.timedOut)
            break;
        RecordOutcome(result.failed);
        if (Terminated() || AppState == XAPPExit)
            break;
        AfterExchange(result, start);
    }
    Log(QStringLiteral("APE Thread Stop"));
}

void PeltaAPEThread::AfterExchange(const ExchangeResult& result, SteadyTime start)
{
    if (result.failed) {
        // No backoff while a SEND is waiting, so it goes out at once.
        if (pending_.load() != XAPEPost) {
            const std::chrono::milliseconds wait = BackoffDelay(start);
            Log(QStringLiteral("Sleep for ") + QString::number(wait.count() / 1000) + QStringLiteral(" sec"));
            Sleep(static_cast<int>(wait.count()));
        }
    } else {
        // A login exchange that brought no LOGIN reply stays a login.
        if (state_.load() != XAPELogin) {
            const XAPECommand pending = pending_.exchange(XAPENOP);
            // After a success a pending command becomes the state, otherwise the state goes back
            // to CHECK.
            state_ = pending != XAPENOP ? pending : XAPECheck;
        }
        // Keeps a server that answers at once from making the loop spin.
        if (pending_.load() != XAPEPost && Now() - start < timing_.minGap)
            Sleep(static_cast<int>(timing_.minGap.count()));
    }
    // The client is rebuilt after too many exchanges or errors, which also closes its connections.
    if (posts_.load() > MaxPostsPerClient || ApeErrCount > MaxErrorsPerClient) {
        Log(QStringLiteral("PeltaAPE::Recreate HTTP Object"));
        HTTPReset();
    }
}

void PeltaAPEThread::Log(const QString& text, int category)
{
    AppLog.Write(text, category);
}
