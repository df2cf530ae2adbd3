/*
 * Keeps keys, each holding typed named values, in memory and mirrors them to a JSON file. The
 * constructor loads the file once. A missing file leaves the store empty. A file that cannot be
 * read, or a damaged one that cannot be moved aside, sets saveBlocked_, so later saves fail
 * instead of overwriting it. Each public reader and writer takes mutex_. Every change to the map
 * ends in SaveLocked, which serialises all of keys_ with ToJson and renames a flushed temporary
 * file over the target. An empty file path makes the store memory-only, and its saves succeed
 * without touching disk.
 */
#include "platform/RegistryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Value = RegistryStore::Value;
using Keys = RegistryStore::Keys;

// ---- File descriptors and files ------------------------------------------

class UniqueFd {
public:
    // Owns one descriptor and closes it on destruction; copying is deleted so no two owners close
    // the same descriptor.
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // The descriptor is marked closed even when close fails, so the destructor does not close it
    // again. ReplaceFile uses the false result to catch write errors that only show up at close.
    bool Close()
    {
        if (fd_ < 0)
            return true;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// Turns an errno value into text in the local encoding for the warnings and error messages.
QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates every missing folder of the path with mode 0700.
bool EnsureFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // Makes each prefix that ends before a '/' or at the end of the path. For "/a/b" it tries "/a"
    // and then "/a/b". Starting at 1 skips the empty prefix before a leading slash.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray prefix = path.left(i);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    // EEXIST from mkdir also comes from an existing non-folder, so stat confirms that the final
    // path is a folder.
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const QByteArray& data)
{
    // Loops because write may take fewer bytes than asked. EINTR retries; zero or any other
    // negative result fails and leaves errno for the caller.
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Syncs the folder itself so the new directory entry made by rename is made durable. Errors here
// are not reported.
void SyncFolder(const QByteArray& folder)
{
    UniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());
}

// Writes the data to a temporary file beside the target (mode 0600, flushed)
// and renames it over the target.
bool ReplaceFile(const QString& filePath, const QByteArray& data, QString& error)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!EnsureFolder(folder)) {
        error = QStringLiteral("cannot create folder %1: %2").arg(folder, ErrnoText(errno));
        return false;
    }
    const QByteArray target = QFile::encodeName(filePath);
    // mkostemp replaces the six X's in temp with a unique suffix. The file sits beside the target,
    // so the later rename stays within one file system.
    QByteArray temp = target + ".tmp-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        error = QStringLiteral("cannot create a temporary file: %1").arg(ErrnoText(errno));
        return false;
    }
    // Mode 0600 is set before any data goes in. fsync makes the content durable before the rename
    // shows it under the target name.
    const bool written = ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), data) && ::fsync(fd.Get()) == 0;
    // Saved before Close runs, so a failure in fchmod, write or fsync is reported with its own
    // errno.
    const int writeErrno = errno;
    if (!fd.Close() || !written) {
        error = QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(temp), ErrnoText(writeErrno));
        ::unlink(temp.constData());
        return false;
    }
    // rename replaces the target in one step, so readers see either the old or the new content. On
    // failure the temporary file is removed and the target is left as it was.
    if (::rename(temp.constData(), target.constData()) != 0) {
        error = QStringLiteral("cannot replace %1: %2").arg(filePath, ErrnoText(errno));
        ::unlink(temp.constData());
        return false;
    }
    SyncFolder(QFile::encodeName(folder));
    return true;
}

enum class ReadOutcome { Read, Missing, Failed };

// Reads to end of file in 64 KiB chunks, appending each to data. ENOENT on open is Missing, so
// Load treats a first run as empty. Any other open or read error is Failed, and error holds its
// errno.
ReadOutcome ReadWholeFile(const QString& filePath, QByteArray& data, int& error)
{
    UniqueFd fd(::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = errno;
        return error == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return ReadOutcome::Failed;
        }
        if (n == 0)
            return ReadOutcome::Read;
        data.append(buffer, n);
    }
}

