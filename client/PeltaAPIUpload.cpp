// The uploads: the one-shot multipart POST, the resumable POST in parts, the
// chunked PUT and the PUT size query. File content is streamed from the file
// into the request, so memory stays at one library buffer per transfer
// whatever the part or file size.

#include "client/FileSlice.h"
#include "client/PeltaAPI.h"
#include "client/SecretMask.h"
#include "client/TransferScope.h"
#include "client/TransferSettings.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/ProcessState.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// Records in *reached the end of the range about to go out, so the caller learns how far a request
// was sent even when the call then fails; a null pointer skips it.
void Reach(std::int64_t* reached, std::int64_t end)
{
    if (reached != nullptr)
        *reached = end;
}

// What a resumable upload does after opening its file.
enum class ResumeStep { Send, Done, Fail };

// Opens the file of a resumable upload and settles where it starts, which
// the status object learns. The start is the length the service holds
// under the journal key, and the service appends what it is sent:
//  - at the end of a non-empty file the service holds it whole (the reply
//    to its last piece was lost): Done, nothing to send, reply untouched;
//  - beyond the end the service's bytes are not this file's, and sending
//    it again under the same key would add to them: Fail with reply
//    FreshKeyNeededText, nothing sent;
//  - a negative start is read as 0.
// Fail also when the file cannot be opened or the program is closing.
// reply is cleared unless the step is Done.
ResumeStep BeginResumable(const char* operation, QFile& file, std::int64_t& start, QString& reply)
{
    // The earlier reply is taken out so that every path but Done returns with reply empty; Done
    // puts it back, since no new answer arrives.
    const QString earlier = std::exchange(reply, QString());
    if (!file.open(QIODevice::ReadOnly))
        return ResumeStep::Fail;
    const std::int64_t size = file.size();
    // This check comes before the negative clamp: a start of 5000 for a 4000-byte file is Fail
    // with FreshKeyNeededText, with nothing sent and nothing clamped.
    if (start > size) {
        PeltaAPI::Log(QStringLiteral("%1: the service holds %2 bytes of a %3-byte file, so they are not this "
                                     "file's; nothing sent, the upload needs a fresh journal key")
                          .arg(QLatin1String(operation))
                          .arg(start)
                          .arg(size));
        reply = PeltaAPI::FreshKeyNeededText;
        return ResumeStep::Fail;
    }
    if (start < 0) {
        PeltaAPI::Log(QStringLiteral("%1: start %2 is before the file, sending from 0")
                          .arg(QLatin1String(operation))
                          .arg(start));
        start = 0;
    }
    // The status object learns the start before the exit check, so a Fail for closing still leaves
    // it set to that start.
    RequestObject.ResumeAt(start);
    if (AppState.load() == XAPPExit)
        return ResumeStep::Fail;
    // An empty file with start 0 is Send, not Done: PostFile2 then still posts one part of 0
    // bytes, while PutFile's loop sends nothing and succeeds.
    if (size > 0 && start == size) {
        PeltaAPI::Log(QStringLiteral("%1: the service holds the whole file (%2 bytes); nothing to send")
                          .arg(QLatin1String(operation))
                          .arg(size));
        reply = earlier;
        return ResumeStep::Done;
    }
    return ResumeStep::Send;
}

// A text field of the multipart form, UTF-8 and quoted-printable.
HttpFormPart TextPart(const QString& name, const QString& value)
{
    HttpFormPart part;
    part.name = name.toUtf8();
    part.data = value.toUtf8();
    part.contentType = "text/plain";
    part.encoding = "quoted-printable";
    return part;
}

void AddFieldParts(const XMap& fields, QList<HttpFormPart>& parts)
{
    // Each field becomes its own text part, in the map's order, appended before any part the
    // caller adds after it.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        parts.append(TextPart(it->first, it->second));
}

HttpFormPart FilePart(const QByteArray& fileName, const QByteArray& contentType, FileSlice& slice)
{
    HttpFormPart part;
    part.name = "upload_file";
    part.fileName = fileName;
    part.contentType = contentType;
    part.encoding = "binary";
    // The part's declared size is the slice's length, so it matches the range the slice reads from
    // the file.
    part.size = slice.Length();
    part.source = slice.Source();
    return part;
}

