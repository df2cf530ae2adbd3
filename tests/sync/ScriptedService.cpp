/*
 * Answers every HTTP request with bodies queued by Push, in order.
 */
#include "tests/sync/ScriptedService.h"

#include <httplib.h>

namespace {

constexpr std::chrono::seconds IoTimeout{5};

}  // namespace

ScriptedService::ScriptedService()
    : listener_(0, IoTimeout, 0, [this](httplib::Server& server) {
          const auto answer = [this](const httplib::Request&, httplib::Response& response) {
              const QByteArray body = Next();
              response.set_content(body.toStdString(), "application/json");
          };
          server.Get(".*", answer);
          server.Post(".*", answer);
          server.Put(".*", answer);
      })
{
    // The constructor blocks until the listener is running.
    listener_.Start();
    // A stop that comes before the listener runs is not heard.
    listener_.WaitStarted();
}

QString ScriptedService::BaseUrl() const
{
    return QString::fromStdString(listener_.BaseUrl());
}

void ScriptedService::Push(const QByteArray& body)
{
    std::lock_guard lock(mutex_);
    script_.push_back(body);
}

int ScriptedService::Answered() const
{
    std::lock_guard lock(mutex_);
    return answered_;
}

QByteArray ScriptedService::Next()
{
    std::lock_guard lock(mutex_);
    // Incremented for every request, including those answered with the fallback body.
    ++answered_;
    if (script_.empty())
        return R"({"status":"0","msg":"no script"})";
    QByteArray body = script_.front();
    script_.pop_front();
    return body;
}