// Renames the file to "<file>.damaged-<timestamp>" without replacing anything
// already there; gives the new name, or an empty text when it failed.
QString MoveAside(const QString& filePath)
{
    // Tries up to 100 names: the stamped name, then the same name with -1, -2 and so on.
    // RENAME_NOREPLACE refuses an existing target with EEXIST, which moves on to the next suffix.
    // Any other error except EINVAL and ENOSYS gives up with an empty result.
    const QByteArray from = QFile::encodeName(filePath);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = filePath + QStringLiteral(".damaged-") + stamp;
        if (attempt > 0)
            name += QStringLiteral("-%1").arg(attempt);
        const QByteArray to = QFile::encodeName(name);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return {};
        // The file system cannot refuse to replace: check first, then rename.
        struct stat info {};
        // A taken name moves on to the next suffix. Otherwise the result of a plain rename decides
        // the outcome, and no further names are tried.
        if (::lstat(to.constData(), &info) == 0)
            continue;
        return ::rename(from.constData(), to.constData()) == 0 ? name : QString();
    }
    return {};
}

// ---- JSON form -------------------------------------------------------------
//
// { "<key path>": { "<value name>": { "type": "<type>", "value": "<text>" } } }
// where type is string, expand_string, dword (decimal text) or binary (Base64).

const char* TypeName(RegistryValueType type)
{
    // None maps to the empty text, which TypeFromName never matches.
    switch (type) {
    case RegistryValueType::String: return "string";
    case RegistryValueType::ExpandString: return "expand_string";
    case RegistryValueType::Dword: return "dword";
    case RegistryValueType::Binary: return "binary";
    case RegistryValueType::None: break;
    }
    return "";
}

RegistryValueType TypeFromName(const QString& name)
{
    // Only the four exact names, case included, are recognised. Anything else gives None, which
    // ValueFromText rejects.
    for (RegistryValueType type : {RegistryValueType::String, RegistryValueType::ExpandString,
                                   RegistryValueType::Dword, RegistryValueType::Binary}) {
        if (name == QLatin1String(TypeName(type)))
            return type;
    }
    return RegistryValueType::None;
}

// Gives the text stored in the file: strings as they are, dwords in decimal, binary as Base64.
QString ValueText(const Value& value)
{
    switch (value.type) {
    case RegistryValueType::String:
    case RegistryValueType::ExpandString: return value.text;
    case RegistryValueType::Dword: return QString::number(value.dword);
    case RegistryValueType::Binary: return QString::fromLatin1(value.bytes.toBase64());
    case RegistryValueType::None: break;
    }
    return {};
}

// Accepts 1 to 10 ASCII digits with no sign or spaces. Ten digits cannot overflow 64 bits, so the
// final check is enough. "4294967296" fails; "0004294967" passes as 4294967.
bool ParseDword(const QString& text, std::uint32_t& result)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    std::uint64_t number = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
    }
    if (number > 0xFFFFFFFFull)
        return false;
    result = static_cast<std::uint32_t>(number);
    return true;
}

// The type is set even when the text fails to parse. Binary decoding aborts on any invalid Base64,
// and the decoding status decides the result.
bool ValueFromText(RegistryValueType type, const QString& text, Value& value)
{
    value.type = type;
    switch (type) {
    case RegistryValueType::String:
    case RegistryValueType::ExpandString: value.text = text; return true;
    case RegistryValueType::Dword: return ParseDword(text, value.dword);
    case RegistryValueType::Binary: {
        auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        value.bytes = std::move(decoded.decoded);
        return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    }
    case RegistryValueType::None: break;
    }
    return false;
}

QString JsonText(const rapidjson::Value& value)
{
    return QString::fromUtf8(value.GetString(), static_cast<qsizetype>(value.GetStringLength()));
}

// Gives null when the member is absent or is not a string, so callers need only one test.
const rapidjson::Value* StringMember(const rapidjson::Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString())
        return nullptr;
    return &it->value;
}

bool ParseValue(const rapidjson::Value& json, Value& value, QString& error)
{
    // Both members must exist and be strings; any other members are ignored. The error quotes at
    // most 40 characters of the stored text.
    const rapidjson::Value* type = json.IsObject() ? StringMember(json, "type") : nullptr;
    const rapidjson::Value* text = json.IsObject() ? StringMember(json, "value") : nullptr;
    if (!type || !text) {
        error = QStringLiteral("a value needs the texts \"type\" and \"value\"");
        return false;
    }
    const QString typeName = JsonText(*type);
    if (!ValueFromText(TypeFromName(typeName), JsonText(*text), value)) {
        error = QStringLiteral("a value of type \"%1\" cannot hold \"%2\"").arg(typeName, JsonText(*text).left(40));
        return false;
    }
    return true;
}

// The file is three objects deep (keys, values, a value's type and text).
// Anything nested deeper is damaged; the limit leaves room to say so rather
// than recurse through whatever a damaged file holds.
constexpr int kMaxDepth = 16;

