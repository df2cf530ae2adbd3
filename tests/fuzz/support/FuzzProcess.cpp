/*
 * Builds the shared set-up for the fuzz targets. One temporary directory holds the home, config
 * and data folders, and a shared PeltaReg sits on an in-memory registry store.
 * LLVMFuzzerInitialize calls Prepare once, before the first input. Prepare points the environment
 * at the scratch folders, sets the process-wide globals to a release, online state, and stores a
 * far-dated access key. Targets then use Text or Bytes to turn raw input into Qt strings.
 */
#include "tests/fuzz/support/FuzzProcess.h"

#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/TimeHelpers.h"
#include "platform/RegistryStore.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir& Scratch()
{
    static QTemporaryDir dir;
    return dir;
}

RegistryStore& Store()
{
    // In memory, so registry writes made while fuzzing never reach a file.
    static const std::unique_ptr<RegistryStore> store = RegistryStore::InMemory();
    return *store;
}

}  // namespace

void FuzzProcess::Prepare()
{
    static bool prepared = false;
    // The static flag makes any later call a no-op, whichever target makes it.
    if (prepared)
        return;
    prepared = true;
    // Every later lookup of home, config or data folders resolves inside the scratch directory.
    const QByteArray home = Scratch().filePath(QStringLiteral("home")).toUtf8();
    const QByteArray data = Scratch().filePath(QStringLiteral("data")).toUtf8();
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
    ::setenv("TESSARON_HOME", data.constData(), 1);

    ServerProfile = QStringLiteral("RELEASE");
    ApiKey = ProgramApiKey;
    ApiSecret = ProgramApiSecret;
    ApiMethodMap.clear();
    PeltaReg::FillApiMethodMap(ApiMethodMap);
    AppState = XAPPOnline;
    NetFailCount = 0;
    DebugMode = false;
    LogMask = 0x7FFFFFFF;

    // The expiry is ten years ahead: 10 × 365 × 86400 = 315,360,000 seconds after now.
    Reg().SetAccessKey(QStringLiteral("c2QrwxY9WWBrG5Dfff0iKMz"), UnixTimeNow() + 10 * 365 * 86400,
                       QStringLiteral("0123456789abcdef0123456789abcdef"));
}

QString FuzzProcess::ScratchFolder()
{
    return Scratch().path();
}

PeltaReg& FuzzProcess::Reg()
{
    // Created on first call over the in-memory store; Prepare's call makes this happen before any
    // input.
    static PeltaReg reg(Store());
    return reg;
}

void FuzzProcess::FillSettings(PeltaSyncAgentSetting& settings)
{
    settings.Set(QStringLiteral("user_id"), UserId);
    settings.Set(QStringLiteral("user_sn"), UserSn);
    settings.Set(QStringLiteral("agent_key"), AgentKey);
    settings.Set(QStringLiteral("agent_name_base64"), QStringLiteral("bGFwdG9w"));
    settings.Set(QStringLiteral("sync_folder_md5sum"), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

QString FuzzProcess::Text(const std::uint8_t* data, std::size_t size)
{
    // Invalid UTF-8 is replaced rather than rejected, so every input yields some text.
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QByteArray FuzzProcess::Bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Every target's set-up, once before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzProcess::Prepare();
    return 0;
}
