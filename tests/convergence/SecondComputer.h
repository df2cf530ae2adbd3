#pragma once

// Another computer on the same account: its changes reach the service as
// that agent's commits, with its own agent key, so they land in the journal;
// after each one it tells the account's push channel, as its SEND would.
// Edits name the version they derive from, as an agent that saw it.
// A deletion, as the service carries it out, takes whatever the path holds
// when it lands, also what was committed there after the computer looked.

#include "fakeservice/FakeRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class FakeService;

class SecondComputer {
public:
    static const QString AgentKey;

    // Registers the agent with the account.
    SecondComputer(FakeService& service, QString userId, QString userSn);

    // Each returns the service's refusal, or an empty text.
    QString AddFolder(const QString& path);
    QString WriteFile(const QString& path, const QByteArray& content);  // add or edit
    QString Move(const QString& from, const QString& to);
    QString Delete(const QString& path);
    // The file contents that the last successful write or deletion replaced
    // or removed on the service.
    const std::vector<QByteArray>& GivenUp() const { return givenUp_; }

    // Whether commits are followed by a push notice.
    void SetNotifying(bool on) { notifying_ = on; }
    // A notice on the account's channel.
    void Notify();

private:
    QString Commit(const FakeChange& change, const QByteArray& content = {});
    std::optional<FakeItem> Live(const QString& path) const;
    // The live files at or below path.
    std::vector<QByteArray> FilesBelow(const QString& path) const;
    // Files committed at or below path by the journal's entries from first
    // on, that the deletion recycled with the rest.
    void AddRecycledSince(std::size_t first, const QString& path);

    FakeService& service_;
    QString userId_;
    QString userSn_;
    bool notifying_ = true;
    std::int64_t mtime_ = 1600000000;
    std::vector<QByteArray> givenUp_;
};
