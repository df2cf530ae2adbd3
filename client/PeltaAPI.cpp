/*
 * Sends the service's form posts and classifies their replies. HTTPPostForm logs the call,
 * form-encodes the body and names the call through CallName so that CallLimits picks its body
 * ceiling and pace. It runs the request on the owned client, or on a spare one while that client
 * is busy, and updates NetFailCount. CallAgentAPI then reads the reply's status and message. Both
 * owned clients share the abort_ flag that Abort() raises, and posts stay unsent until
 * ClearAbort().
 */
#include "client/PeltaAPI.h"

#include "client/SecretMask.h"
#include "foundation/ProcessState.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace {

// Bytes kept as they are: ASCII letters, digits and "*-._". FormEncode replaces every other byte.
bool KeptByFormEncoding(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
           || byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several %XX groups; "a b/" gives
// "a+b%2F". The reserve covers the worst case of three output bytes per input byte.
QByteArray FormEncode(const QByteArray& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (KeptByFormEncoding(byte)) {
            out.append(c);
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            // High nibble, then low nibble: byte 0x2F gives "%2F".
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0xF]);
        }
    }
    return out;
}

// A reply of the form a=b&c=d read as a JSON object: its "msg".
QString MessageOfPairs(const QString& reply)
{
    // "status=0&msg=busy" becomes {"status":"0","msg":"busy"} before CheckStatus reads its msg.
    QString json = QStringLiteral("{\"") + reply + QStringLiteral("\"}");
    json.replace(u'&', QStringLiteral("\",\""));
    json.replace(u'=', QStringLiteral("\":\""));
    QString msg;
    PeltaJSON::CheckStatus(json, msg);
    return msg;
}

// Runs the request on the owned client, or on a spare one while another
// thread holds the owned one.
HttpResponse PerformOn(HttpClient& owned, std::mutex& mutex, const std::atomic<bool>* abortFlag,
                       const HttpSettings& settings, const HttpRequest& request)
{
    // try_to_lock never waits for another thread. When the owned client is busy, a client built
    // here runs the request and is destroyed on return, so it keeps no connection.
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    std::optional<HttpClient> spare;
    HttpClient* client = &owned;
    if (!lock.owns_lock()) {
        client = &spare.emplace();
        // The spare client watches the same flag, so Abort() still stops it, though only the owned
        // clients are woken.
        client->SetAbortFlag(abortFlag);
    }
    // Settings are applied on every call, since the idle limit and pace can change between calls.
    client->Configure(settings);
    return client->Perform(request);
}

}  // namespace

const QString PeltaAPI::RefusedFieldText = QStringLiteral("request refused: a field would not reach the service intact");
const QString PeltaAPI::FreshKeyNeededText =
    QStringLiteral("upload refused: the service holds more than the file; start again from 0 under a fresh journal key");

PeltaAPI::PeltaAPI(PeltaReg* reg, PeltaSyncAgentSetting* setting)
    : reg_(reg),
      setting_(setting),
      http_(std::make_unique<HttpClient>()),
      transferHttp_(std::make_unique<HttpClient>())
{
    // Both clients watch abort_, so one Abort() stops form posts and transfers alike.
    http_->SetAbortFlag(&abort_);
    transferHttp_->SetAbortFlag(&abort_);
}

PeltaAPI::~PeltaAPI() = default;

void PeltaAPI::SetAgentSetting(PeltaSyncAgentSetting* setting)
{
    setting_ = setting;
}

void PeltaAPI::Abort()
{
    // The flag is set before the owned clients are woken.
    abort_ = true;
    http_->Wake();
    transferHttp_->Wake();
}

void PeltaAPI::ClearAbort()
{
    abort_ = false;
}

HttpSettings PeltaAPI::FormPostSettings(bool large) const
{
    HttpSettings settings;
    settings.connectTimeout = FormConnectTimeout;
    // Read from the atomic, so a SetIdleTimeout on another thread is seen whole.
    settings.idleTimeout = idleTimeout_.load();
    settings.headers = {"Connection: keep-alive", "Proxy-Connection: keep-alive", "Cache-Control: no-cache",
                        "Pragma: no-cache"};
    ApplyCallPace(settings, large);
    return settings;
}

