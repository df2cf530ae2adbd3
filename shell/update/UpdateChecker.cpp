/*
 * Runs the version check on its own thread and acts on its reports on the user-interface thread.
 * Start gathers the running and base-install versions, the folders and the addresses into a
 * PeltaCheckVersionThread setup. That setup's callback posts each report through the shared
 * UiThreadPost, and OnReported then tells the user, starts the full installer or, after the user
 * agreed, starts the updater. StartUpdater always moves the control form to its exit step;
 * StartInstaller does so only once the installer has started.
 */
#include "shell/update/UpdateChecker.h"

#include "shell/control/TFrmControl.h"
#include "shell/control/UiThreadPost.h"
#include "shell/windows/Prompter.h"

#include "foundation/Constants.h"
#include "foundation/ProcessState.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/settings/PeltaReg.h"
#include "foundation/text/TextFormat.h"
#include "foundation/text/Xi18n.h"
#include "platform/RegistryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

namespace {

// Short name for the localized resource text.
QString T(XText name)
{
    return Xi18n::Text(name);
}

// Base-install version assumed when the registry holds no BaseInstall value.
const QString DefaultBaseInstall = QStringLiteral("0.8.116");

}  // namespace

// Empty options are filled in here, so the rest of the class can rely on having a list address, an
// update folder and a starter.
UpdateChecker::UpdateChecker(TFrmControl& control, Prompter& prompter, Options options)
    : control_(control), prompter_(prompter), options_(std::move(options)),
      post_(std::make_shared<UiThreadPost>(this))
{
    if (options_.listUrl.isEmpty())
        options_.listUrl = ListUrl(control.Debug().updateServer);
    if (options_.updateFolder.isEmpty())
        options_.updateFolder = control.Reg().ProgramFolder() + QStringLiteral("/update");
    if (!options_.starter) {
        options_.starter = [](const QString& program, const QStringList& arguments, const QString& workingFolder) {
            return QProcess::startDetached(program, arguments, workingFolder);
        };
    }
}

// The poster is closed before the thread object is destroyed. The check's callback holds its own
// shared copy of post_, so the poster can outlive this object.
UpdateChecker::~UpdateChecker()
{
    post_->Close();
    thread_.reset();
}

QString UpdateChecker::ListUrl(const QString& updateServer)
{
    if (updateServer.isEmpty())
        return CheckVersionUrl;
    // hostStart is just past "://", and pathStart is the first "/" after it, where the path
    // begins.
    const int hostStart = CheckVersionUrl.indexOf(QStringLiteral("://")) + 3;
    const int pathStart = CheckVersionUrl.indexOf(u'/', hostStart);
    QString server = updateServer;
    while (server.endsWith(u'/'))
        server.chop(1);
    return server + CheckVersionUrl.mid(pathStart);
}

bool UpdateChecker::Running() const
{
    return thread_ && thread_->Running();
}

bool UpdateChecker::Start(bool reportNone)
{
    // Only one check runs at a time: a second Start while the thread runs returns false and leaves
    // the running check alone.
    if (Running()) {
        AppLog.Write(QStringLiteral("UpdateChecker: a version check runs already; no second one starts"),
                     LogGeneral);
        return false;
    }
    // A finished thread from an earlier check is destroyed before the new one is made.
    thread_.reset();
    PeltaReg& reg = control_.Reg();
    PeltaCheckVersionThread::Setup setup;
    setup.updateFolder = options_.updateFolder;
    setup.runningVersion3 = reg.GetFileVersion(QString(), 3);
    setup.runningVersion4 = reg.GetFileVersion(QString(), 4);
    setup.baseInstallVersion =
        RegistryStore::Shared().ReadString(ProgramRegKey, QStringLiteral("BaseInstall")).value_or(DefaultBaseInstall);
    setup.dev = DevUpdate.load();
    setup.reportNone = reportNone;
    setup.http.listUrl = options_.listUrl;
    setup.http.caFile = options_.caFile;
    // The callback runs on the check thread and only posts to the user-interface thread. The
    // QPointer drops the report when the checker is gone by the time it is delivered.
    setup.callback = [post = post_, self = QPointer<UpdateChecker>(this)](const QString& type, const QString& version) {
        post->Post([self, type, version] {
            if (self)
                self->OnReported(type, version);
        });
    };
    thread_ = std::make_unique<PeltaCheckVersionThread>(std::move(setup));
    // Returns what the thread's Start reports; the thread object stays in thread_ either way, so
    // Running and Stop can still reach it.
    return thread_->Start();
}

