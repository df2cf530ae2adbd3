#pragma once

// Opening things on the desktop: web pages and folders in the user's
// applications, and a file selected in the file manager. The file manager
// is asked over D-Bus (org.freedesktop.FileManager1), which brings a window
// that already shows the folder to the front; without an answer, the folder
// is opened the usual way. Only ShowFolderAndWait waits for the answer, and
// only briefly: it serves a start that ends right after.

#include <QString>

#include <functional>

class DesktopBus;

class DesktopOpener {
public:
    // Opens a local folder with the desktop's default application
    // (xdg-open); false when that could not be started.
    using FolderOpener = std::function<bool(const QString& folder)>;

    // How long a start that only shows the folder waits for the file manager.
    static constexpr int FileManagerWaitMs = 1500;

    static void OpenUrl(const QString& url);
    // Shows the folder in the file manager, or opens it.
    static void ShowFolder(const QString& folder);
    // Shows the file selected, or opens its folder.
    static void SelectFile(const QString& path);
    // Shows the folder in exactly one window before returning: the file
    // manager is asked and its answer awaited at most waitMs; when there is
    // no file manager service or it refuses, the folder is opened with open
    // (empty: the desktop's default application). A file manager that does
    // not answer in time may still show it, so nothing else is opened then.
    // True when the folder was handed to either.
    static bool ShowFolderAndWait(DesktopBus& bus, const QString& folder, int waitMs = FileManagerWaitMs,
                                  const FolderOpener& open = {});

private:
    static void AskFileManager(const QString& method, const QString& path, std::function<void()> fallback);
};
