#pragma once

// The process around a fuzz target: the process-wide state the service
// client reads set as for a bound, online agent (an account, an access key
// that has not expired, the signed API's keys, the method paths), the data
// folder and home in a scratch folder of their own, and the log on in every
// category (the log masks secrets in what it is handed, which is outside
// input too). Also the one conversion every target makes of its input.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class PeltaReg;
class PeltaSyncAgentSetting;

class FuzzProcess {
public:
    static inline const QString UserId = QStringLiteral("10001");
    static inline const QString UserSn = QStringLiteral("20002");
    static inline const QString AgentKey = QStringLiteral("5f2b9c0e7d1a43b8a6c4e2f0d9b7a531");

    // Once per process, before the first input; later calls do nothing.
    static void Prepare();

    // A folder of this process, removed at its end.
    static QString ScratchFolder();

    // A settings facade over an in-memory registry holding a valid access
    // key.
    static PeltaReg& Reg();
    // Sets what a bound agent's settings hold: account, agent key and name,
    // folder digest.
    static void FillSettings(PeltaSyncAgentSetting& settings);

    // The input as the client reads a reply: UTF-8, invalid sequences
    // replaced.
    static QString Text(const std::uint8_t* data, std::size_t size);
    static QByteArray Bytes(const std::uint8_t* data, std::size_t size);
};