void PeltaAPI::ApplyCallPace(HttpSettings& settings, bool large) const
{
    settings.lowSpeedBytes = pace_.lowSpeedBytes;
    settings.lowSpeedWindow = pace_.callLowSpeedWindow;
    settings.totalTimeout = large ? pace_.largeCallTotal : pace_.smallCallTotal;
}

void PeltaAPI::ApplyTransferPace(HttpSettings& settings) const
{
    settings.lowSpeedBytes = pace_.lowSpeedBytes;
    settings.lowSpeedWindow = pace_.transferLowSpeedWindow;
}

HttpResponse PeltaAPI::PostOnClient(const HttpRequest& request, bool large)
{
    return PerformOn(*http_, httpMutex_, &abort_, FormPostSettings(large), request);
}

QString PeltaAPI::CallName(const QString& url)
{
    // The isEmpty check matters: an empty SignedApiUrl would prefix every URL and name every call
    // "quota".
    if (!::SignedApiUrl.isEmpty() && url.startsWith(::SignedApiUrl))
        return QStringLiteral("quota");
    QString name;
    qsizetype longest = 0;
    for (auto it = ApiMethodMap.cbegin(); it != ApiMethodMap.cend(); ++it) {
        // The method path up to its first value: "/v1/getSyncJournal?u=".
        const QString prefix = it.value().trimmed().section(u'%', 0, 0);
        // The longest matching method path wins. Among equal lengths, the first in map order is
        // kept, because only a strictly longer prefix replaces the name.
        if (prefix.size() <= longest)
            continue;
        for (const QString* base : {&ServiceUrl, &UploadUrl}) {
            if (!base->isEmpty() && url.startsWith(*base + prefix)) {
                longest = prefix.size();
                // A key "APIgetSyncJournal" gives "getSyncJournal".
                name = it.key().startsWith(QLatin1String("API")) ? it.key().mid(3) : it.key();
            }
        }
    }
    // With no match, a URL ending in "/misc?a=1" is named "/misc".
    return name.isEmpty() ? QUrl(url).path() : name;
}

HttpResponse PeltaAPI::PerformTransfer(const HttpRequest& request, const HttpSettings& settings)
{
    return PerformOn(*transferHttp_, transferMutex_, &abort_, settings, request);
}

QString PeltaAPI::HTTPPostForm(const QString& url, const QString& body, bool log, CallEffect effect)
{
    if (log) {
        Log(QStringLiteral("\n") + SecretMask::MaskUrl(url), LogHTTP);
        if (DebugMode)
            LogRequestBody(body);
    }
    // Exiting or stopped: nothing is sent and nothing counts as a failure.
    if (AppState == XAPPExit || Aborted())
        return QString();

    // The kind's ceiling caps the reply body, and its large flag picks the overall time limit in
    // FormPostSettings.
    const CallLimits::CallKind kind = CallLimits::KindOfCall(CallName(url));
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = url;
    request.name = kind.name;
    request.bodyLimit = kind.ceiling;
    request.body = FormWireBody(body);
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.progress = &PeltaAPI::OnFormWork;
    // Only reading calls are marked repeatable, so the client never resends a post that changes
    // something.
    request.repeatable = effect == CallEffect::OnlyReads;
    const HttpResponse response = PostOnClient(request, kind.large);

    QString reply;
    if (response.Ok()) {
        // Any completed post resets the consecutive-failure count, and each failed one adds 1.
        // UpdateOnlineState reads the result.
        NetFailCount = 0;
        reply = QString::fromUtf8(response.body);
    } else {
        LogHttpDump(url, response);
        Log(QStringLiteral("PeltaAPI:HTTPPostForm:") + response.error, LogHTTP);
        ++NetFailCount;
    }
    // A reply may be megabytes: masked only when the line goes somewhere.
    if (log && AppLog.Wants(LogHTTP))
        Log(SecretMask::MaskJson(reply), LogHTTP);
    return reply;
}

