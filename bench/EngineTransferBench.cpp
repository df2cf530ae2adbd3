// Uploads and downloads of one large file through the sync engine's whole
// path against the fake service - for an upload the row's snapshot,
// registration, transfer and commit; for a download the file check, the
// ranged download into the cache folder and the move into place - next to
// the service client moving the same bytes alone and to the curl tool.
//
// The engine may cost one read of the file more than the client (the
// snapshot copy); that copy is also timed on its own. Every prepare of a
// statement is counted (the link wraps sqlite3_prepare16_v2), since each is
// followed by the statements' pause. The fake runs in a child process forked
// before anything else starts, so the peak memory measured is the engine's
// alone.
//
//   engine_transfer_bench [size in MiB, default 256] [rounds, default 5]
//                         [pause after each prepare in ms, default the agent's]

#include "bench/support/BenchHome.h"
#include "bench/support/FakeProcess.h"
#include "bench/support/PatternFile.h"
#include "bench/support/PreparedStatementCount.h"
#include "bench/support/ResidentMemory.h"
#include "client/PeltaAPI.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/TestAccount.h"
#include "foundation/ProcessState.h"
#include "foundation/crypto/Crypto.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "foundation/text/TimeHelpers.h"
#include "platform/RegistryStore.h"
#include "sync/engine/PeltaSync.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/engine/StatementBudget.h"
#include "sync/rules/UploadSnapshot.h"
#include "sync/threads/RequestSteps.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times one large file moving through the sync engine, then through the service client alone and
// through curl. The fake service runs in a forked child that answers one-line text commands sent
// through FakeProcess. main starts that child first. Bench::Setup then builds the registry,
// settings, engine, request steps and client inside a temporary folder. RunBench writes one
// pattern file and, each round, uploads it five ways, then seeds a file on the fake and downloads
// it three ways, checking size and MD5 after each transfer. Measure wraps each transfer, Series
// collects the results per kind, and each Series prints min/median/max time, memory and statement
// counts.
constexpr qint64 MiB = 1048576;
const QString& UserId = TestAccount::UserId;
const QString AgentKey = QStringLiteral("5f2b9c0e7d1a43b8a6c4e2f0d9b7a531");

// ---- The fake's process ----------------------------------------------------------

std::string Reply(FakeService& service, const QStringList& words)
{
    // The first word picks the command and the rest are its arguments; an unrecognised command
    // gets the reply "unknown".
    const QString command = words.value(0);
    if (command == u"seed") {  // seed <service path> <size>
        const qint64 size = words.value(2).toLongLong();
        // The whole seeded file is built in memory in the child, so a large size costs memory
        // there and not in the measured process.
        QByteArray content(size, Qt::Uninitialized);
        PatternFile::Fill(content.data(), 0, size);
        return service.State().SeedFile(UserId, words.value(1), content, 100) ? "ok" : "error";
    }
    if (command == u"url") {  // url <service path>
        const std::optional<FakeItem> item = service.State().LiveFile(UserId, words.value(1));
        // The reply is the full download URL, or "none" when the user has no live file at that
        // path.
        return item ? service.DownloadUrl() + DownloadHost::PathFor(UserId, *item) : "none";
    }
    if (command == u"item") {  // item <service path>: size md5
        const std::optional<FakeItem> item = service.State().LiveFile(UserId, words.value(1));
        // "-1 none" can never equal a "size md5" reply built from a real size, so ServiceHas fails
        // for a missing file.
        if (!item)
            return "-1 none";
        return std::to_string(item->content.Size()) + ' ' + item->content.Md5Hex().toStdString();
    }
    if (command == u"key") {  // key <size>: a journal key for a client-level upload
        // The static counter lives as long as the child, so each key gets its own path
        // (\client1.bin, \client2.bin, ...) across all rounds.
        static int serial = 0;
        const QString path = QStringLiteral("\\client%1.bin").arg(++serial);
        const QJsonObject desc{{"my_base64_full_path_name", PathToBase64Url(path)},
                               {"size", words.value(1)},
                               {"local_mtime", "100"}};
        const auto registration = service.State().RegisterSyncKey(
            UserId, AgentKey, QStringLiteral("add"), QStringLiteral("file"),
            QString::fromUtf8(QJsonDocument(desc).toJson(QJsonDocument::Compact)));
        // The reply is the key and its checksum separated by one space, which NewKey splits apart
        // again.
        return (registration.key.key + u' ' + registration.key.checksum).toStdString();
    }
    if (command == u"held") {  // held <key>: size md5 of its upload buffer
        // This is a linear scan over the user's keys, and the first key with the same name
        // answers.
        for (const FakeSyncKey& key : service.State().SyncKeys(UserId)) {
            if (key.key == words.value(1))
                return std::to_string(key.upload.Size()) + ' ' + key.upload.Md5Hex().toStdString();
        }
        return "-1 none";
    }
    return "unknown";
}