// The current size of the file at path, -1 when it is gone.
std::int64_t SizeNow(const QString& path)
{
    const QFileInfo info(path);
    // A gone file gives -1, which never equals a size taken from an open file, so callers
    // comparing sizes treat deletion as a change.
    return info.exists() ? info.size() : -1;
}

QString Masked(const QString& url)
{
    return SecretMask::MaskUrl(url);
}

bool Accepted(const QString& reply)
{
    QString msg;
    // Only the boolean from CheckStatus counts; its message is dropped.
    return PeltaJSON::CheckStatus(reply, msg);
}

void LogChangedFile(const QString& path, std::int64_t expected)
{
    // The current size is read again here, so the log shows -1 when the file was deleted during
    // the upload.
    PeltaAPI::Log(QStringLiteral("upload failed: %1 changed while it was sent (%2 bytes expected, now %3)")
                      .arg(path)
                      .arg(expected)
                      .arg(SizeNow(path)));
}

// The content type of every file part PostFile2 sends.
const QByteArray PartContentType = "application/octet-stream; charset=ISO-8859-1";

}  // namespace

std::int64_t PeltaAPI::ChunksPerPart(std::int64_t partSize, std::int64_t chunk)
{
    // Whole chunks in partSize, kept between 1 and MaxChunksPerPart: 2.5 chunks gives 2, half a
    // chunk or 0 gives 1.
    return std::clamp<std::int64_t>(partSize / chunk, 1, MaxChunksPerPart);
}

std::int64_t PeltaAPI::GrownPartSize(std::int64_t partSize, std::int64_t chunk)
{
    // Below one chunk jumps straight to one chunk; otherwise the size grows by one chunk, never
    // past MaxChunksPerPart chunks.
    if (partSize < chunk)
        return chunk;
    return std::min(partSize + chunk, MaxChunksPerPart * chunk);
}

std::int64_t PeltaAPI::ShrunkPartSize(std::int64_t partSize, std::int64_t chunk)
{
    // A size of exactly one chunk shrinks to 0, which ChunksPerPart still reads as one chunk, so
    // the next part is never empty for that reason.
    if (partSize < chunk)
        return chunk;
    return partSize - chunk;
}

bool PeltaAPI::OnTransferWork(const std::atomic<bool>* cancel, std::int64_t position)
{
    // Any state but XAPPOnline stops the transfer, not only closing; the false return is what the
    // progress callbacks pass on to stop it.
    if (AppState.load() != XAPPOnline) {
        Log(QStringLiteral("PeltaAPI:Transfer abort by XAPPOnline=false"));
        return false;
    }
    if (cancel && cancel->load()) {
        Log(QStringLiteral("PeltaAPI:Transfer abort by URL"));
        return false;
    }
    // Reached only while the transfer may go on, so the status object is not updated on a stopping
    // call.
    RequestObject.UpdateTransferred(position);
    return true;
}

bool PeltaAPI::HTTPPost(const QString& url, const QString& path, QString& reply, const XMap& fields,
                        const QString& transferKey)
{
    Log(QStringLiteral("\n") + Masked(url), LogHTTP);
    Log(QStringLiteral("HTTPPost:") + Masked(url), LogHTTP);
    Log(SecretMask::MaskFields(EncodeParams(fields)), LogHTTP);
    // Cleared first, so every early failure returns an empty reply.
    reply.clear();
    if (!QFileInfo::exists(path)) {
        Log(path + QStringLiteral(" not exists"));
        return false;
    }
    TransferScope scope(transferKey);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("HTTPPost: cannot open ") + path + QStringLiteral(": ") + file.errorString(), LogHTTP);
        // NetFailCount counts failed posts in a row: it rises on an open failure, a changed file
        // or a failed answer and returns to 0 only on success.
        ++NetFailCount;
        return false;
    }
    const std::int64_t size = file.size();
    FileSlice slice(file, 0, size);
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = url;
    AddFieldParts(fields, request.parts);
    request.parts.append(FilePart(QFileInfo(path).fileName().toUtf8(), "application/octet-stream", slice));
    request.progress = scope.Progress();
    // Closing or an abort returns before any request, without counting a network failure.
    if (AppState.load() == XAPPExit || Aborted())
        return false;

    request.name = QStringLiteral("postFile");
    HttpSettings settings = TransferSettings::MultipartUpload();
    ApplyTransferPace(settings);
    HttpClient client;
    client.SetAbortFlag(&abort_);
    client.Configure(settings);
    const HttpResponse response = client.Perform(request);
    // The body is kept even on failure, so the caller sees whatever the service answered.
    reply = QString::fromUtf8(response.body);
    // The file check comes before the status check: a file that changed while it was read fails
    // the post even when the service answered 200.
    if (slice.Failed() || SizeNow(path) != size) {
        LogChangedFile(path, size);
        ++NetFailCount;
        return false;
    }
    if (!response.Ok()) {
        LogHttpDump(url, response);
        Log(SecretMask::MaskJson(reply) + QStringLiteral("\n") + response.error, LogHTTP);
        ++NetFailCount;
        return false;
    }
    NetFailCount = 0;
    return true;
}

