#pragma once

// Starts the version check and acts on what it reports, on the
// user-interface thread: only one check runs at a time (a start while one
// runs is dropped); a ready program update is started only after the user
// agreed, through the updater in the update folder, detached, and the agent
// then ends, also when the updater is missing (the user is told). A ready
// full installer is told, started detached and the agent ends; one that
// cannot run on this system (not a native program or script) is only told,
// without promising a reinstall. Anything else is only told.
//
// Made after the control form and gone before it.

#include "shell/update/PeltaCheckVersionThread.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Prompter;
class TFrmControl;
class UiThreadPost;

class UpdateChecker : public QObject {
    Q_OBJECT

public:
    // Starts a program detached in a working folder; false when it could not
    // be started.
    using Starter =
        std::function<bool(const QString& program, const QStringList& arguments, const QString& workingFolder)>;

    struct Options {
        QString listUrl;       // empty: the version list's address of the debug file or the default
        QString caFile;        // certificates to trust beyond the system's (tests)
        QString updateFolder;  // empty: the data folder's "update"
        Starter starter;       // empty: QProcess::startDetached
    };

    UpdateChecker(TFrmControl& control, Prompter& prompter, Options options);
    ~UpdateChecker() override;

    // False (nothing started) while a check runs.
    bool Start(bool reportNone);
    bool Running() const;
    // Ends the check that runs, if any, and waits for its thread.
    void Stop();
    void OnReported(const QString& type, const QString& version);

    const QString& UpdateFolder() const { return options_.updateFolder; }
    // The version list's address: CheckVersionUrl on the debug file's
    // update server when it names one.
    static QString ListUrl(const QString& updateServer);
    // The downloaded full installer of a version.
    QString InstallerPath(const QString& version) const;
    // Whether this system can run the file: a native program or a script.
    static bool RunsHere(const QString& path);

private:
    void StartUpdater(const QString& argument);
    void StartInstaller(const QString& version);

    TFrmControl& control_;
    Prompter& prompter_;
    Options options_;
    std::shared_ptr<UiThreadPost> post_;
    std::unique_ptr<PeltaCheckVersionThread> thread_;
};