// Hands the reader's events on to the document, refusing to open an object
// or array beyond kMaxDepth. The reader runs iteratively, and the document's
// pool allocator frees its values without walking them, so no depth reaches
// the stack.
template <typename Handler>
class DepthLimit : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthLimit<Handler>> {
public:
    // Forwards every reader event unchanged, except that starting an object or array first counts
    // depth and may refuse.
    explicit DepthLimit(Handler& handler) : handler_(handler) {}

    bool TooDeep() const { return tooDeep_; }

    bool Null() { return handler_.Null(); }
    bool Bool(bool b) { return handler_.Bool(b); }
    bool Int(int i) { return handler_.Int(i); }
    bool Uint(unsigned u) { return handler_.Uint(u); }
    bool Int64(std::int64_t i) { return handler_.Int64(i); }
    bool Uint64(std::uint64_t u) { return handler_.Uint64(u); }
    bool Double(double d) { return handler_.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return handler_.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return handler_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return handler_.Key(text, length, copy); }
    // A false return from a handler stops the reader with an error. ParseDocument tells this case
    // apart from others through TooDeep.
    bool StartObject() { return Enter() && handler_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        // An end only arrives for a start that was accepted, so depth_ always equals the number of
        // containers still open.
        --depth_;
        return handler_.EndObject(members);
    }
    bool StartArray() { return Enter() && handler_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return handler_.EndArray(elements);
    }

private:
    bool Enter()
    {
        // The 17th nested opening sets tooDeep_ and refuses. A well-formed file only reaches depth
        // 3: the top object, a key and a value.
        tooDeep_ = ++depth_ > kMaxDepth;
        return !tooDeep_;
    }

    Handler& handler_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

bool ParseDocument(const QByteArray& raw, rapidjson::Document& doc, QString& error)
{
    rapidjson::ParseResult result;
    bool tooDeep = false;
    // Populate passes the document in as the handler. Wrapping it in DepthLimit gives the document
    // only events within the limit. kParseIterativeFlag keeps the reader off the call stack, and
    // the encoding flag rejects invalid UTF-8.
    const auto generate = [&](rapidjson::Document& handler) {
        DepthLimit<rapidjson::Document> limited(handler);
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(raw.constData(), static_cast<size_t>(raw.size()));
        result = reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(stream, limited);
        // Copied out because limited exists only inside the lambda.
        tooDeep = limited.TooDeep();
        return !result.IsError();
    };
    doc.Populate(generate);
    // Checked first because a refused start also leaves result in error, as a handler termination,
    // which would otherwise get the generic message.
    if (tooDeep) {
        error = QStringLiteral("nested deeper than %1 levels at offset %2").arg(kMaxDepth).arg(result.Offset());
        return false;
    }
    if (result.IsError()) {
        error = QStringLiteral("%1 at offset %2")
                    .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                    .arg(result.Offset());
        return false;
    }
    return true;
}

bool ParseJson(const QByteArray& raw, Keys& keys, QString& error)
{
    rapidjson::Document doc;
    if (!ParseDocument(raw, doc, error))
        return false;
    if (!doc.IsObject()) {
        error = QStringLiteral("the top level is not an object");
        return false;
    }
    for (const auto& key : doc.GetObject()) {
        // Every top-level member must have a non-empty name and an object as its value. Duplicate
        // key names in the JSON merge into one key, and later values replace earlier ones with the
        // same name.
        if (!key.value.IsObject() || key.name.GetStringLength() == 0) {
            error = QStringLiteral("key \"%1\" is not an object of values").arg(JsonText(key.name));
            return false;
        }
        // The key is created before its values are read, so an empty object still gives a key with
        // no values.
        auto& values = keys[JsonText(key.name)];
        for (const auto& entry : key.value.GetObject()) {
            Value value;
            if (!ParseValue(entry.value, value, error)) {
                // Prefixes the location as key, a single backslash, then name. For key "A" and
                // value "B" the message begins "A\B: ".
                error = QStringLiteral("%1\\%2: %3").arg(JsonText(key.name), JsonText(entry.name), error);
                return false;
            }
            values[JsonText(entry.name)] = std::move(value);
        }
    }
    return true;
}

template <typename Writer>
void WriteText(Writer& writer, const QString& text, bool asKey)
{
    // Passes an explicit length, so text containing NUL characters is written whole.
    const QByteArray utf8 = text.toUtf8();
    const auto length = static_cast<rapidjson::SizeType>(utf8.size());
    if (asKey)
        writer.Key(utf8.constData(), length, true);
    else
        writer.String(utf8.constData(), length, true);
}

// Writes keys and values in the iteration order of Keys, in the same nested type/value form that
// ParseJson reads back. A trailing newline ends the file.
QByteArray ToJson(const Keys& keys)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& [keyPath, values] : keys) {
        WriteText(writer, keyPath, true);
        writer.StartObject();
        for (const auto& [name, value] : values) {
            WriteText(writer, name, true);
            writer.StartObject();
            writer.Key("type");
            writer.String(TypeName(value.type));
            writer.Key("value");
            WriteText(writer, ValueText(value), false);
            writer.EndObject();
        }
        writer.EndObject();
    }
    writer.EndObject();
    QByteArray json(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
    json.append('\n');
    return json;
}