// This is the child's whole life. It returns 1 when the service is not running or the account is
// refused. Otherwise it serves commands until FakeProcess::Serve returns and then stops the
// service.
int RunFake(int commands, int replies)
{
    FakeService service;
    FakeAccountSpec account = TestAccount::Spec();
    // Quota and maximum file size are raised to 2^40 bytes (1 TiB), far above the default 256 MiB
    // test size.
    account.quotaTotalBytes = std::int64_t(1) << 40;
    account.maxFileSizeBytes = std::int64_t(1) << 40;
    if (!service.IsRunning() || !service.State().AddAccount(account))
        return 1;
    service.State().RegisterAgent(UserId, FakeAgent{AgentKey, QStringLiteral("YmVuY2g"), QString(), QString()});
    FakeProcess::Serve(commands, replies, {service.BaseUrl(), service.UploadUrl()},
                       [&service](const QStringList& words) { return Reply(service, words); });
    service.Stop();
    return 0;
}

// ---- Measuring ---------------------------------------------------------------------

struct Run {
    bool ok = false;
    double seconds = 0;
    qint64 peakKb = 0;
    // This is the resident size when the transfer starts, so peakKb - baseKb is what the transfer
    // itself added.
    qint64 baseKb = 0;
    // This is the difference of a process-wide counter, so statements prepared by any thread
    // during the transfer count.
    long prepares = 0;
};

// The peak is reset before the base is read, so peakKb reflects only this transfer. ok is just the
// lambda's result. Callers AND their content checks into it afterwards, outside the timed span.
Run Measure(const std::function<bool()>& transfer)
{
    Run run;
    ResidentMemory::ResetPeak();
    run.baseKb = ResidentMemory::NowKb();
    const long before = PreparedStatementCount::Now();
    const auto start = std::chrono::steady_clock::now();
    run.ok = transfer();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.prepares = PreparedStatementCount::Now() - before;
    run.peakKb = ResidentMemory::PeakKb();
    return run;
}

double Rate(qint64 bytes, double seconds)
{
    // Gives MiB per second, e.g. 256 MiB in 2.0 s gives 128.0. A zero time gives 0 instead of
    // dividing by zero.
    return seconds > 0 ? double(bytes) / MiB / seconds : 0;
}

struct Series {
    const char* what;
    std::vector<Run> runs;
    // The row's statement budget, printed beside its statements.
    const StatementBudget* budget = nullptr;

