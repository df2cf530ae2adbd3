/*
 * Runs the fake service as five HTTP listeners (service, upload, download, account and push) on
 * the ports given in the options, with every handler sharing state_, the call log and the fault
 * table. Each handler first decides whether its host serves the request: an unserved request is
 * answered 404 and logged as unknown. A served request is recorded, takes its fault from faults_
 * and is answered through Answer. Downloads are the exception and are served by downloads_ with
 * the fault passed along. Raising stop_ makes waiting and later calls close their connection
 * instead of replying.
 */
#include "fakeservice/FakeService.h"

#include "fakeservice/BodyReader.h"
#include "fakeservice/ConnectionProbe.h"
#include "fakeservice/FakeMessages.h"
#include "fakeservice/FormDecoder.h"
#include "fakeservice/JsonReply.h"
#include "fakeservice/QueryText.h"
#include "fakeservice/RequestTweaks.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// The only path the push host answers; PushUrl appends "?" to it.
constexpr const char* PushPath = "/0/";
constexpr std::size_t Unlimited = std::numeric_limits<std::size_t>::max();

}  // namespace

FakeService::FakeService(FakeServiceOptions options)
    : options_(std::move(options)),
      replies_(stop_),
      accounts_(state_, options_.apiKey),
      signedApi_(state_, accounts_, options_.apiKey, options_.apiSecret),
      uploads_(state_, options_.strictFormEncoding),
      downloads_(state_, replies_),
      push_(options_.strictFormEncoding)
{
    // The listeners are built before agent_, which needs the download host's URL.
    service_ = Listen(options_.port, 0, AllMethods(&FakeService::HandleService));
    upload_ = Listen(options_.uploadPort, 0, UploadRoutes());
    download_ = Listen(options_.downloadPort, 0, AllMethods(&FakeService::HandleDownload));
    account_ = Listen(options_.accountPort, 0, AllMethods(&FakeService::HandleAccount));
    pushListener_ = Listen(options_.pushPort, options_.pushThreads, AllMethods(&FakeService::HandlePush));
    agent_ = std::make_unique<AgentInterface>(state_, QString::fromStdString(DownloadUrl()));
    // Every listener is started before any is awaited, so they come up together; the constructor
    // returns only after each reports started.
    for (HttpListener* listener : Listeners())
        listener->Start();
    for (HttpListener* listener : Listeners())
        listener->WaitStarted();
}

FakeService::~FakeService()
{
    Stop();
}

bool FakeService::IsRunning() const
{
    const std::vector<HttpListener*> listeners = Listeners();
    // True only while all five listeners are bound and Stop has not been called.
    const bool bound = std::all_of(listeners.begin(), listeners.end(),
                                   [](const HttpListener* listener) { return listener->IsBound(); });
    return bound && !stop_.Raised();
}

int FakeService::Port() const
{
    return service_->Port();
}

std::string FakeService::BaseUrl() const
{
    return service_->BaseUrl();
}

std::string FakeService::ApiUrl() const
{
    return BaseUrl() + "/api.php";
}

std::string FakeService::UploadUrl() const
{
    return upload_->BaseUrl();
}

std::string FakeService::DownloadUrl() const
{
    return download_->BaseUrl();
}

std::string FakeService::AccountUrl() const
{
    return account_->BaseUrl();
}

std::string FakeService::MemberTokenUrl() const
{
    return AccountUrl() + AccountServer::MemberTokenPath;
}

std::string FakeService::ClientAuthUrl() const
{
    return AccountUrl() + AccountServer::ClientAuthPath;
}

std::string FakeService::PushUrl() const
{
    return pushListener_->BaseUrl() + PushPath + "?";
}

std::vector<FakeCall> FakeService::Calls() const
{
    return log_.Calls();
}

std::size_t FakeService::CallCount(const std::string& method) const
{
    return log_.Count(method);
}

std::vector<std::string> FakeService::UnknownTargets() const
{
    return log_.UnknownTargets();
}

void FakeService::Stop()
{
    // stop_ is raised first so that handlers holding a Delay, and calls arriving now, cut their
    // connection instead of waiting out the hold.
    stop_.Raise();
    push_.Stop();
    const std::vector<HttpListener*> listeners = Listeners();
    // Every listener is asked to stop before any is joined, so a slow one does not hold up the
    // others' shutdown.
    for (HttpListener* listener : listeners)
        listener->RequestStop();
    for (HttpListener* listener : listeners)
        listener->Join();
}

// ---- The listeners' handlers ----------------------------------------------------

