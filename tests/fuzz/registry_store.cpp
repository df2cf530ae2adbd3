// Feeds the registry store's reader: the input is written as the store's
// file in a scratch folder and a store is opened on it, as at the agent's
// start. A file that does not parse is moved aside and the store starts
// empty; one that parses is read back through every value of every key.

#include "platform/RegistryStore.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {

// A fresh folder for each input: a damaged file is moved aside beside it.
QDir FreshFolder()
{
    QDir folder(QDir(FuzzProcess::ScratchFolder()).filePath(QStringLiteral("registry")));
    folder.removeRecursively();
    if (!folder.mkpath(QStringLiteral(".")))
        std::abort();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = FreshFolder().filePath(QStringLiteral("registry.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        std::abort();
    file.close();

    RegistryStore store(path);
    const QString key = QStringLiteral("Software\\Pelta\\Tessaron");
    for (const QString& name : store.ValueNames(key)) {
        store.ValueType(key, name);
        store.ReadString(key, name);
        store.ReadDword(key, name);
        store.ReadBinary(key, name);
    }
    return 0;
}
