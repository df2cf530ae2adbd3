#pragma once

// A stand-in for the service base that answers every request with the next
// scripted body, for replies the fake service never gives (a success
// without the fields the engine reads, a path that would leave the sync
// folder). Tests point the process's service base at it for a step and back.
// It listens through the fake service's listener, whose stop cuts the
// engine's idle keep-alive connections instead of waiting out their time-out.

#include "fakeservice/HttpListener.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <mutex>

class ScriptedService {
public:
    ScriptedService();
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    QString BaseUrl() const;
    // The body of the next answer; without any, {"status":"0","msg":"no script"}.
    void Push(const QByteArray& body);
    int Answered() const;

private:
    QByteArray Next();

    mutable std::mutex mutex_;
    std::deque<QByteArray> script_;
    int answered_ = 0;
    // Last: it stops, and its threads end, before the script goes.
    HttpListener listener_;
};