// Only absolute values count. An unset, empty or relative variable gives empty text, so
// DefaultFilePath falls back to the next choice.
QString EnvironmentFolder(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? value : QString();
}

}  // namespace

// ---- RegistryStore ---------------------------------------------------------

RegistryStore::RegistryStore(QString filePath) : filePath_(std::move(filePath))
{
    // An empty path skips loading, and SaveLocked then skips every save, so the store lives in
    // memory only.
    if (!filePath_.isEmpty())
        Load();
}

RegistryStore& RegistryStore::Shared()
{
    // Built on the first call, with the path DefaultFilePath gives at that moment. Environment
    // changes after that have no effect on it.
    static RegistryStore shared(DefaultFilePath());
    return shared;
}

std::unique_ptr<RegistryStore> RegistryStore::InMemory()
{
    return std::make_unique<RegistryStore>(QString());
}

// Looks first at the program's own home variable, then at XDG_CONFIG_HOME, then at ~/.config. The
// last two lead to the same nested path below the configuration folder.
QString RegistryStore::DefaultFilePath()
{
    const QString home = EnvironmentFolder("TESSARON_HOME");
    if (!home.isEmpty())
        return QDir(home).filePath(QStringLiteral("registry.json"));
    QString config = EnvironmentFolder("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("Pelta/Tessaron/registry.json"));
}

QString RegistryStore::FilePath() const
{
    return filePath_;
}

void RegistryStore::Load()
{
    QByteArray raw;
    int error = 0;
    const ReadOutcome outcome = ReadWholeFile(filePath_, raw, error);
    // A missing file leaves the store empty with saving allowed, so the first change creates the
    // file.
    if (outcome == ReadOutcome::Missing)
        return;
    if (outcome == ReadOutcome::Failed) {
        // The unreadable file is left as it is. Saves are blocked so a store that never saw its
        // contents cannot overwrite it.
        saveBlocked_ = true;
        qWarning("Registry file %s cannot be read (%s); changes are kept in memory only",
                 qUtf8Printable(filePath_), qUtf8Printable(ErrnoText(error)));
        return;
    }
    QString reason;
    Keys parsed;
    // Parsing goes into a separate map, so a failure part way through leaves keys_ empty rather
    // than half filled.
    if (ParseJson(raw, parsed, reason)) {
        keys_ = std::move(parsed);
        return;
    }
    const QString aside = MoveAside(filePath_);
    if (aside.isEmpty()) {
        // errno is taken right after MoveAside, before the warning's calls can change it.
        const int moveError = errno;
        saveBlocked_ = true;
        qWarning("Registry file %s is damaged (%s) and cannot be moved aside (%s); changes are kept in memory only",
                 qUtf8Printable(filePath_), qUtf8Printable(reason), qUtf8Printable(ErrnoText(moveError)));
        return;
    }
    // saveBlocked_ stays false here, so the next change writes a fresh file in place of the one
    // moved aside.
    qWarning("Registry file %s is damaged (%s); moved to %s, starting empty", qUtf8Printable(filePath_),
             qUtf8Printable(reason), qUtf8Printable(aside));
}

bool RegistryStore::SaveLocked()
{
    if (filePath_.isEmpty())
        return true;
    if (saveBlocked_)
        return false;
    QString error;
    // The whole file is rewritten for each change. When saving fails the change stays in memory,
    // and false only reports the failure.
    if (ReplaceFile(filePath_, ToJson(keys_), error))
        return true;
    qWarning("Registry file %s not saved: %s", qUtf8Printable(filePath_), qUtf8Printable(error));
    return false;
}

// The caller must hold mutex_. The pointer stays valid only while the lock is held and keys_ does
// not change.
const Value* RegistryStore::FindLocked(const QString& key, const QString& name) const
{
    const auto keyIt = keys_.find(key);
    if (keyIt == keys_.end())
        return nullptr;
    const auto valueIt = keyIt->second.find(name);
    return valueIt == keyIt->second.end() ? nullptr : &valueIt->second;
}

bool RegistryStore::KeyExists(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return keys_.count(key) != 0;
}

bool RegistryStore::CreateKey(const QString& key)
{
    // Empty key names are refused, as ParseJson refuses them on load. An existing key returns true
    // without saving again.
    if (key.isEmpty())
        return false;
    std::lock_guard lock(mutex_);
    if (keys_.count(key) != 0)
        return true;
    keys_.try_emplace(key);
    return SaveLocked();
}

bool RegistryStore::DeleteKey(const QString& key)
{
    std::lock_guard lock(mutex_);
    // Erasing a key removes all of its values. A missing key gives false without a save.
    if (keys_.erase(key) == 0)
        return false;
    return SaveLocked();
}

bool RegistryStore::ValueExists(const QString& key, const QString& name) const
{
    std::lock_guard lock(mutex_);
    return FindLocked(key, name) != nullptr;
}

RegistryValueType RegistryStore::ValueType(const QString& key, const QString& name) const
{
    std::lock_guard lock(mutex_);
    const Value* value = FindLocked(key, name);
    return value ? value->type : RegistryValueType::None;
}

QStringList RegistryStore::ValueNames(const QString& key) const
{
    std::lock_guard lock(mutex_);
    QStringList names;
    const auto it = keys_.find(key);
    if (it == keys_.end())
        return names;
    // Names come in the map's iteration order.
    for (const auto& entry : it->second)
        names.append(entry.first);
    return names;
}

std::optional<QString> RegistryStore::ReadString(const QString& key, const QString& name) const
{
    std::lock_guard lock(mutex_);
    const Value* value = FindLocked(key, name);
    // ExpandString also reads as text. A value of another type gives nullopt, just as a missing
    // one does.
    if (!value || (value->type != RegistryValueType::String && value->type != RegistryValueType::ExpandString))
        return std::nullopt;
    return value->text;
}

std::optional<std::uint32_t> RegistryStore::ReadDword(const QString& key, const QString& name) const
{
    std::lock_guard lock(mutex_);
    const Value* value = FindLocked(key, name);
    if (!value || value->type != RegistryValueType::Dword)
        return std::nullopt;
    return value->dword;
}

std::optional<QByteArray> RegistryStore::ReadBinary(const QString& key, const QString& name) const
{
    std::lock_guard lock(mutex_);
    const Value* value = FindLocked(key, name);
    if (!value || value->type != RegistryValueType::Binary)
        return std::nullopt;
    return value->bytes;
}

bool RegistryStore::WriteValue(const QString& key, const QString& name, Value value)
{
    if (key.isEmpty())
        return false;
    std::lock_guard lock(mutex_);
    // operator[] creates the key if it is absent, so writing a value also creates its key. An
    // existing value of any type is replaced.
    keys_[key][name] = std::move(value);
    return SaveLocked();
}

bool RegistryStore::WriteString(const QString& key, const QString& name, const QString& value)
{
    // The fields a type does not use are left zero or empty, so ToJson writes only what the type
    // needs.
    return WriteValue(key, name, Value{RegistryValueType::String, value, 0, {}});
}

bool RegistryStore::WriteExpandString(const QString& key, const QString& name, const QString& value)
{
    return WriteValue(key, name, Value{RegistryValueType::ExpandString, value, 0, {}});
}

bool RegistryStore::WriteDword(const QString& key, const QString& name, std::uint32_t value)
{
    return WriteValue(key, name, Value{RegistryValueType::Dword, {}, value, {}});
}

bool RegistryStore::WriteBinary(const QString& key, const QString& name, const QByteArray& value)
{
    return WriteValue(key, name, Value{RegistryValueType::Binary, {}, 0, value});
}

bool RegistryStore::DeleteValue(const QString& key, const QString& name)
{
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(key);
    // False for a missing key or value. The key stays even after its last value is deleted.
    if (it == keys_.end() || it->second.erase(name) == 0)
        return false;
    return SaveLocked();
}
