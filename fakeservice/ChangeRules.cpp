/*
 * Validates and applies the changes an agent registers through the sync journal, against a
 * FakeTree. Parse turns the action word, object type and req_desc JSON into a FakeChange or a
 * refusal message; Check tests that change against the current tree and quota without altering it;
 * Apply performs it and returns the new version with a journal entry. A file add or edit that
 * clashes with the live file is stored beside it as a conflict copy. RequestDesc and the word
 * functions write a change back in the form Parse reads.
 */
#include "fakeservice/ChangeRules.h"

#include "fakeservice/FakeMessages.h"
#include "fakeservice/ServicePath.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ChangeRules {

namespace {

std::optional<FakeObjType> ObjTypeOf(const QString& word)
{
    if (word == u"file")
        return FakeObjType::File;
    if (word == u"folder")
        return FakeObjType::Folder;
    return std::nullopt;
}

std::optional<FakeAction> ActionOf(FakeObjType type, const QString& word)
{
    if (word == u"add")
        return FakeAction::Add;
    // edit exists only for files; for a folder it falls through to the refusal below.
    if (word == u"edit" && type == FakeObjType::File)
        return FakeAction::Edit;
    if (word == u"recycle")
        return FakeAction::Recycle;
    if (word == u"move")
        return FakeAction::Move;
    if (word == u"get")
        return FakeAction::Get;
    return std::nullopt;  // folder "mod"/"edit" included: nothing to change
}

// A value of req_desc as text: the client sends strings, numbers are taken too.
QString Text(const QJsonObject& desc, const char* name)
{
    const QJsonValue value = desc.value(QLatin1String(name));
    // A number is turned into integer text by toInteger, so {"size":12} reads the same as
    // {"size":"12"}; other JSON types give an empty text.
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return QString();
}

std::optional<std::int64_t> Number(const QJsonObject& desc, const char* name)
{
    const QString text = Text(desc, name);
    // An absent or empty value counts as 0; "-5" or "12x" give no value, and Parse then refuses
    // the request.
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

std::optional<QString> ObjectPath(const QJsonObject& desc, const char* name)
{
    std::optional<QString> path = ServicePath::FromWire(Text(desc, name));
    // The root itself is refused as a target, as is any path that does not decode.
    if (!path || *path == ServicePath::Root)
        return std::nullopt;
    return path;
}

Parsed Refuse(const char* message)
{
    return Parsed{std::nullopt, QString::fromUtf8(message)};
}

bool ReadPaths(const QJsonObject& desc, FakeChange& change)
{
    // A move needs both its original and destination paths; a path that fails to read is left
    // empty in the change and the whole read fails.
    if (change.action != FakeAction::Move) {
        const std::optional<QString> path = ObjectPath(desc, "my_base64_full_path_name");
        change.path = path.value_or(QString());
        return path.has_value();
    }
    const std::optional<QString> orig = ObjectPath(desc, "my_base64_orig_full_path_name");
    const std::optional<QString> dest = ObjectPath(desc, "my_base64_dest_full_path_name");
    change.origPath = orig.value_or(QString());
    change.destPath = dest.value_or(QString());
    return orig && dest;
}

QString Message(const char* text)
{
    return QString::fromUtf8(text);
}

QString CheckFileStore(const FakeTree& tree, const FakeChange& change, std::int64_t quotaTotal)
{
    // A live folder at the file's path is refused; a live file there is replaced, and its size is
    // counted below.
    const FakeItem* existing = tree.FindLive(change.path);
    if (existing && existing->isFolder)
        return Message(FakeMessages::ObjectPathError);
    if (!tree.IsLiveFolder(ServicePath::Parent(change.path)))
        return Message(FakeMessages::ParentNotExist);
    // The replaced file's size is freed first: with 900 bytes used, an old file of 100 and a new
    // one of 250, the total is 1050, over a 1000-byte quota.
    const std::int64_t freed = existing ? existing->size : 0;
    if (tree.UsedBytes() - freed + change.size > quotaTotal)
        return Message(FakeMessages::QuotaFull);
    return QString();
}

QString CheckFolderAdd(const FakeTree& tree, const FakeChange& change)
{
    const FakeItem* existing = tree.FindLive(change.path);
    // A live folder at the path answers FolderExists and a live file ObjectPathError; the parent
    // must be a live folder.
    if (existing)
        return Message(existing->isFolder ? FakeMessages::FolderExists : FakeMessages::ObjectPathError);
    if (!tree.IsLiveFolder(ServicePath::Parent(change.path)))
        return Message(FakeMessages::ParentNotExist);
    return QString();
}

QString CheckPresent(const FakeTree& tree, const QString& path, bool folder, const char* notFound,
                     const char* recycled)
{
    // Find also returns recycled items, so a recycled target gets its own message; an item of the
    // other kind counts as not found.
    const FakeItem* item = tree.Find(path);
    if (!item || item->isFolder != folder)
        return Message(notFound);
    if (item->recycled)
        return Message(recycled);
    return QString();
}

QString CheckRecycle(const FakeTree& tree, const FakeChange& change)
{
    if (change.objType == FakeObjType::Folder)
        return CheckPresent(tree, change.path, true, FakeMessages::FolderNotFound,
                            FakeMessages::FolderRecycled);
    return CheckPresent(tree, change.path, false, FakeMessages::FileNotFound, FakeMessages::FileRecycled);
}

QString CheckMove(const FakeTree& tree, const FakeChange& change)
{
    const bool folder = change.objType == FakeObjType::Folder;
    const QString present =
        folder ? CheckPresent(tree, change.origPath, true, FakeMessages::OrigFolderNotFound,
                              FakeMessages::OrigFolderRecycled)
               : CheckPresent(tree, change.origPath, false, FakeMessages::OrigFileNotFound,
                              FakeMessages::OrigFileRecycled);
    if (!present.isEmpty())
        return present;
    // A folder may not move into its own subtree: /a to /a/b is refused. A move onto its own path
    // passes this test but then finds itself live at the destination.
    if (folder && change.destPath != change.origPath && ServicePath::IsWithin(change.destPath, change.origPath))
        return Message(FakeMessages::ObjectPathError);
    if (!tree.IsLiveFolder(ServicePath::Parent(change.destPath)))
        return Message(FakeMessages::ParentOfDestNotExist);
    if (tree.FindLive(change.destPath))
        return Message(folder ? FakeMessages::DestFolderExists : FakeMessages::DestFileExists);
    return QString();
}

QString CheckGet(const FakeTree& tree, const FakeChange& change)
{
    // Only live items count for get, so a recycled file is reported as not found.
    const FakeItem* item = tree.FindLive(change.path);
    const bool folder = change.objType == FakeObjType::Folder;
    if (!item || item->isFolder != folder)
        return Message(folder ? FakeMessages::FolderNotFound : FakeMessages::FileNotFound);
    return QString();
}

bool IsStale(const FakeItem& existing, const FakeChange& change, FakeAddOverExisting addOverExisting)
{
    // An edit without a base version is never stale; with version 3 live, an edit based on "2" is.
    if (change.action == FakeAction::Edit)
        return !change.baseVersion.isEmpty() && change.baseVersion != QString::number(existing.version);
    // An add carries no base version. Under the conflict-copy answer the
    // same file registered twice passes and anything else is kept beside
    // the service's file; under the overwrite answer every add replaces it.
    if (addOverExisting == FakeAddOverExisting::Overwrite)
        return false;
    return existing.size != change.size || existing.localMtime != change.localMtime;
}

QString FreeConflictPath(const FakeTree& tree, const QString& path)
{
    const QString folder = ServicePath::Parent(path);
    const QString name = ServicePath::Name(path);
    // Numbers are tried from 1 upward until a name has no live item, so the lowest free conflict
    // name is used.
    for (int number = 1;; ++number) {
        const QString candidate = ServicePath::Join(folder, ServicePath::ConflictName(name, number));
        if (!tree.FindLive(candidate))
            return candidate;
    }
}

FakeJournalEntry EntryFor(const FakeChange& change, const FakeItem& item)
{
    FakeJournalEntry entry;
    // The entry holds the applied version and, for a move, both paths; for other actions it holds
    // the stored item's path.
    entry.objType = ObjTypeWord(change.objType);
    entry.action = ActionWord(change.action);
    entry.version = QString::number(item.version);
    if (change.action == FakeAction::Move) {
        entry.origPath = change.origPath;
        entry.destPath = change.destPath;
    } else {
        entry.path = item.path;
    }
    return entry;
}

Applied Done(const FakeChange& change, const FakeItem& item)
{
    Applied applied;
    applied.result.version = QString::number(item.version);
    applied.entry = EntryFor(change, item);
    return applied;
}

Applied StoreConflictCopy(FakeTree& tree, const FakeChange& change, const FakeContent& content)
{
    const QString copyPath = FreeConflictPath(tree, change.path);
    // The copy is stored as a new file and journaled as an add of the copy's path, while the
    // result carries the conflict flag and that path for the client.
    const FakeItem& copy = tree.Store(copyPath, false, change.localMtime, change.size, content);
    FakeChange asAdd = change;
    asAdd.action = FakeAction::Add;
    Applied applied = Done(asAdd, copy);
    applied.result.conflict = true;
    applied.result.conflictPath = copyPath;
    return applied;
}

Applied StoreFile(FakeTree& tree, const FakeChange& change, const FakeContent& content,
                  FakeAddOverExisting addOverExisting)
{
    const FakeItem* existing = tree.FindLive(change.path);
    // Without a live file at the path an add or edit simply stores; the stale test only runs
    // against an existing live file.
    if (existing && IsStale(*existing, change, addOverExisting))
        return StoreConflictCopy(tree, change, content);
    return Done(change, tree.Store(change.path, false, change.localMtime, change.size, content));
}

}  // namespace

Parsed Parse(const QString& action, const QString& objType, const QString& reqDesc)
{
    const std::optional<FakeObjType> type = ObjTypeOf(objType);
    // Refusals come in the order type, action, JSON, paths, numbers; an unknown object type
    // answers ObjectPathError.
    if (!type)
        return Refuse(FakeMessages::ObjectPathError);
    const std::optional<FakeAction> act = ActionOf(*type, action);
    if (!act)
        return Refuse(FakeMessages::CachingDataExpired);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reqDesc.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Refuse(FakeMessages::ReqDescError);
    const QJsonObject desc = document.object();

    FakeChange change;
    change.objType = *type;
    change.action = *act;
    if (!ReadPaths(desc, change))
        return Refuse(FakeMessages::ObjectPathError);
    const std::optional<std::int64_t> mtime = Number(desc, "local_mtime");
    const std::optional<std::int64_t> size = Number(desc, "size");
    if (!mtime || !size)
        return Refuse(FakeMessages::ReqDescError);
    change.localMtime = *mtime;
    // Folders always carry size 0, whatever req_desc says.
    change.size = *type == FakeObjType::File ? *size : 0;
    change.baseVersion = Text(desc, "version");
    return Parsed{change, QString()};
}

QString Check(const FakeTree& tree, const FakeChange& change, std::int64_t quotaTotalBytes)
{
    switch (change.action) {
    case FakeAction::Add:
    case FakeAction::Edit:
        // Add and edit share these rules; for folders only add arrives from Parse, which refuses
        // folder edits.
        return change.objType == FakeObjType::File ? CheckFileStore(tree, change, quotaTotalBytes)
                                                   : CheckFolderAdd(tree, change);
    case FakeAction::Recycle:
        return CheckRecycle(tree, change);
    case FakeAction::Move:
        return CheckMove(tree, change);
    case FakeAction::Get:
        return CheckGet(tree, change);
    }
    // Reached only for an action value outside the enum.
    return Message(FakeMessages::CachingDataExpired);
}

Applied Apply(FakeTree& tree, const FakeChange& change, const FakeContent& content,
              FakeAddOverExisting addOverExisting)
{
    // Apply repeats none of Check's tests; it acts on the tree as the change says.
    switch (change.action) {
    case FakeAction::Add:
    case FakeAction::Edit:
        if (change.objType == FakeObjType::File)
            return StoreFile(tree, change, content, addOverExisting);
        return Done(change, tree.Store(change.path, true, change.localMtime, 0, FakeContent()));
    case FakeAction::Recycle:
        return Done(change, tree.Recycle(change.path));
    case FakeAction::Move:
        return Done(change, tree.Move(change.origPath, change.destPath));
    case FakeAction::Get:
        break;
    }
    // Get changes nothing, so it ends here with the SyncJournalExpired refusal and no journal
    // entry.
    Applied refused;
    refused.result.message = Message(FakeMessages::SyncJournalExpired);
    return refused;
}

QString RequestDesc(const FakeChange& change)
{
    const auto text = [](std::int64_t value) { return QString::number(value); };
    // All numbers are written as strings, the form Text and Number read back.
    QJsonObject desc{{QStringLiteral("local_mtime"), text(change.localMtime)}};
    if (change.action == FakeAction::Move) {
        desc.insert(QStringLiteral("my_base64_orig_full_path_name"), ServicePath::ToWire(change.origPath));
        desc.insert(QStringLiteral("my_base64_dest_full_path_name"), ServicePath::ToWire(change.destPath));
    } else {
        desc.insert(QStringLiteral("my_base64_full_path_name"), ServicePath::ToWire(change.path));
    }
    // size and upload_type are written only for a file add or edit, and version only for an edit;
    // Parse reads a missing size as 0.
    if (change.objType == FakeObjType::File && (change.action == FakeAction::Add || change.action == FakeAction::Edit)) {
        desc.insert(QStringLiteral("size"), text(change.size));
        desc.insert(QStringLiteral("upload_type"), QStringLiteral("postFile2"));
    }
    if (change.action == FakeAction::Edit)
        desc.insert(QStringLiteral("version"), change.baseVersion);
    return QString::fromUtf8(QJsonDocument(desc).toJson(QJsonDocument::Compact));
}

QString ObjTypeWord(FakeObjType type)
{
    // Any type but Folder is written as "file".
    return type == FakeObjType::Folder ? QStringLiteral("folder") : QStringLiteral("file");
}

QString ActionWord(FakeAction action)
{
    switch (action) {
    case FakeAction::Add:
        return QStringLiteral("add");
    case FakeAction::Edit:
        return QStringLiteral("edit");
    case FakeAction::Recycle:
        return QStringLiteral("recycle");
    case FakeAction::Move:
        return QStringLiteral("move");
    case FakeAction::Get:
        return QStringLiteral("get");
    }
    // Reached only for a value outside the enum, which yields an empty word.
    return QString();
}

}  // namespace ChangeRules
