// The per-thread dispatch history: the last 64 guest addresses the calling
// thread looked up in the function table, kept by PS2Runtime::lookupFunction
// and printed by the dispatch reports ("trace=", "pcTrace=").
#pragma once

#include <cstdint>
#include <string>

#include "capped_log.h"

// The calling thread's history, oldest first, as "0x..." joined by " -> ";
// "(empty)" before the thread's first lookup.
std::string formatDispatchHistory();

namespace vantorra::dispatch {

constexpr std::uint32_t kHistoryLength = 64;

// "[dispatch:probe]" lines while ZARN_TRACE_DISPATCH is set: the thread's
// lookups 1 to 2048, then every 32768th up to the 0x200000th.
constexpr CountCap kLookupTraceCap{2048, 32768, 0x200000};

// Repairs of a bad program counter per thread, and how many of them print
// their "[dispatch:recover-pc]" line.
constexpr std::uint32_t kRecoveryLimit = 8192;
constexpr CountCap kRecoveryLineCap{256};

// Sample lines of the object-call and resource-call probes per thread.
constexpr CountCap kCallProbeCap{12};

// The game's own call sites the default function's probes recognise (their
// return addresses).
constexpr std::uint32_t kObjectCallSiteV1 = 0x2067E0;  // table in v1, slot at +0x94
constexpr std::uint32_t kObjectCallSiteS0 = 0x20514C;  // table in s0, slot at +4
constexpr std::uint32_t kResourceCallSite = 0x35D528;

// Addresses below this are never taken as recovery candidates by the scans.
constexpr std::uint32_t kLowestCandidate = 0x100000;

// Every 16,384th consecutive dispatch of one address yields the host thread.
constexpr std::uint32_t kRepeatYieldMask = 0x3FFF;

// The DMA controller's D_STAT and the IPU channels' bits in it (status in
// bits 0-9, mask in bits 16-25).
constexpr std::uint32_t kDmacStatAddress = 0x1000'E010;
constexpr std::uint32_t kIpuFromChannel = 3;
constexpr std::uint32_t kIpuToChannel = 4;
constexpr std::uint32_t kIpuChannelBits = (1u << kIpuFromChannel) | (1u << kIpuToChannel);

// The IPU channels of a D_STAT value whose status and mask bits are both set.
constexpr std::uint32_t ipuCompletionPending(std::uint32_t dstat) {
    return dstat & (dstat >> 16) & kIpuChannelBits;
}

}  // namespace vantorra::dispatch