// Chooses by report type. An empty type, "Failed" and "Notice" are matched exactly; "BaseInstall",
// "Tessaron" and "Tessaron.dev" are matched in any case. Any other type is ignored.
void UpdateChecker::OnReported(const QString& type, const QString& version)
{
    const QString app = T(XText::_APPName);
    if (type.isEmpty()) {
        prompter_.Tell(nullptr, T(XText::_ML0307));
    } else if (type == QLatin1String("Failed")) {
        prompter_.Tell(nullptr, T(XText::_ML0308));
    } else if (type == QLatin1String("Notice")) {
        prompter_.Tell(nullptr, QStringLiteral("%1 新版本(%2)已經推出，但無法安全下載，請至網站下載更新").arg(app, version));
    } else if (type.compare(QLatin1String("BaseInstall"), Qt::CaseInsensitive) == 0) {
        // A BaseInstall report starts the downloaded full installer of that version without asking
        // the user.
        StartInstaller(version);
    } else if (type.compare(QLatin1String("Tessaron"), Qt::CaseInsensitive) == 0 ||
               type.compare(QLatin1String("Tessaron.dev"), Qt::CaseInsensitive) == 0) {
        // The updater's arguments as the update server's updaters expect
        // them: the program's update with "/updatedev", the development
        // build's with "/update".
        const bool dev = type.compare(QLatin1String("Tessaron.dev"), Qt::CaseInsensitive) == 0;
        // The program update starts only when the user answers yes; a no leaves the agent running.
        if (prompter_.AskYesNo(nullptr, app, FormatText(T(dev ? XText::_ML0306 : XText::_ML0305), {app, version})))
            StartUpdater(dev ? QStringLiteral("/update") : QStringLiteral("/updatedev"));
    }
}

// For a ProgramName of "P" and a version of "1.2", the path is the update folder followed by
// "/P_1.2.exe".
QString UpdateChecker::InstallerPath(const QString& version) const
{
    return options_.updateFolder + u'/' + ProgramName + u'_' + version + QStringLiteral(".exe");
}

// Looks only at the first four bytes, for the ELF magic or a "#!" start. A file that cannot be
// opened gives false, and so does a shorter file unless its first two bytes are "#!".
bool UpdateChecker::RunsHere(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(4);
    return start == QByteArrayLiteral("\x7f" "ELF") || start.startsWith("#!");
}

void UpdateChecker::StartUpdater(const QString& argument)
{
    // The updater in the update folder is preferred; the registry's updater path is the fallback
    // when that file is absent.
    QString updater = options_.updateFolder + QStringLiteral("/Updater.exe");
    if (!QFileInfo(updater).isFile())
        updater = control_.Reg().UpdaterPath();
    if (QFileInfo(updater).isFile() && options_.starter(updater, {argument}, control_.Reg().InstallDir())) {
        AppLog.Write(QStringLiteral("UpdateChecker: the updater runs with %1; the agent ends").arg(argument),
                     LogGeneral);
    } else {
        AppLog.Write(QStringLiteral("UpdateChecker: no updater could be started (%1); the agent ends").arg(updater),
                     LogGeneral);
        prompter_.Tell(nullptr, FormatText(T(XText::_ML0317), {T(XText::_APPName)}));
    }
    // The agent ends whether or not the updater started.
    control_.GotoStep(XGOExit);
}

void UpdateChecker::StartInstaller(const QString& version)
{
    const QString app = T(XText::_APPName);
    const QString installer = InstallerPath(version);
    // An installer that is missing or cannot run here is only reported, and the agent keeps
    // running.
    if (!RunsHere(installer)) {
        AppLog.Write(QStringLiteral("UpdateChecker: the installer %1 cannot run on this system").arg(installer),
                     LogGeneral);
        prompter_.Tell(nullptr, FormatText(T(XText::_ML0320), {app, version}));
        return;
    }
    prompter_.Tell(nullptr, FormatText(T(XText::_ML0316), {app, version}));
    // Downloaded files carry no execute bit; this one was checked against
    // its digest.
    QFile::setPermissions(installer, QFile::permissions(installer) | QFile::ExeOwner | QFile::ExeUser);
    // A start failure is reported with the same text as an unrunnable installer, and the agent
    // keeps running.
    if (!options_.starter(installer, {}, control_.Reg().InstallDir())) {
        AppLog.Write(QStringLiteral("UpdateChecker: the installer %1 could not be started").arg(installer), LogGeneral);
        prompter_.Tell(nullptr, FormatText(T(XText::_ML0320), {app, version}));
        return;
    }
    AppLog.Write(QStringLiteral("UpdateChecker: the installer runs; the agent ends"), LogGeneral);
    control_.GotoStep(XGOExit);
}

// Does nothing when no check was ever started.
void UpdateChecker::Stop()
{
    if (thread_)
        thread_->StopAndJoin();
}
