/*
 * Fetches the version list and downloads update files through libcurl. Every request goes through
 * Transfer, which sets up one easy handle with certificate checks, a redirect limit, time limits
 * and the proxy, then streams each received chunk into a caller's sink. A sink that returns false,
 * the agent leaving the online state or the stop flag being set ends the transfer. HttpGetText
 * gathers a capped reply body, which FetchVersions hands to VersionList::Parse. DownloadVerified
 * hashes and writes a file in the same pass and keeps it only when its MD5 matches the list.
 */
#include "shell/update/PeltaVersion.h"

#include "client/CallLimits.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaProxy.h"
#include "foundation/settings/PrivateFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace {

// Deleter for the unique_ptr in Transfer, so the easy handle is cleaned up on every return path.
struct HandleCloser {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

// Reaches the write and progress callbacks through libcurl's user pointer. Both pointers refer to
// objects of Transfer's caller and are read only while curl_easy_perform runs. stop may be null,
// and Progress checks for that.
struct TransferState {
    const std::function<bool(const char*, std::size_t)>* sink = nullptr;
    const std::atomic<bool>* stop = nullptr;
};

// libcurl's write callback: returning anything but size * count makes libcurl end the transfer
// with a write error, so a sink that returns false stops the download.
std::size_t Receive(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    return (*state->sink)(data, size * count) ? size * count : 0;
}

// Ends the transfer when the agent leaves the online state or is told to stop.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl calls this
    // only because Transfer turns CURLOPT_NOPROGRESS off.
    const auto* state = static_cast<TransferState*>(user);
    if (AppState.load() != XAPPOnline || (state->stop && state->stop->load()))
        return 1;
    return 0;
}

}  // namespace

PeltaVersion::PeltaVersion(Options options) : options_(std::move(options)) {}

// Runs one GET synchronously on the calling thread and returns true only when libcurl reports
// success. Otherwise error holds libcurl's reason, and the sink may already have received part of
// the body.
bool PeltaVersion::Transfer(const QString& url, bool secureOnly, std::chrono::milliseconds total,
                            const std::function<bool(const char*, std::size_t)>& sink, QString& error)
{
    std::unique_ptr<CURL, HandleCloser> handle(curl_easy_init());
    if (!handle) {
        error = QStringLiteral("no HTTP handle");
        return false;
    }
    CURL* curl = handle.get();
    const QByteArray address = QString(url).remove(u'\n').toUtf8();
    const QByteArray caFile = options_.caFile.toLocal8Bit();
    // state lives on this stack frame, which outlasts curl_easy_perform since that call is
    // synchronous.
    TransferState state{&sink, options_.stop};
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // With secureOnly, both the first request and every redirect are limited to https, so a
    // redirect cannot drop to plain http.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, secureOnly ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secureOnly ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // The peer check plus a host check of 2 requires the certificate to name the host; TLS 1.2 is
    // the lowest version accepted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // An empty caFile leaves libcurl's default certificate store in place.
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    // An HTTP status of 400 or more counts as a failure, so an error page never reaches the sink.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when this runs off
    // the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    // The transfer ends when less than 1 byte per second arrives for readTimeout in whole seconds,
    // with a minimum of 1. A readTimeout of 2500 ms gives 2 s; one of 500 ms gives 0 and so 1 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(options_.readTimeout.count() / 1000)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The proxy settings are applied last, and a refusal ends the request before any connection is
    // made.
    if (!AppProxy.Get().Apply(curl)) {
        error = QStringLiteral("the proxy settings were refused");
        return false;
    }
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        error = QString::fromUtf8(curl_easy_strerror(result));
        return false;
    }
    return true;
}

QByteArray PeltaVersion::HttpGetText(const QString& url)
{
    QByteArray body;
    QString error;
    bool overLimit = false;
    // Refuses the chunk that would push the body past CallLimits::VersionListReply and records
    // why, so the message below can name the ceiling instead of libcurl's write error. With a
    // ceiling of 100 and 90 bytes held, a chunk of 20 is refused and none of it is kept.
    const auto sink = [&body, &overLimit](const char* data, std::size_t size) {
        overLimit = body.size() + static_cast<std::int64_t>(size) > CallLimits::VersionListReply;
        if (overLimit)
            return false;  // no version list is that long
        body.append(data, static_cast<qsizetype>(size));
        return true;
    };
    // The list transfer may take up to twice listTimeout in total, and plain http is allowed here,
    // unlike for downloads.
    if (!Transfer(url, false, options_.listTimeout * 2, sink, error)) {
        if (overLimit)
            error = QStringLiteral("the reply passed its ceiling of %1 bytes").arg(CallLimits::VersionListReply);
        AppLog.Write(QStringLiteral("PeltaVersion: the version list could not be fetched: ") + error, LogGeneral);
        // An empty array marks failure, so a reply with an empty body reads the same as a failed
        // fetch.
        return {};
    }
    return body;
}

bool PeltaVersion::FetchVersions(std::vector<VersionList::Entry>& entries, QString& error)
{
    // Each %d in listUrl becomes the current time in seconds since the epoch, so "?t=%d" at 1000 s
    // becomes "?t=1000" and successive requests get different addresses.
    const QString url = QString(options_.listUrl)
                            .replace(QStringLiteral("%d"), QString::number(QDateTime::currentSecsSinceEpoch()));
    const QByteArray text = HttpGetText(url);
    if (text.isEmpty()) {
        error = QStringLiteral("the version list could not be fetched");
        return false;
    }
    return VersionList::Parse(text, entries, error);
}

bool PeltaVersion::DownloadVerified(const QString& url, const QString& md5sum, const QString& target, QString& error)
{
    // Downloads use only the https form of the address; an address without one is refused before
    // any file is made.
    const QString secure = VersionList::SecureUrl(url);
    if (secure.isEmpty()) {
        error = QStringLiteral("no https address for ") + url;
        return false;
    }
    QSaveFile file(target);
    bool made = false;
    // made reports whether OpenSave created the target, which Discard uses to decide how to undo
    // it.
    if (!PrivateFile::OpenSave(file, made)) {
        error = QStringLiteral("%1 cannot be written").arg(target);
        return false;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Each chunk is hashed before it is written; a short write returns false and so ends the
    // transfer.
    const auto sink = [&file, &md5](const char* data, std::size_t size) {
        md5.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
        return file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
    };
    // Downloads get 30 minutes on top of the connect timeout.
    const auto total = options_.connectTimeout + std::chrono::minutes(30);
    if (!Transfer(secure, true, total, sink, error)) {
        PrivateFile::Discard(file, made);
        return false;
    }
    // The lowercase hex digest is compared with the list's sum lowercased, so the list may give
    // the sum in either case.
    if (QString::fromLatin1(md5.result().toHex()) != md5sum.toLower()) {
        PrivateFile::Discard(file, made);
        error = QStringLiteral("the MD5 of %1 differs from the list").arg(secure);
        return false;
    }
    // QSaveFile writes elsewhere until commit, so the target takes the new content only after both
    // the transfer and the digest check succeeded.
    if (!file.commit()) {
        error = QStringLiteral("%1 cannot be written").arg(target);
        PrivateFile::Discard(file, made);
        return false;
    }
    return true;
}

// Returns the lowercase hex MD5 of the file's whole content, read through the QIODevice; empty
// when the file cannot be opened or read.
QString PeltaVersion::FileMD5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&file))
        return {};
    return QString::fromLatin1(md5.result().toHex());
}