    bool Ok() const
    {
        // An empty series counts as failed.
        return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const Run& run) { return run.ok; });
    }
    std::vector<double> Sorted() const
    {
        std::vector<double> seconds;
        for (const Run& run : runs)
            seconds.push_back(run.seconds);
        std::sort(seconds.begin(), seconds.end());
        return seconds;
    }
    double Median() const
    {
        const std::vector<double> seconds = Sorted();
        // This is the upper median: index 2 of 5 runs, and also index 2, the higher middle value,
        // of 4 runs.
        return seconds.empty() ? 0 : seconds[seconds.size() / 2];
    }
    qint64 PeakGrowthKb() const
    {
        qint64 growth = 0;
        // This is the largest single-run rise, not the overall peak minus the first base.
        for (const Run& run : runs)
            growth = std::max(growth, run.peakKb - run.baseKb);
        return growth;
    }
    qint64 PeakKb() const
    {
        qint64 peak = 0;
        for (const Run& run : runs)
            peak = std::max(peak, run.peakKb);
        return peak;
    }
    // Only the last run's count is reported, not a sum or a median.
    long Prepares() const { return runs.empty() ? 0 : runs.back().prepares; }

    void Print(qint64 bytes) const
    {
        const std::vector<double> seconds = Sorted();
        if (seconds.empty())
            return;
        // The MiB/s figure is computed from the median time.
        std::printf("  %-40s %s min %6.2f  median %6.2f  max %6.2f s (%7.1f MiB/s)  peak RSS %6.1f MiB, growth %5.1f "
                    "MiB",
                    what, Ok() ? "ok  " : "FAIL", seconds.front(), Median(), seconds.back(), Rate(bytes, Median()),
                    PeakKb() / 1024.0, PeakGrowthKb() / 1024.0);
        // The statement part is left out when no statement was prepared, and the budget is printed
        // only for series given one.
        if (Prepares() > 0)
            std::printf(", %ld statements", Prepares());
        if (budget != nullptr)
            std::printf(" (budget: steps %d, ours %d)", budget->steps, budget->ours);
        std::printf("\n");
    }
};

bool Curl(const QStringList& arguments)
{
    // QProcess::execute returns curl's exit code, or a negative value if curl could not start or
    // crashed. Only 0 counts as success, and callers pass -f so that HTTP errors give a nonzero
    // exit.
    return QProcess::execute(QStringLiteral("curl"), arguments) == 0;
}

// ---- The engine and the client -------------------------------------------------------

class Bench {
public:
    // Only references are kept, so the fake and the temporary folder must outlive the Bench.
    Bench(FakeProcess& fake, QTemporaryDir& dir) : fake_(fake), dir_(dir) {}

    // Must succeed once before any transfer. reg_ must exist before the engine and client, which
    // take its pointer, and the engine must exist before RequestSteps. It returns false if the
    // sync folder or the access key cannot be set.
    bool Setup()
    {
        fake_.AimProcessHere();
        syncFolder_ = dir_.filePath(QStringLiteral("sync"));
        if (!QDir().mkpath(syncFolder_))
            return false;
        reg_ = std::make_unique<PeltaReg>(*store_);
        // The access key expires 36000 s (10 hours) from now.
        if (!reg_->SetAccessKey(TestAccount::AccessKey, UnixTimeNow() + 36000, TestAccount::AccessChecksum))
            return false;
        settings_.Set(QStringLiteral("user_id"), UserId);
        settings_.Set(QStringLiteral("user_sn"), TestAccount::UserSn);
        settings_.Set(QStringLiteral("agent_key"), AgentKey);
        settings_.Set(QStringLiteral("sync_folder"), syncFolder_);
        engine_ = std::make_unique<PeltaSync>(reg_.get(), &settings_, flight_);
        steps_ = std::make_unique<RequestSteps>(*engine_);
        api_ = std::make_unique<PeltaAPI>(reg_.get(), &settings_);
        return true;
    }

    QString Local(const QString& name) const { return syncFolder_ + QLatin1Char('/') + name; }

    // The engine's upload of a local file: its change recorded (not timed),
    // then the row's registration with its snapshot, transfer and commit.
    Run EngineUpload(const QString& name, int method)
    {
        // These are process-wide settings read by the engine, so each upload sets its method
        // first. Parts are 1 MiB, e.g. 256 of them for a 256 MiB file.
        UploadMethod = method;
        UploadPartSize = MiB;
        engine_->FileAdd(QLatin1Char('\\') + name, 1, false, false);
        // Taken and driven, as the worker does: its budget counts the taking.
        return Measure([&] {
            PeltaRecSyncRequest row;
            // With no queued request the run fails without driving anything.
            if (!engine_->GetNextRequest(row))
                return false;
            RequestSteps::Tally tally;
            steps_->Drive(row, tally);
            // Success is counted only when the row reaches RequestCommitted; the tally is
            // discarded.
            return row.status == PeltaSync::RequestCommitted;
        });
    }