bool PeltaAPI::CallAgentAPI(const QString& url, const QString& body, bool log, QString& out, CallEffect effect)
{
    const QString reply = HTTPPostForm(url, body, log, effect);
    QString msg;
    if (CheckStatus(reply, msg)) {
        out = reply;
        return true;
    }
    if (!msg.isEmpty()) {
        out = msg;
        return false;
    }
    // A "<br/>" reply goes back whole as out, with false.
    if (reply.contains(QLatin1String("<br/>"), Qt::CaseInsensitive)) {
        out = reply;
        return false;
    }
    if (reply.contains(QLatin1String("<br />"), Qt::CaseInsensitive)) {
        // A server warning printed ahead of the JSON: the JSON decides.
        Log(QStringLiteral("Orig:\n") + SecretMask::MaskJson(reply));
        // Drops the warning lines printed ahead of the JSON and keeps the lines holding "{".
        const QString cleaned = ExtractJsonLines(reply);
        Log(QStringLiteral("New:\n") + SecretMask::MaskJson(cleaned));
        QString cleanedMsg;
        if (CheckStatus(cleaned, cleanedMsg)) {
            out = cleaned;
            return true;
        }
        out = cleanedMsg;
        return false;
    }
    // Last resort: the reply is read as a=b&c=d pairs for its msg.
    out = MessageOfPairs(reply);
    return false;
}

bool PeltaAPI::CallAgentAPIWithParams(const QString& url, const XMap& params, QString& out, CallEffect effect)
{
    QString body;
    // A refused map sends nothing, and out carries RefusedFieldText instead of a service message.
    if (!MapBody("CallAgentAPIWithParams", params, body)) {
        out = RefusedFieldText;
        return false;
    }
    return CallAgentAPI(url, body, true, out, effect);
}

QString PeltaAPI::EncodeParams(const XMap& params)
{
    QString text;
    bool first = true;
    for (const auto& [key, value] : params) {
        if (!first)
            text += u'&';
        first = false;
        // Joined raw, with encoding left to FormWireBody: {a:"1", b:"x y"} gives "a=1&b=x y".
        text += key + u'=' + value;
    }
    return text;
}

bool PeltaAPI::FieldsTravelIntact(const std::vector<std::pair<QString, QString>>& fields, QString& problem)
{
    for (const auto& [key, value] : fields) {
        // An "=" in a value is allowed, because the service splits each pair at its first "=".
        if (key.contains(u'&') || key.contains(u'=') || value.contains(u'&')) {
            problem = key;
            return false;
        }
    }
    return true;
}

bool PeltaAPI::FieldsTravelIntact(const XMap& params, QString& problem)
{
    // Copies the map into pairs so both overloads share one check.
    return FieldsTravelIntact(std::vector<std::pair<QString, QString>>(params.begin(), params.end()), problem);
}

QByteArray PeltaAPI::FormWireBody(const QString& body)
{
    const QByteArray bytes = body.toUtf8();
    // Only the first "=" stays raw, and every later "&" or "=" is encoded: "a=1&b=2" goes out as
    // "a=1%26b%3D2".
    const qsizetype equals = bytes.indexOf('=');
    if (equals < 0)
        return FormEncode(bytes);
    return FormEncode(bytes.left(equals)) + '=' + FormEncode(bytes.mid(equals + 1));
}

QString PeltaAPI::ExtractJsonLines(const QString& text)
{
    QStringList kept;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // "<br />Warning\n{\"status\":1}" keeps only its second line.
        if (line.contains(u'{'))
            kept.append(line);
    }
    // With no line holding "{", the text is returned unchanged, so CheckStatus still sees the
    // original.
    return kept.isEmpty() ? text : kept.join(u'\n');
}

bool PeltaAPI::OnFormWork(std::int64_t, std::int64_t)
{
    // The byte counts are ignored; only the exit state can stop a form post.
    return AppState != XAPPExit;
}

PeltaAPI::OnlineSwitch PeltaAPI::UpdateOnlineState()
{
    XAPPState expected = XAPPOnline;
    // More than 5 consecutive failures switch online to offline. compare_exchange switches only
    // from the expected state, so exit and other states stay untouched, and each switch is
    // reported once even under concurrent callers.
    if (NetFailCount > 5)
        return AppState.compare_exchange_strong(expected, XAPPOffline) ? OnlineSwitch::WentOffline
                                                                        : OnlineSwitch::None;
    expected = XAPPOffline;
    // A count of 0 after any success brings offline back online. Counts from 1 to 5 leave the
    // state as it is.
    if (NetFailCount <= 0)
        return AppState.compare_exchange_strong(expected, XAPPOnline) ? OnlineSwitch::WentOnline
                                                                       : OnlineSwitch::None;
    return OnlineSwitch::None;
}
