/*
 * Turns an injected fault into the reply for one request. NeedsReply tells which faults use the
 * body the normal handler built, and Apply then shapes the reply by the fault's kind. A reply may
 * be replaced with a fixed text, a fixed page or a JSON failure, have the body passed through or
 * prefixed, or end in a cut connection. ConnectionCutter performs every cut, addressed by the
 * request's local and remote ports; Timeout first waits on the held stop signal.
 */
#include "fakeservice/FaultReply.h"

#include "fakeservice/ConnectionCutter.h"
#include "fakeservice/JsonReply.h"
#include "fakeservice/SignedApi.h"

#include <httplib.h>

#include <algorithm>
#include <utility>

const char* const FaultReply::WarningLine =
    "<br />\n<b>Warning</b>:  Undefined variable $cache in <b>/srv/api/index.php</b> on line <b>42</b><br />\n";

const char* const FaultReply::ErrorPage =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1></body></html>";

FaultReply::FaultReply(StopSignal& stop) : stop_(stop)
{
}

bool FaultReply::NeedsReply(const Fault& fault)
{
    // True when the fault is marked processed or is one of the four kinds listed; each of those
    // four puts body to use in Apply.
    return fault.processed || fault.kind == FaultKind::Delay || fault.kind == FaultKind::Interpose ||
           fault.kind == FaultKind::WarningLine ||
           fault.kind == FaultKind::DropAfterBytes;
}

void FaultReply::Apply(const Fault& fault, const std::string& method, const httplib::Request& request,
                       httplib::Response& response, std::string body) const
{
    // Set first, so every kind but Http500 answers 200, even those whose connection is cut before
    // a reply arrives.
    response.status = 200;
    switch (fault.kind) {
    case FaultKind::DropBeforeReply:
        // No content is set; the connection is closed by its port pair.
        Cut(request);
        return;
    case FaultKind::DropAfterBytes:
        ReplyCutAfter(fault.bytes, std::move(body), request, response);
        return;
    case FaultKind::Http500:
        response.status = 500;
        response.set_content("Internal Server Error", "text/plain");
        return;
    case FaultKind::WarningLine:
        response.set_content(WarningLine + body, HtmlType);
        return;
    case FaultKind::NonJson:
        response.set_content(ErrorPage, HtmlType);
        return;
    case FaultKind::Message:
        // Signed methods get a SignedApi failure carrying the fault message; others get a plain
        // JSON error; both go out as JSON.
        response.set_content(SignedApi::IsSignedMethod(method)
                                 ? SignedApi::Failure(fault.message, QStringLiteral("injected failure"))
                                 : JsonReply::Error(fault.message),
                             JsonType);
        return;
    case FaultKind::Timeout:
        // The handler is held for fault.hold on stop_, and only then is the connection cut, so the
        // client sees no reply at all.
        stop_.WaitFor(fault.hold);
        Cut(request);
        return;
    case FaultKind::Delay:
    case FaultKind::DropAfterRequestBytes:
    case FaultKind::IgnoreRange:
    case FaultKind::RangeFrom:
    case FaultKind::ChangeContent:
    case FaultKind::Interpose:
        // These kinds answer with the body unchanged here.
        response.set_content(body, JsonType);
        return;
    }
}

void FaultReply::ReplyCutAfter(std::size_t bytes, std::string body, const httplib::Request& request,
                               httplib::Response& response)
{
    // Clamped to the body: bytes 100 with a 40-byte body sends 40.
    const std::size_t sent = std::min(bytes, body.size());
    // The ports are copied into the provider, which runs after this method has returned.
    const int localPort = request.local_port;
    const int remotePort = request.remote_port;
    // The full length is declared, so the client expects more than it receives.
    const std::size_t length = body.size();
    response.set_content_provider(
        length, JsonType,
        [body = std::move(body), sent, localPort, remotePort](std::size_t, std::size_t, httplib::DataSink& sink) {
            if (sent > 0)
                sink.write(body.data(), sent);
            ConnectionCutter::Cut(localPort, remotePort);
            // False ends the provider after the partial write and the cut.
            return false;
        });
}

void FaultReply::Cut(const httplib::Request& request)
{
    ConnectionCutter::Cut(request.local_port, request.remote_port);
}