void FakeService::HandleService(const httplib::Request& request, httplib::Response& response)
{
    const std::optional<MethodRouter::Route> route = router_.Match(request.target);
    const std::string method = ServiceMethod(route);
    // Faults are taken only for served methods, so a 404 never uses up a test's fault.
    if (method.empty()) {
        NotServed(request, response, "service");
        return;
    }
    Record(request, method, "service");
    Answer(faults_.Take(method), method, request, response, [&] { return DispatchService(*route, request); });
}

void FakeService::HandleUpload(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader)
{
    const std::optional<MethodRouter::Route> route = router_.Match(request.target);
    const std::string method = route ? route->method : std::string();
    // The expected body length comes from Content-Length, or 0 when the header is absent.
    UploadBody body(RequestTweaks::TakeBodyAsPlainBytes(request), CallLog::MaxBody,
                    BodyReader::ContentLength(request).value_or(0));
    // A known upload method sent with the wrong HTTP verb counts as unserved, takes no fault, and
    // gets a 404 once its body is read.
    const bool served = UploadHost::Handles(method) && request.method == UploadHost::HttpMethodOf(method);
    const std::optional<Fault> fault = served ? faults_.Take(method) : std::nullopt;
    const bool cutEarly = fault && fault->kind == FaultKind::DropAfterRequestBytes;
    // With DropAfterRequestBytes, reading stops after fault->bytes, for example after 1000 bytes
    // of a 5000-byte body.
    BodyReader bodyReader(request, cutEarly ? fault->bytes : Unlimited, options_.ioTimeout);
    const bool whole = bodyReader.Read(reader, body);
    body.Finish();
    if (!served) {
        NotServed(request, response, "upload");
        return;
    }
    // The log keeps only the head of the body but the full size read.
    log_.Record(FakeCall{request.method, request.target, method, body.Head(), "upload", body.Size()});
    // A cut, or a body that ended short, closes the connection without running Answer, so the
    // fault's action never runs.
    if (cutEarly || !whole) {
        FaultReply::Cut(request);
        return;
    }
    Answer(fault, method, request, response,
           [&] { return uploads_.Handle(*route, body); });
}

void FakeService::HandleDownload(const httplib::Request& request, httplib::Response& response)
{
    if (request.method != "GET" || !DownloadHost::Matches(request.target)) {
        NotServed(request, response, "download");
        return;
    }
    Record(request, DownloadHost::Method, "download");
    const std::optional<Fault> fault = faults_.Take(DownloadHost::Method);
    // Downloads skip Answer because downloads_.Serve applies the range and content faults itself.
    // The action and the Delay are therefore handled here, and the action runs even when stop is
    // already raised.
    if (fault && fault->action)
        fault->action();
    // WaitFor returning false means stop was raised during the hold, so the reply is cut.
    if (stop_.Raised() || (fault && fault->kind == FaultKind::Delay && !stop_.WaitFor(fault->hold))) {
        FaultReply::Cut(request);
        return;
    }
    downloads_.Serve(request, response, fault);
}

void FakeService::HandleAccount(const httplib::Request& request, httplib::Response& response)
{
    // The step name is both the fault key and the logged method; an empty step means no account
    // route matched.
    const std::string step = AccountServer::StepOf(request.method, request.target);
    if (step.empty()) {
        NotServed(request, response, "account");
        return;
    }
    Record(request, step, "account");
    Answer(faults_.Take(step), step, request, response,
           [&] { return accounts_.Handle(step, request.target, request.body); });
}

void FakeService::HandlePush(const httplib::Request& request, httplib::Response& response)
{
    if (request.method != "POST" || QueryText::PathOf(request.target) != PushPath) {
        NotServed(request, response, "push");
        return;
    }
    // Push calls are named by the body's first command, and faults are looked up under that name.
    const std::string method = push_.MethodOf(request.body);
    Record(request, method, "push");
    // The ports are copied by value so that push_ can later ask whether the client has closed this
    // connection.
    const int localPort = request.local_port;
    const int remotePort = request.remote_port;
    Answer(faults_.Take(method), method, request, response, [&] {
        return push_.Handle(request.body, [=] { return ConnectionProbe::PeerGone(localPort, remotePort); });
    });
}

// ---- Service base -----------------------------------------------------------------

