// The TLB instructions and the slow-path loads and stores. Not built yet.
#include "ps2_runtime.h"

#include "capped_log.h"

namespace {
void notBuilt(const char* what) {
    static vantorra::CappedLine cap(8);
    vantorra::reportNotBuilt(cap, what);
}
}  // namespace

void PS2Runtime::handleTLBR(std::uint8_t*, R5900Context*) { notBuilt("PS2Runtime::handleTLBR"); }
void PS2Runtime::handleTLBWI(std::uint8_t*, R5900Context*) { notBuilt("PS2Runtime::handleTLBWI"); }
void PS2Runtime::handleTLBWR(std::uint8_t*, R5900Context*) { notBuilt("PS2Runtime::handleTLBWR"); }
void PS2Runtime::handleTLBP(std::uint8_t*, R5900Context*) { notBuilt("PS2Runtime::handleTLBP"); }

std::uint8_t PS2Runtime::Load8(std::uint8_t*, R5900Context*, std::uint32_t) { notBuilt("PS2Runtime::Load8"); return 0; }
std::uint16_t PS2Runtime::Load16(std::uint8_t*, R5900Context*, std::uint32_t) { notBuilt("PS2Runtime::Load16"); return 0; }
std::uint32_t PS2Runtime::Load32(std::uint8_t*, R5900Context*, std::uint32_t) { notBuilt("PS2Runtime::Load32"); return 0; }
std::uint64_t PS2Runtime::Load64(std::uint8_t*, R5900Context*, std::uint32_t) { notBuilt("PS2Runtime::Load64"); return 0; }
__m128i PS2Runtime::Load128(std::uint8_t*, R5900Context*, std::uint32_t) {
    notBuilt("PS2Runtime::Load128");
    return _mm_setzero_si128();
}
void PS2Runtime::Store8(std::uint8_t*, R5900Context*, std::uint32_t, std::uint8_t) { notBuilt("PS2Runtime::Store8"); }
void PS2Runtime::Store16(std::uint8_t*, R5900Context*, std::uint32_t, std::uint16_t) { notBuilt("PS2Runtime::Store16"); }
void PS2Runtime::Store32(std::uint8_t*, R5900Context*, std::uint32_t, std::uint32_t) { notBuilt("PS2Runtime::Store32"); }
void PS2Runtime::Store64(std::uint8_t*, R5900Context*, std::uint32_t, std::uint64_t) { notBuilt("PS2Runtime::Store64"); }
void PS2Runtime::Store128(std::uint8_t*, R5900Context*, std::uint32_t, __m128i) { notBuilt("PS2Runtime::Store128"); }
