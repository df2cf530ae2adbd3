#pragma once

// A request row's options as the service is sent them. A deletion or a move
// row also keeps, among its options, the service's version this side knew
// when the row was queued: the engine's own note, read before the row is
// sent (has the service's file changed since?). The service is sent only the
// pairs of the row's action, never that note.

#include <QString>

class RequestOptions {
public:
    // The options text to send for a row of the action whose stored options
    // are opt.
    static QString Sent(int action, const QString& opt);
};
