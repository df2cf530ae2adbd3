// Feeds the debug file reader: the input is written as the file "pelta.debug"
// in a scratch folder and read as the agent reads it at start.

#include "shell/settings/DebugFile.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = QDir(FuzzProcess::ScratchFolder()).filePath(DebugFile::FileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        std::abort();
    file.close();
    const DebugFile debug = DebugFile::Read(path);
    if (!debug.present)
        std::abort();
    debug.MemberTokenUrl();
    debug.ClientAuthUrl();
    return 0;
}