    // The snapshot copy alone, of the same file.
    Run SnapshotCopy(const QString& name)
    {
        PeltaRecSyncRequest row;
        row.path = QLatin1Char('\\') + name;
        row.key = engine_->RecordKey(row.path);
        row.rowid = 999999;
        // The cache folder is made before timing, and the snapshot is removed after it. Only the
        // copy is timed, and copies don't pile up across rounds.
        engine_->EnsureCacheDir();
        Run run = Measure([&] {
            PeltaRecVfsSyncFile copy;
            return engine_->TakeUploadSnapshot(row, copy);
        });
        engine_->RemoveUploadSnapshot(row);
        return run;
    }

    // The engine's download of a file the service holds: a download row,
    // then its file check, ranged download and move into place.
    Run EngineDownload(const QString& name)
    {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = QLatin1Char('\\') + name;
        engine_->FillRecordKeys(record);
        // The record and its download request are written straight to the database before timing.
        // Only the taking and driving of the row are measured.
        engine_->Db().RecAdd(record, true);
        engine_->Db().AddSyncRequest(record, XSYNCFileGet, false);
        return Measure([&] {
            PeltaRecSyncRequest row;
            if (!engine_->GetNextRequest(row))
                return false;
            RequestSteps::Tally tally;
            steps_->Drive(row, tally);
            // A download counts as successful when its row ends at RequestFetchDone.
            return row.status == PeltaSync::RequestFetchDone;
        });
    }

    PeltaRecSyncRequest NewKey(qint64 size)
    {
        // The child replies "key checksum"; a missing word becomes an empty string.
        const QStringList words = fake_.Ask(QStringLiteral("key %1").arg(size)).split(u' ');
        PeltaRecSyncRequest row;
        // The row always carries \client.bin, whatever path the child registered the key under.
        row.path = QStringLiteral("\\client.bin");
        row.sync_journal_key = words.value(0);
        row.sync_journal_key_checksum = words.value(1);
        return row;
    }

    bool Held(const PeltaRecSyncRequest& row, qint64 size, const QByteArray& md5)
    {
        // Both size and MD5 must match the child's text exactly, so md5 must be in the same hex
        // form the child prints.
        return fake_.Ask(QStringLiteral("held ") + row.sync_journal_key) ==
               QStringLiteral("%1 %2").arg(size).arg(QString::fromLatin1(md5));
    }

    bool ServiceHas(const QString& servicePath, qint64 size, const QByteArray& md5)
    {
        return fake_.Ask(QStringLiteral("item ") + servicePath) ==
               QStringLiteral("%1 %2").arg(size).arg(QString::fromLatin1(md5));
    }

    Run ClientPostFile2(const QString& file, qint64 size, const QByteArray& md5)
    {
        UploadPartSize = MiB;
        const PeltaRecSyncRequest row = NewKey(size);
        XMap fields;
        // The key and URL are obtained before Measure, so only the transfer itself is timed.
        const QString url = api_->BuildPostFile2(row, TransferActionTransfer, fields);
        Run run = Measure([&] {
            QString reply;
            return api_->PostFile2(url, file, row.path, reply, 0, fields);
        });
        run.ok = run.ok && Held(row, size, md5);
        return run;
    }

    Run ClientPost(const QString& file, qint64 size, const QByteArray& md5)
    {
        const PeltaRecSyncRequest row = NewKey(size);
        XMap fields;
        const QString url = api_->BuildPostFile(row, fields);
        Run run = Measure([&] {
            QString reply;
            // This is the whole file in a single POST.
            return api_->HTTPPost(url, file, reply, fields);
        });
        run.ok = run.ok && Held(row, size, md5);
        return run;
    }

