#pragma once

// A request row's options as the service is sent them. A deletion or a move
// row also keeps, among its options, notes of the engine's own, read before
// the row is sent: the service's version this side knew when the row was
// queued (has the service's file changed since?), and for a folder's
// deletion the files it knew below it. The service is sent only the pairs of
// the row's action, never those notes.

#include <QString>

class RequestOptions {
public:
    // The options text to send for a row of the action whose stored options
    // are opt.
    static QString Sent(int action, const QString& opt);
};
