// Bounds on what pages and servers may send, in one place. Each is far above
// any real use; input past a bound is refused with a clear error while it is
// read, before it is copied or kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skelvane::limits {

inline constexpr size_t kMiB = size_t{1} << 20;

// Nesting of any JSON value from outside (page calls, posted messages, event
// payloads, update manifests): objects and arrays inside each other.
inline constexpr size_t kJsonDepth = 128;

// Values in one JSON text from outside, members and elements alike, counted
// while it is read. A scalar costs the reader 16 bytes; an object or array
// near 100 where its text may take 2 (`[{},{},…]`), so the size bound alone
// lets 16 kMiB grow a tree of near 1 GiB. The biggest honest calls are pixels
// and file bytes sent as lists of numbers (a 1024 x 768 RGBA image is 3 Mi
// numbers in one array) and the scripts' own small records. So scalars are
// bounded by what the size bound lets through (8 Mi, about 128 kMiB), and
// objects and arrays by a million (a tree near 100 kMiB).
inline constexpr size_t kJsonValues = size_t{1} << 23;
inline constexpr size_t kJsonContainers = size_t{1} << 20;

// One JSON text from a page: a posted message, a JSON protocol body.
inline constexpr size_t kPageJsonBytes = 16 * kMiB;

// The posting document's address that comes with a posted text (where the
// host gets the two in one text): far above any address a page keeps.
inline constexpr size_t kPageAddressBytes = 2 * kMiB;

// One raw-byte protocol body from a page.
inline constexpr size_t kPageBodyBytes = 64 * kMiB;

// Protocol requests the client leaves unanswered (a wrong page-call key) are
// kept until their web view closes, so the page sees no reply. Per web view
// at most this many are kept, holding at most this much of their bodies; past
// either bound the oldest kept one ends as a failed request (the page's fetch
// rejects). The bridge's own calls always carry the right key, so honest pages
// never meet it.
inline constexpr size_t kParkedPageRequests = 16;
inline constexpr size_t kParkedPageRequestBytes = 64 * kMiB;

// One update manifest as an endpoint sends it.
inline constexpr size_t kUpdateManifestBytes = 1 * kMiB;

// One update download: the length the server announces, when it announces
// one, and never more than this. Installers are a small part of it.
inline constexpr uint64_t kUpdateDownloadBytes = uint64_t{512} * kMiB;

// Every update request, whatever time limit a page gives: the connection is
// made within this time, and a transfer that receives less than the low-speed
// rate over the low-speed window (waiting for the answer's head included)
// fails, so a server that trickles or hangs cannot hold a call for ever.
inline constexpr uint64_t kUpdateConnectTimeoutMs = 30'000;
inline constexpr uint64_t kUpdateLowSpeedBytesPerSecond = 1024;
inline constexpr uint64_t kUpdateLowSpeedSeconds = 30;

// Update checks of one web view run one at a time; this many more may wait
// their turn, and a check past them is refused.
inline constexpr size_t kUpdateChecksWaiting = 16;

// All that one ZIP extraction may write: the sum of its entries' sizes.
inline constexpr uint64_t kZipExtractedBytes = uint64_t{512} * kMiB;

}  // namespace skelvane::limits
