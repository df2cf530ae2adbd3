/*
 * Defines, once for the process, each shared value, named event, queue and lock that the header
 * declares, with its start value. InitProcessState later puts the state, counters, transfer tuning
 * and endpoints back to their start values and clears the events. It fills the profile with the
 * release endpoints and credentials. The switches, quota figures and bit rates keep whatever they
 * hold. PushFinal is how a producer hands an item to the final queue: it pushes the item under
 * that queue's lock, then signals the queue's event.
 */
#include "foundation/ProcessState.h"

#include "foundation/Constants.h"
#include "foundation/PeltaFSQueue.h"

std::atomic<XAPPState> AppState{XAPPOnline};
std::atomic<int> NetFailCount{0};
std::atomic<int> ApeErrCount{0};
std::atomic<int> JournalRequestCount{0};
// Starts as SteadyTime{}, that is never, until InitProcessState stores the current time.
std::atomic<SteadyTime> LastApeOkTime{SteadyTime{}};

std::atomic<bool> DebugMode{false};
std::atomic<bool> ShowLogWindow{false};
std::atomic<bool> DevUpdate{false};
std::atomic<bool> ResyncRunning{false};

std::atomic<float> QuotaTotal{0.0f};
std::atomic<float> QuotaUsed{0.0f};
std::atomic<float> QuotaMaxFileSize{0.0f};
std::atomic<SteadyTime> QuotaCheckTime{SteadyTime{}};
std::atomic<SteadyTime> QuotaNoticeTime{SteadyTime{}};
std::atomic<SteadyTime> BalloonTime{SteadyTime{}};
std::atomic<SteadyTime> SyncStartTime{SteadyTime{}};
std::atomic<bool> IconRefreshDone{false};

std::atomic<std::int64_t> UploadBitRate{0};
std::atomic<std::int64_t> DownloadBitRate{0};
std::atomic<int> UploadMethod{UploadMethodPostFile2};
// 1048576 bytes is 1 MiB; InitProcessState writes the same value again.
std::atomic<std::int64_t> UploadPartSize{1048576};
std::atomic<int> CurrentLcid{1028};
std::atomic<int> LogMask{0x3007};

QString ServerProfile;
QString ServiceUrl;
QString UploadUrl;
QString WebHomeUrl;
QString ApeHostSuffix;
QString SignedApiUrl;
QString ApiKey;
QString ApiSecret;
QMap<QString, QString> ApiMethodMap;

Event evtLog(QStringLiteral("Global\\XLog"), Event::ResetKind::Manual);
Event evtFSQueue(QStringLiteral("Global\\XFSQueue"), Event::ResetKind::Manual);
Event evtFSFinalQueue(QStringLiteral("Global\\XFSFianlQueue"), Event::ResetKind::Manual);
Event evtResyncLocal(QStringLiteral("Global\\ResyncLocal"), Event::ResetKind::Manual);
Event evtRequestQueue(QStringLiteral("Global\\XRequestQueue"), Event::ResetKind::Automatic);
Event evtRequestSyncJournal(QStringLiteral("Global\\XRequestSyncJournal"), Event::ResetKind::Automatic);
Event evtRequestFileTransfer(QStringLiteral("Global\\XRequestFileTransfer"), Event::ResetKind::Automatic);
Event evtTryLogin(QStringLiteral("Global\\XTryLogin"), Event::ResetKind::Automatic);
Event evtTrayIconMsn(QStringLiteral("Global\\XTrayIconMsg"), Event::ResetKind::Automatic);

PeltaQueue FSQueue;
PeltaQueue FSFinalQueue;

std::mutex csFSQueue;
std::mutex csFSFinalQueue;
std::recursive_mutex csProfileDb;
std::recursive_mutex csConfigDb;

void InitProcessState()
{
    // Read once, so LastApeOkTime and SyncStartTime hold the same instant; an elapsed-time check
    // against them counts from this call rather than from never.
    const SteadyTime now = SteadyClock::now();
    AppState = XAPPOnline;
    NetFailCount = 0;
    ApeErrCount = 0;
    JournalRequestCount = 0;
    LastApeOkTime = now;
    SyncStartTime = now;
    UploadMethod = UploadMethodPostFile2;
    UploadPartSize = 1048576;
    CurrentLcid = 1028;
    LogMask = 0x3007;
    ServerProfile = DefaultProfile;
    ServiceUrl = ReleaseServiceUrl;
    UploadUrl = ReleaseUploadUrl;
    WebHomeUrl = ReleaseWebHomeUrl;
    ApeHostSuffix = ReleaseApeHostSuffix;
    SignedApiUrl = ReleaseSignedApiUrl;
    ApiKey = ProgramApiKey;
    ApiSecret = ProgramApiSecret;

    // evtLog is left out of the list, so a log signal raised before this call stays set.
    for (Event* event : {&evtFSQueue, &evtFSFinalQueue, &evtResyncLocal, &evtRequestQueue,
                         &evtRequestSyncJournal, &evtRequestFileTransfer, &evtTryLogin, &evtTrayIconMsn})
        event->Reset();
}

void PushFinal(int kind, const QString& path, const QString& path2)
{
    {
        // The lock covers only the push; the event is set after the lock is released, so the item
        // is already queued when a waiting thread wakes.
        std::lock_guard lock(csFSFinalQueue);
        FSFinalQueue.Push(std::make_unique<PeltaFSQueue>(kind, path, path2));
    }
    evtFSFinalQueue.Set();
}