std::string FakeService::ServiceMethod(const std::optional<MethodRouter::Route>& route) const
{
    // Signed API calls are named from the rest of the route; dev login and agent methods keep the
    // route's own name; anything else yields empty and is answered 404.
    if (!route)
        return std::string();
    if (route->method == MethodRouter::SignedApi)
        return SignedApi::MethodName(route->rest);
    if (route->method == MethodRouter::DevLogin || AgentInterface::Handles(route->method))
        return route->method;
    return std::string();
}

std::string FakeService::DispatchService(const MethodRouter::Route& route, const httplib::Request& request)
{
    if (route.method == MethodRouter::SignedApi)
        return signedApi_.Handle(route.rest);
    if (route.method == MethodRouter::DevLogin)
        return accounts_.DevLogin(route.rest);
    return DispatchAgent(route, request);
}

std::string FakeService::DispatchAgent(const MethodRouter::Route& route, const httplib::Request& request)
{
    const QByteArray body = QByteArray::fromStdString(request.body);
    const FormDecoder::Result decoded = FormDecoder::Decode(body, options_.strictFormEncoding);
    // A body that fails form decoding, under the strictness chosen in the options, is printed to
    // stderr and answered with the service's form-encoding error.
    if (!decoded.fields) {
        std::fprintf(stderr, "fake service: %s: %s: %s\n", route.method.c_str(), qPrintable(decoded.error),
                     request.body.c_str());
        return JsonReply::Error(FakeMessages::FormEncodingError);
    }
    return agent_->Handle(route.method, QString::fromStdString(route.userId), *decoded.fields);
}

// ---- Shared -------------------------------------------------------------------------

void FakeService::Answer(const std::optional<Fault>& fault, const std::string& method,
                         const httplib::Request& request, httplib::Response& response, const Produce& produce)
{
    // The order matters: stop check, then the fault's action, then the Delay hold, then producing
    // the reply, so an action's change is in place before the request is carried out.
    if (stop_.Raised()) {
        FaultReply::Cut(request);
        return;
    }
    if (fault && fault->action)
        fault->action();
    if (fault && fault->kind == FaultKind::Delay && !stop_.WaitFor(fault->hold)) {
        FaultReply::Cut(request);
        return;
    }
    // FaultReply::NeedsReply decides whether produce runs, and so whether the request changes the
    // service's state at all.
    std::string body = !fault || FaultReply::NeedsReply(*fault) ? produce() : std::string();
    // Every fault kind but Delay shapes the reply through replies_; no fault, or a Delay that ran
    // its course, gives a plain 200 JSON reply.
    if (fault && fault->kind != FaultKind::Delay) {
        replies_.Apply(*fault, method, request, response, std::move(body));
        return;
    }
    response.status = 200;
    response.set_content(body, FaultReply::JsonType);
}

void FakeService::Record(const httplib::Request& request, const std::string& method, const char* host)
{
    // Logs the whole body and its size.
    log_.Record(FakeCall{request.method, request.target, method, request.body, host, request.body.size()});
}

void FakeService::NotServed(const httplib::Request& request, httplib::Response& response, const char* host)
{
    // An unserved request is logged twice: as a call with an empty method, and as an unknown
    // target.
    Record(request, std::string(), host);
    log_.RecordUnknown(request.method, request.target);
    response.status = 404;
    response.set_content("not found", "text/plain");
}

std::unique_ptr<HttpListener> FakeService::Listen(int port, std::size_t threads, const HttpListener::Routes& routes)
{
    return std::make_unique<HttpListener>(port, options_.ioTimeout, threads, routes);
}

HttpListener::Routes FakeService::AllMethods(Handler handle)
{
    // The same handler is registered for GET, POST and PUT on every path, so the handler decides
    // what to serve; other HTTP verbs are not registered here.
    return [this, handle](httplib::Server& server) {
        const auto handler = [this, handle](const httplib::Request& request, httplib::Response& response) {
            (this->*handle)(request, response);
        };
        server.Get(".*", handler);
        server.Post(".*", handler);
        server.Put(".*", handler);
    };
}

HttpListener::Routes FakeService::UploadRoutes()
{
    return [this](httplib::Server& server) {
        // Bodies are read by the handler itself, so that a fault can cut one
        // halfway.
        const auto handler = [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) { HandleUpload(request, response, reader); };
        server.Post(".*", handler);
        server.Put(".*", handler);
        // GET is never served on the upload host.
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            NotServed(request, response, "upload");
        });
    };
}

std::vector<HttpListener*> FakeService::Listeners() const
{
    // The fixed list that start, stop and the bound check walk.
    return {service_.get(), upload_.get(), download_.get(), account_.get(), pushListener_.get()};
}
