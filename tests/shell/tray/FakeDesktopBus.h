#pragma once

// A desktop bus for tests: answers every call as told and keeps what it was
// asked.

#include "shell/tray/DesktopBus.h"

#include <QStringList>

class FakeDesktopBus : public DesktopBus {
public:
    Answer Notify(const QString& title, const QString& body, int) override
    {
        notices << title + u'|' + body;
        return answer;
    }
    Answer ShowInFileManager(const QString& method, const QString& uri, int) override
    {
        fileManagerCalls << method + u'|' + uri;
        return answer;
    }

    Answer answer = Answer::Accepted;
    QStringList notices;
    QStringList fileManagerCalls;
};