    Run CurlPost(const QString& file, qint64 size, const QByteArray& md5)
    {
        const PeltaRecSyncRequest row = NewKey(size);
        XMap fields;
        const QString url = api_->BuildPostFile(row, fields);
        // -s silences progress and -f turns HTTP errors into a failing exit. The body is
        // discarded. An empty Expect header stops curl from waiting for a 100-continue reply
        // before sending the file.
        QStringList arguments{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                              QStringLiteral("/dev/null"), QStringLiteral("-H"), QStringLiteral("Expect:")};
        // Each form field is passed as its own -F key=value, then the file part upload_file
        // follows, then the URL.
        for (const auto& [key, value] : fields)
            arguments << QStringLiteral("-F") << key + u'=' + value;
        arguments << QStringLiteral("-F") << QStringLiteral("upload_file=@%1;type=application/octet-stream").arg(file)
                  << url;
        // The timed span includes starting the curl process itself.
        Run run = Measure([&] { return Curl(arguments); });
        run.ok = run.ok && Held(row, size, md5);
        return run;
    }

    Run ClientDownload(const QString& servicePath, const QString& target, qint64 size)
    {
        // The URL is fetched from the child before timing; a "none" reply is passed on as the URL
        // and the download fails.
        const QString url = fake_.Ask(QStringLiteral("url ") + servicePath);
        return Measure([&] { return api_->HTTPGetFile2(url, target, QStringLiteral("\\client.bin"), size); });
    }

    Run CurlDownload(const QString& servicePath, const QString& target)
    {
        const QString url = fake_.Ask(QStringLiteral("url ") + servicePath);
        return Measure(
            [&] { return Curl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), target, url}); });
    }

    QString Path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

private:
    FakeProcess& fake_;
    QTemporaryDir& dir_;
    QString syncFolder_;
    std::unique_ptr<RegistryStore> store_ = RegistryStore::InMemory();
    std::unique_ptr<PeltaReg> reg_;
    PeltaSyncAgentSetting settings_;
    InFlight flight_;
    std::unique_ptr<PeltaSync> engine_;
    std::unique_ptr<RequestSteps> steps_;
    std::unique_ptr<PeltaAPI> api_;
};

