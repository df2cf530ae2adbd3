/*
 * Strips the engine's own notes from a deletion's or move's stored options before sending; other
 * actions' options pass through untouched.
 */
#include "sync/engine/RequestOptions.h"

#include "foundation/Constants.h"
#include "foundation/text/PeltaJSON.h"
#include "sync/engine/FolderDeletionNote.h"

namespace {

bool KeepsKnownVersion(int action)
{
    return action == XSYNCFileDel || action == XSYNCFolderDel || action == XSYNCFileMove ||
           action == XSYNCFolderMove;
}

}  // namespace

QString RequestOptions::Sent(int action, const QString& opt)
{
    if (!KeepsKnownVersion(action))
        return opt;
    XMap pairs = PeltaJSON::ParseToMap(opt);
    // Zero erased means no note was there, so the stored text goes out as is, not re-serialized.
    if (pairs.erase(QStringLiteral("version")) + pairs.erase(QString::fromLatin1(KnownTime)) +
            pairs.erase(FolderDeletionNote::Name) ==
        0)
        return opt;
    return PeltaJSON::MapToJson(pairs);
}
