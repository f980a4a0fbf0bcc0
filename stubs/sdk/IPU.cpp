// IPU library replacements: start-up and the DMA controls. sceIpuInit resets
// the IPU and loads its two quantiser matrices and the VQ colour table from
// the library's fixed guest tables through the input FIFO. The IPU model
// runs a command as soon as it is written and takes its data from the FIFO
// (eight quadwords at most), so each table goes into the FIFO before the
// command that consumes it.
#include <immintrin.h>

#include "ps2_mpeg.h"
#include "ps2_runtime.h"

namespace ps2_stubs {

namespace {

constexpr std::uint32_t REG_IPU_CMD = 0x1000'2000;
constexpr std::uint32_t REG_IPU_CTRL = 0x1000'2010;
constexpr std::uint32_t REG_IPU_IN_FIFO = 0x1000'7010;
constexpr std::uint32_t IQVAL_BASE = 0x17'21E0;  // intra matrix, then the non-intra quadword
constexpr std::uint32_t VQVAL_BASE = 0x17'2230;  // VQ colour table, 32 bytes
// A guest function the library runs first, when the program has one there.
constexpr std::uint32_t SETD4_CHCR_ENTRY = 0x12'6428;

constexpr std::uint32_t kCtrlReset = 0x4000'0000;
constexpr std::uint32_t kCmdClearInput = 0x0000'0000;          // BCLR, bit position 0
constexpr std::uint32_t kCmdLoadIntraMatrix = 0x5000'0000;     // SETIQ
constexpr std::uint32_t kCmdLoadNonIntraMatrix = 0x5800'0000;  // SETIQ, bit 27
constexpr std::uint32_t kCmdLoadColourTable = 0x6000'0000;     // SETVQ
constexpr std::uint32_t kCmdThresholdsZero = 0x9000'0000;      // SETTH 0, 0

}  // namespace

void sceIpuInit(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr) {
        return;
    }
    PS2Memory& memory = runtime->memory();
    if (memory.getRDRAM() == nullptr && !memory.initialize(PS2_RAM_SIZE)) {
        setReturnS32(ctx, -1);
        return;
    }
    if (!runtime->syncCoreSubsystems()) {
        setReturnS32(ctx, -1);
        return;
    }
    std::uint8_t* rdram = memory.getRDRAM();

    if (runtime->hasFunction(SETD4_CHCR_ENTRY)) {
        // The guest function runs on a context of its own, a copy of the
        // caller's (its stack and gp), so the caller's registers survive it.
        R5900Context call = *ctx;
        call.r[4] = _mm_set_epi64x(0, 1);
        call.pc = SETD4_CHCR_ENTRY;
        PS2Runtime::GuestExecutionScope guest(runtime);
        runtime->lookupFunction(SETD4_CHCR_ENTRY)(rdram, &call, runtime);
    }

    memory.write32(REG_IPU_CTRL, kCtrlReset);
    memory.write32(REG_IPU_CMD, kCmdClearInput);

    // Intra matrix (four quadwords), then the non-intra matrix: the fifth
    // quadword four times.
    __m128i quadword = _mm_setzero_si128();
    for (std::uint32_t i = 0; i < 5; ++i) {
        quadword = runtime->Load128(rdram, ctx, IQVAL_BASE + 0x10 * i);
        memory.write128(REG_IPU_IN_FIFO, quadword);
    }
    for (int repeat = 0; repeat < 3; ++repeat) {
        memory.write128(REG_IPU_IN_FIFO, quadword);
    }
    memory.write32(REG_IPU_CMD, kCmdLoadIntraMatrix);
    memory.write32(REG_IPU_CMD, kCmdLoadNonIntraMatrix);

    memory.write128(REG_IPU_IN_FIFO, runtime->Load128(rdram, ctx, VQVAL_BASE));
    memory.write128(REG_IPU_IN_FIFO, runtime->Load128(rdram, ctx, VQVAL_BASE + 0x10));
    memory.write32(REG_IPU_CMD, kCmdLoadColourTable);

    memory.write32(REG_IPU_CMD, kCmdThresholdsZero);

    memory.write32(REG_IPU_CTRL, kCtrlReset);
    memory.write32(REG_IPU_CMD, kCmdClearInput);
    setReturnS32(ctx, 0);
}

void sceIpuRestartDMA(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceIpuStopDMA(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceIpuSync(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

}  // namespace ps2_stubs
