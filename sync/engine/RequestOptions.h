#pragma once

// A request row's options as the service is sent them. A deletion or a move
// row also keeps, among its options, notes of the engine's own, read before
// the row is sent: the service's version this side knew when the row was
// queued (has the service's file changed since?), the service's time of
// that version where this side knew it (is it still the same file?), and
// for a folder's deletion the files it knew below it. The service is sent only the pairs of
// the row's action, never those notes.

#include <QString>

class RequestOptions {
public:
    // The note of the service's time of the known version.
    static constexpr const char* KnownTime = "known_mtime";

    // The options text to send for a row of the action whose stored options
    // are opt.
    static QString Sent(int action, const QString& opt);
};
