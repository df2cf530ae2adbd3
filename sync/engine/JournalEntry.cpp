/*
 * Turns one JSON element of the journal into a JournalEntry. A small reader fills the fields in
 * order and stops at the first problem, which it records as the state and the problem text. The
 * kind comes from a fixed table of obj_type and action pairs. commit_desc supplies the status, the
 * version and the Base64url paths, which are decoded and passed through PathGuard; req_desc
 * supplies what a file entry needs. The entry starts as Unreadable and becomes Usable only when
 * every step its kind needs has succeeded.
 */
#include "sync/engine/JournalEntry.h"

#include "foundation/Constants.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/text/XMap.h"
#include "sync/rules/PathGuard.h"

#include <limits>
#include <optional>

namespace {

const QString kObject = QStringLiteral(":object:");

// A missing field reads as an empty string; Has tells an absent field from an empty one.
QString Value(const XMap& map, const char* name)
{
    const auto found = map.find(QLatin1String(name));
    return found == map.end() ? QString() : found->second;
}

bool Has(const XMap& map, const char* name)
{
    return map.find(QLatin1String(name)) != map.end();
}

int KindOf(const QString& objType, const QString& action)
{
    struct Row {
        const char* objType;
        const char* action;
        int kind;
    };
    static constexpr Row kinds[] = {
        {"file", "add", XSYNCFileAdd},         {"file", "edit", XSYNCFileMod},
        {"file", "recycle", XSYNCFileDel},     {"file", "move", XSYNCFileMove},
        {"folder", "add", XSYNCFolderAdd},     {"folder", "edit", XSYNCFolderMod},
        {"folder", "recycle", XSYNCFolderDel}, {"folder", "move", XSYNCFolderMove},
    };
    for (const Row& row : kinds) {
        if (objType == QLatin1String(row.objType) && action == QLatin1String(row.action))
            return row.kind;
    }
    // Any other pair gives XSYNCNOP, which Read reports as an unknown kind.
    return XSYNCNOP;
}

// A description that came as an object, or as a text holding one.
std::optional<XMap> Description(const JsonValue& entry, const XMap& fields, const char* name)
{
    // A field whose flattened value is the marker kObject is fetched from the entry as an object.
    // Any other value is parsed as JSON text.
    const QString value = Value(fields, name);
    if (value == kObject)
        return entry.FindObject(QLatin1String(name)).ObjectToMap();
    const JsonValue parsed = JsonValue::Parse(value);
    // An absent field, or text that does not parse to an object, gives no description.
    if (!Has(fields, name) || !parsed.IsObject())
        return std::nullopt;
    return parsed.ObjectToMap();
}

std::optional<std::int64_t> Count(const XMap& map, const char* name)
{
    bool ok = false;
    const std::int64_t value = Value(map, name).toLongLong(&ok);
    // A non-integer or negative value gives nullopt, so a size of "-1" makes a file entry
    // Unreadable.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// The engine's own folder, never synchronised.
bool IsCacheFolder(const QString& relative)
{
    // Matches the cache folder and everything under it, but not a sibling whose name merely starts
    // the same way.
    const QString cache = QLatin1Char('\\') + CacheFolderName;
    return relative == cache || relative.startsWith(cache + QLatin1Char('\\'));
}

class EntryReader {
public:
    explicit EntryReader(JournalEntry& entry) : entry_(entry) {}

    void Read(const JsonValue& value)
    {
        if (!value.IsObject())
            return Unreadable(QStringLiteral("not an object"));
        const XMap fields = value.ObjectToMap();
        entry_.agentKey = Value(fields, "agent_key");
        entry_.commitTime = Value(fields, "commit_time");
        entry_.objType = Value(fields, "obj_type");
        entry_.action = Value(fields, "action");

        const std::optional<XMap> commit = Description(value, fields, "commit_desc");
        if (!commit)
            return Unreadable(QStringLiteral("no commit_desc object"));
        // Any status other than "1", including a missing one, marks the entry Failed and reads
        // nothing more, so kind, paths and version keep their defaults.
        if (Value(*commit, "status") != QLatin1String("1")) {
            entry_.state = JournalEntry::State::Failed;
            return;
        }
        entry_.kind = KindOf(entry_.objType, entry_.action);
        if (entry_.kind == XSYNCNOP)
            return Unreadable(QStringLiteral("unknown kind"));
        entry_.isFolder = entry_.objType == QLatin1String("folder");
        entry_.version = Value(*commit, "version");

        // A failed step has set the state to Unreadable or Refused already, and returning keeps
        // it.
        if (!ReadPaths(*commit) || !ReadFileFacts(value, fields))
            return;
        entry_.state = JournalEntry::State::Usable;
    }

private:
    void Unreadable(const QString& problem)
    {
        entry_.state = JournalEntry::State::Unreadable;
        entry_.problem = problem;
    }

    bool ReadPaths(const XMap& commit)
    {
        // A move needs both paths. When the source fails, the destination is never read because of
        // the short-circuit.
        if (!entry_.IsMove())
            return ReadPath(commit, "my_base64_full_path_name", entry_.path);
        return ReadPath(commit, "my_base64_orig_full_path_name", entry_.path) &&
               ReadPath(commit, "my_base64_dest_full_path_name", entry_.destPath);
    }

    bool ReadPath(const XMap& commit, const char* name, QString& relative)
    {
        const QString wire = Value(commit, name);
        // An empty field and text that does not decode both end as Unreadable.
        const std::optional<QString> decoded = wire.isEmpty() ? std::nullopt : Base64UrlDecodeText(wire);
        if (!decoded) {
            Unreadable(QString::fromLatin1(name) + QStringLiteral(" missing or not Base64url"));
            return false;
        }
        QString reason;
        relative = PathGuard::FromServicePath(*decoded, reason);
        // A path that PathGuard accepts may still be the sync root or the cache folder, and both
        // are Refused.
        if (relative == QLatin1String("\\"))
            reason = QStringLiteral("the sync folder itself");
        else if (IsCacheFolder(relative))
            reason = QStringLiteral("the cache folder");
        if (!reason.isEmpty()) {
            // On refusal the decoded service path is kept, so log lines show what the service
            // named.
            relative = *decoded;
            entry_.state = JournalEntry::State::Refused;
            entry_.problem = reason;
            return false;
        }
        return true;
    }

    // What a file's entry carries beyond its paths, by kind, as the
    // committing agent sent it: an add or a change its "size" and
    // "local_mtime", a move its "local_mtime" only (no size; an older
    // agent's move may lack the time too). A deletion and the folders carry
    // nothing that is read.
    bool ReadFileFacts(const JsonValue& value, const XMap& fields)
    {
        // Folder entries and file deletions return before the version check, so they need neither
        // a version nor req_desc.
        if (entry_.isFolder || entry_.kind == XSYNCFileDel)
            return true;
        // A version equal to kObject came as an object, not as text, and is not usable.
        if (entry_.version.isEmpty() || entry_.version == kObject) {
            Unreadable(QStringLiteral("no version"));
            return false;
        }
        const std::optional<XMap> request = Description(value, fields, "req_desc");
        if (entry_.kind == XSYNCFileMove)
            return ReadMoveTime(request);
        const std::optional<std::int64_t> mtime = request ? Count(*request, "local_mtime") : std::nullopt;
        const std::optional<std::int64_t> size = request ? Count(*request, "size") : std::nullopt;
        // Both values must be present and the time must fit in 32 bits. A local_mtime of
        // 2147483648 makes the entry Unreadable.
        if (!mtime || !size || *mtime > std::numeric_limits<std::int32_t>::max()) {
            Unreadable(QStringLiteral("no req_desc with local_mtime and size"));
            return false;
        }
        entry_.mtime = *mtime;
        entry_.size = *size;
        // A requested path never fails the entry.
        ReadRequestedPath(*request);
        return true;
    }

    // Optional: an entry without it (or with one that cannot be used here)
    // is replayed all the same.
    void ReadRequestedPath(const XMap& request)
    {
        const QString wire = Value(request, "my_base64_full_path_name");
        const std::optional<QString> decoded = wire.isEmpty() ? std::nullopt : Base64UrlDecodeText(wire);
        QString reason;
        // The reason is not checked; requestedPath is whatever FromServicePath returns for the
        // decoded text.
        if (decoded)
            entry_.requestedPath = PathGuard::FromServicePath(*decoded, reason);
    }

    bool ReadMoveTime(const std::optional<XMap>& request)
    {
        // A move without req_desc or without local_mtime keeps mtime at 0. A time that is present
        // but malformed makes the move Unreadable.
        if (!request || !Has(*request, "local_mtime"))
            return true;
        const std::optional<std::int64_t> mtime = Count(*request, "local_mtime");
        if (!mtime || *mtime > std::numeric_limits<std::int32_t>::max()) {
            Unreadable(QStringLiteral("req_desc local_mtime not a time"));
            return false;
        }
        entry_.mtime = *mtime;
        return true;
    }

    JournalEntry& entry_;
};

}  // namespace

JournalEntry JournalEntry::Read(const JsonValue& value)
{
    JournalEntry entry;
    // The reader fills the entry in place; if it stops early, the state stays at its Unreadable
    // default or holds the state it set.
    EntryReader(entry).Read(value);
    return entry;
}

bool JournalEntry::IsMove() const
{
    return kind == XSYNCFileMove || kind == XSYNCFolderMove;
}

const QString& JournalEntry::JournalPath() const
{
    // renamedFrom is set once the replay has rewritten path to follow a move, and it keeps the
    // first name the journal gave.
    return renamedFrom.isEmpty() ? path : renamedFrom;
}

QString JournalEntry::Describe() const
{
    QString text = objType + QLatin1Char(',') + action + QLatin1Char(':') + path;
    if (IsMove())
        text += QStringLiteral("->") + destPath;
    return text;
}