// Any link or seed failure returns at once, so nothing is printed for the rounds already run.
void RunBench(Bench& bench, FakeProcess& fake, qint64 size, int rounds)
{
    const QString pattern = bench.Path("pattern.bin");
    if (!PatternFile::Write(pattern, size)) {
        std::printf("cannot write %s\n", qPrintable(pattern));
        return;
    }
    const QByteArray md5 = PatternFile::Md5(size);
    std::printf("Engine path against the client alone and curl, %lld MiB on loopback, %d rounds, pause after each "
                "prepare %lld ms:\n",
                size / MiB, rounds, static_cast<long long>(Lithos::SQLiteStatement::PauseDuration().count()));

    // Only the two engine uploads and the engine download carry a statement budget.
    Series snapshot{"snapshot copy alone", {}};
    Series engineParts{"upload, engine postFile2", {}, &StatementBudgets::WorkerNewFile};
    Series engineOne{"upload, engine postFile", {}, &StatementBudgets::WorkerNewFile};
    Series clientParts{"upload, client postFile2", {}};
    Series clientOne{"upload, client postFile (one POST)", {}};
    Series curlOne{"upload, curl -F (one POST)", {}};
    Series engineDown{"download, engine (row, cache, move)", {}, &StatementBudgets::WorkerDownload};
    Series clientDown{"download, client ranged GET", {}};
    Series curlDown{"download, curl -o", {}};

    for (int round = 0; round < rounds; ++round) {
        // Each engine upload is a new file of the sync folder: a hard link
        // to the bench content, so making it writes nothing.
        for (const auto& [series, method] :
             {std::pair{&engineParts, int(UploadMethodPostFile2)}, std::pair{&engineOne, int(UploadMethodPostFile)}}) {
            // The name holds the round and the method value, so the two uploads of one round, and
            // every round, get distinct files.
            const QString name = QStringLiteral("up%1-%2.bin").arg(round).arg(method);
            // A hard link needs pattern and target on one file system; both sit under the same
            // temporary folder.
            if (::link(pattern.toUtf8().constData(), bench.Local(name).toUtf8().constData()) != 0) {
                std::printf("cannot link %s\n", qPrintable(name));
                return;
            }
            // The snapshot copy is timed once per round, before the postFile2 upload, on a file
            // not yet recorded.
            if (series == &engineParts)
                snapshot.runs.push_back(bench.SnapshotCopy(name));
            Run run = bench.EngineUpload(name, method);
            // The service path uses '/' where the engine's path uses '\'.
            run.ok = run.ok && bench.ServiceHas(QLatin1Char('/') + name, size, md5);
            series->runs.push_back(run);
        }
        // The client and curl uploads read the pattern file directly; no link is needed.
        clientParts.runs.push_back(bench.ClientPostFile2(pattern, size, md5));
        clientOne.runs.push_back(bench.ClientPost(pattern, size, md5));
        curlOne.runs.push_back(bench.CurlPost(pattern, size, md5));

        const QString name = QStringLiteral("down%1.bin").arg(round);
        if (fake.Ask(QStringLiteral("seed /%1 %2").arg(name).arg(size)) != u"ok") {
            std::printf("cannot seed %s\n", qPrintable(name));
            return;
        }
        ::sync();
        // The sync() just before flushes pending writes, so their write-back does not land inside
        // the download's timing.
        Run run = bench.EngineDownload(name);
        // The downloaded file is checked outside the timing and then removed, so the next round's
        // file is new.
        run.ok = run.ok && PatternFile::FileMd5(bench.Local(name)) == md5;
        engineDown.runs.push_back(run);
        QFile::remove(bench.Local(name));

        const QString target = bench.Path("down.bin");
        // The target is removed before each download, so a leftover file cannot pass the MD5
        // check.
        QFile::remove(target);
        ::sync();
        run = bench.ClientDownload(QLatin1Char('/') + name, target, size);
        run.ok = run.ok && PatternFile::FileMd5(target) == md5;
        clientDown.runs.push_back(run);
        QFile::remove(target);
        ::sync();
        run = bench.CurlDownload(QLatin1Char('/') + name, target);
        run.ok = run.ok && PatternFile::FileMd5(target) == md5;
        curlDown.runs.push_back(run);
        QFile::remove(target);
        // The log's buffered text is taken once per round and dropped.
        AppLog.TakeBuffer();
    }
    for (const Series* series : {&snapshot, &engineParts, &clientParts, &engineOne, &clientOne, &curlOne, &engineDown,
                                 &clientDown, &curlDown})
        series->Print(size);

    // The pause is in seconds, and each statement line multiplies it by the last run's prepares,
    // e.g. 40 prepares at 0.1 s give 4.00 s.
    const double pause = Lithos::SQLiteStatement::PauseDuration().count() / 1000.0;
    // Each gap is a difference of medians, not of single runs.
    std::printf("  engine postFile2 - client postFile2 = %.2f s; snapshot copy %.2f s; statement pauses %.2f s\n",
                engineParts.Median() - clientParts.Median(), snapshot.Median(), engineParts.Prepares() * pause);
    std::printf("  engine postFile - client postFile = %.2f s; snapshot copy %.2f s; statement pauses %.2f s\n",
                engineOne.Median() - clientOne.Median(), snapshot.Median(), engineOne.Prepares() * pause);
    std::printf("  engine download - client download = %.2f s; statement pauses %.2f s\n",
                engineDown.Median() - clientDown.Median(), engineDown.Prepares() * pause);
    std::printf("  the child process holds the fake's buffers; the peaks above are the engine's process alone\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const qint64 sizeMiB = argc > 1 ? std::atoll(argv[1]) : 256;
    // At least one round always runs.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // A negative pause is clamped to 0.
    if (argc > 3)
        Lithos::SQLiteStatement::SetPauseDuration(std::chrono::milliseconds(std::max(0, std::atoi(argv[3]))));
    FakeProcess fake;  // forked before any thread of this process starts
    // A failed start ends the program before any folder or engine is made.
    if (!fake.Start(&RunFake, 2)) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    // This is set before Bench::Setup, so anything reading it during set-up sees the temporary
    // folder.
    qputenv("TESSARON_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    Bench bench(fake, dir);
    if (!dir.isValid() || !bench.Setup()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    RunBench(bench, fake, sizeMiB * MiB, rounds);
    return 0;
}
