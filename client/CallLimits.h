#pragma once

// How much and for how long every call of the service client may take: the
// ceilings of the replies it keeps in memory and the pace below which a call
// counts as stalled. The agent runs unattended against hosts it cannot vouch
// for (the upload host and the push channel speak plain HTTP), so no reply
// may grow the process without bound and no call may wait for ever. All the
// figures live here, each with the reasoning behind it.
//
// A reply past its ceiling, a call slower than the pace or longer than its
// overall limit fails like a broken connection (a network failure), with a
// log line that names the call and the limit it passed.

#include <QString>

#include <chrono>
#include <cstdint>

namespace CallLimits {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// ---- Reply ceilings (bytes kept in memory) ---------------------------------------
//
// Sizes of what the service writes: a Base64url path of the longest local
// path (4096 bytes) is 5464 characters, a typical one under 200; a journal
// entry carries up to four paths (the move's origin and destination in
// commit_desc and req_desc), so at most about 23 KiB and typically under
// 1 KiB; a listing entry carries its folder path and name, typically under
// 500 bytes. A reply at its ceiling is held about six times over while it
// is read (the bytes, the UTF-16 text, the parsed document, the masked log
// copy), so 8 MiB keeps the agent under 100 MiB resident.

// getSyncJournal: the journal since the stored position. The replay asks
// only how many entries there are before a full pass (and walks the
// service instead from 50 entries on); a pull asks for them all, which is
// some hundreds after a day offline: 8 MiB holds over 8,000 typical
// entries, or 350 of the longest paths.
constexpr std::int64_t JournalReply = 8 * MiB;
// getMetadata: the direct children of one folder (or one object): 8 MiB
// holds over 16,000 entries of typical paths.
constexpr std::int64_t ListingReply = 8 * MiB;
// Every other agent-interface and signed-API reply is one small JSON object
// (status, a key and checksum, a file's metadata and get_url, a size, the
// quota figures); a server warning printed ahead of it is an HTML line or
// two. An upload part's answer is of the same kind.
constexpr std::int64_t SmallReply = 64 * KiB;
// The member-account login steps: a token, a result code, the access key
// object. Small JSON objects.
constexpr std::int64_t LoginReply = 64 * KiB;
// A push-channel reply: the notices queued since the last poll, each an
// element of under 200 bytes; 256 KiB holds over a thousand.
constexpr std::int64_t PushReply = 256 * KiB;
// The version list: a name, a version, an address and a digest per file of
// the program, a handful of entries.
constexpr std::int64_t VersionListReply = 256 * KiB;
// A plain GET whose caller did not give the file's size: the engine fetches
// at once only files of up to 1 MiB (anything larger goes through the
// ranged download, which always knows its size); a size from the answer's
// Content-Length is held to instead when it comes.
constexpr std::int64_t PlainDownloadWithoutSize = 1 * MiB;

// ---- Pace ----------------------------------------------------------------------------

// A call that is not a transfer or the long poll fails when fewer than
// LowSpeedBytes moved (both directions) within a CallLowSpeedWindow, so a
// server that trickles a byte every few seconds cannot hold it. A server
// may think before it answers, so the window is the form posts' idle limit;
// a legitimate answer, once it flows, moves far more than that.
constexpr std::int64_t LowSpeedBytes = 1024;
constexpr std::chrono::milliseconds CallLowSpeedWindow{60000};
// And it may take this long in all: the largest reply above at a slow link
// of 56 kbit/s takes about 20 minutes; at the 64 KiB of the usual ones
// seconds. Every call but the journal and the listings is small, so the
// limit tells the two apart.
constexpr std::chrono::milliseconds SmallCallTotal{120000};
constexpr std::chrono::milliseconds LargeCallTotal{1800000};
// A transfer (upload, download) may take as long as its size needs, but not
// crawl: fewer than LowSpeedBytes within this window fails it. The slowest
// bandwidth limit a user can set (about 1 KiB/s) still moves that much in a
// second.
constexpr std::chrono::milliseconds TransferLowSpeedWindow{60000};
// The push channel's long poll is held by the server up to the read
// time-out and then answered; an answer still coming in after twice that is
// a trickle, and the exchange fails.
constexpr int PushTotalInReadTimeouts = 2;

// The pace of one kind of call, as the HTTP client applies it. Tests
// shorten the windows.
struct Pace {
    std::int64_t lowSpeedBytes = LowSpeedBytes;
    std::chrono::milliseconds callLowSpeedWindow = CallLowSpeedWindow;
    std::chrono::milliseconds smallCallTotal = SmallCallTotal;
    std::chrono::milliseconds largeCallTotal = LargeCallTotal;
    std::chrono::milliseconds transferLowSpeedWindow = TransferLowSpeedWindow;
};

// The ceiling and the overall limit of one agent-interface or signed-API
// call, by the call's name.
struct CallKind {
    QString name;          // "getSyncJournal", "getMetadata", ...
    std::int64_t ceiling;  // bytes
    bool large;            // the large overall limit applies
};
CallKind KindOfCall(const QString& name);

}  // namespace CallLimits
