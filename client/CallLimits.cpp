/*
 * Maps a call name to its reply ceiling and its large-limit flag; any other name gets SmallReply.
 */
#include "client/CallLimits.h"

namespace CallLimits {

CallKind KindOfCall(const QString& name)
{
    if (name == QLatin1String("getSyncJournal"))
        return {name, JournalReply, true};
    if (name == QLatin1String("getMetadata"))
        return {name, ListingReply, true};
    return {name, SmallReply, false};
}

}  // namespace CallLimits