bool PeltaAPI::PostFile2(const QString& url, const QString& path, const QString& transferKey, QString& reply,
                         std::int64_t start, const XMap& fields, std::int64_t* reached)
{
    // Set before anything else, so reached holds the start even on the early returns.
    Reach(reached, start);
    Log(QStringLiteral("PostFile2:%1, position=%2").arg(path).arg(start));
    if (!QFileInfo::exists(path)) {
        reply.clear();
        Log(path + QStringLiteral(" not exists"));
        return false;
    }
    TransferScope scope(transferKey);
    QFile file(path);
    const ResumeStep step = BeginResumable("PostFile2", file, start, reply);
    // Done clears the status object, since nothing will be sent; Fail leaves it as BeginResumable
    // set it.
    if (step == ResumeStep::Done)
        RequestObject.ResetTransfer();
    if (step != ResumeStep::Send)
        return step == ResumeStep::Done;
    const std::int64_t size = file.size();

    HttpSettings settings = TransferSettings::MultipartUpload();
    ApplyTransferPace(settings);
    HttpClient client;
    client.SetAbortFlag(&abort_);
    client.Configure(settings);
    std::int64_t position = start;
    std::int64_t sentTotal = 0;
    // A do-while, so an empty file still sends one part of 0 bytes and gets a reply.
    do {
        if (AppState.load() == XAPPExit || Aborted())
            return false;
        // The size is checked before each part, so a file that grows or shrinks stops the upload
        // before more of it is sent.
        if (SizeNow(path) != size) {
            LogChangedFile(path, size);
            return false;
        }
        // The part size is whole chunks from the shared UploadPartSize, so changes to it carry
        // over to later parts and uploads; with a part size of 3 chunks and 1.5 chunks left, n is
        // 1.5 chunks.
        const std::int64_t n =
            std::min(size - position, ChunksPerPart(UploadPartSize.load()) * TransferChunk);
        FileSlice slice(file, position, n);
        HttpRequest request;
        request.method = HttpRequest::Method::Post;
        request.url = url;
        request.name = QStringLiteral("postFile2");
        request.progress = scope.Progress();
        AddFieldParts(fields, request.parts);
        request.parts.append(TextPart(QStringLiteral("p_size"), QString::number(n)));
        request.parts.append(TextPart(QStringLiteral("p_checksum"), QString()));
        request.parts.append(FilePart("upload_file", PartContentType, slice));

        // The log gets the text fields only; the file's bytes are never logged, and only an empty
        // file gets a placeholder line.
        XMap logged = fields;
        logged[QStringLiteral("p_size")] = QString::number(n);
        logged[QStringLiteral("p_checksum")] = QString();
        if (size == 0)
            logged[QStringLiteral("upload_file")] = QStringLiteral("application/octet-stream data");
        Log(Masked(url), LogHTTP);
        LogParamMap(logged);

        // Set to the part's end before sending, so a failed part tells the caller how far the
        // service may have been sent.
        Reach(reached, position + n);
        const HttpResponse response = client.Perform(request);
        if (slice.Failed()) {
            LogChangedFile(path, size);
            return false;
        }
        if (!response.Ok()) {
            LogHttpDump(url, response);
            Log(QStringLiteral("Response:%1\nException:%2").arg(SecretMask::MaskJson(QString::fromUtf8(response.body)),
                                                                 response.error),
                LogHTTP);
            // A failed answer makes the next part one chunk smaller; each accepted part makes it
            // one chunk larger.
            UploadPartSize = ShrunkPartSize(UploadPartSize.load());
            return false;
        }
        reply = QString::fromUtf8(response.body);
        sentTotal += n;
        Log(QStringLiteral("postFile2:from %1 %2 bytes, total: %3\n%4")
                .arg(position)
                .arg(n)
                .arg(sentTotal)
                .arg(SecretMask::MaskJson(reply)),
            LogHTTP);
        // An HTTP success whose JSON status refuses the part stops the upload without shrinking
        // the part size and without counting the part as transferred.
        if (!Accepted(reply))
            return false;
        RequestObject.AddTransferred(n);
        UploadPartSize = GrownPartSize(UploadPartSize.load());
        position += n;
    } while (position < size);

    // A last size check after the final part, since the file may change after the loop's last
    // check.
    if (SizeNow(path) != size) {
        LogChangedFile(path, size);
        return false;
    }
    // The status object is cleared only when every part was accepted.
    RequestObject.ResetTransfer();
    return true;
}

bool PeltaAPI::PutFile(const QString& url, const QString& path, QString& reply, std::int64_t start,
                       const QString& transferKey, std::int64_t* reached)
{
    Reach(reached, start);
    Log(QStringLiteral(" ") + Masked(url));
    if (!QFileInfo::exists(path)) {
        reply.clear();
        return false;
    }
    TransferScope scope(transferKey);
    QFile file(path);
    const ResumeStep step = BeginResumable("putFile", file, start, reply);
    if (step != ResumeStep::Send)
        return step == ResumeStep::Done;
    const std::int64_t size = file.size();

    HttpSettings settings = TransferSettings::ChunkedPut();
    ApplyTransferPace(settings);
    HttpClient client;
    client.SetAbortFlag(&abort_);
    client.Configure(settings);
    // One fixed chunk per request, with no growing or shrinking; a start equal to the size skips
    // the loop.
    for (std::int64_t position = start; position < size;) {
        const std::int64_t n = std::min(TransferChunk, size - position);
        FileSlice slice(file, position, n);
        HttpRequest request;
        request.method = HttpRequest::Method::Put;
        request.url = url;
        request.name = QStringLiteral("putFile");
        request.bodySource = slice.Source();
        request.bodySize = n;
        request.progress = scope.Progress();
        // The chunk's end is reported before it is sent, as in PostFile2.
        Reach(reached, position + n);
        const HttpResponse response = client.Perform(request);
        if (slice.Failed()) {
            LogChangedFile(path, size);
            return false;
        }
        // Each chunk's answer replaces the reply, so a success returns the answer to the last
        // chunk.
        reply = QString::fromUtf8(response.body);
        Log(QStringLiteral("putFile %1 bytes").arg(n));
        if (!response.Ok() || !Accepted(reply)) {
            // The service holds everything before this chunk; nothing behind
            // a refused chunk may follow it.
            LogHttpDump(url, response);
            Log(SecretMask::MaskJson(reply) + QStringLiteral("\n") + response.error);
            return false;
        }
        RequestObject.AddTransferred(n);
        position += n;
    }
    Log(SecretMask::MaskJson(reply));
    if (SizeNow(path) != size) {
        LogChangedFile(path, size);
        return false;
    }
    return true;
}

bool PeltaAPI::HTTPPut(const QString& url, QString& reply)
{
    Log(QStringLiteral(" ") + Masked(url));
    reply.clear();
    if (AppState.load() == XAPPExit || Aborted())
        return false;
    HttpRequest request;
    request.method = HttpRequest::Method::Put;
    request.url = url;
    request.name = QStringLiteral("putFile size query");
    // The body source gives no bytes: an empty PUT whose reply is the service's answer about the
    // size.
    request.bodySource = [](char*, std::size_t) { return std::size_t(0); };
    request.bodySize = 0;
    request.progress = &PeltaAPI::OnFormWork;
    request.repeatable = true;  // the size query only reads
    HttpSettings settings = TransferSettings::EmptyPut();
    // This query takes the call pace, not the transfer pace the uploads use.
    ApplyCallPace(settings, false);
    const HttpResponse response = PerformTransfer(request, settings);
    if (!response.Ok())
        return false;
    // The reply is set only on success and stays cleared otherwise.
    reply = QString::fromUtf8(response.body);
    Log(QStringLiteral("put finish:") + SecretMask::MaskJson(reply));
    return true;
}
