// Runs one of our threaded guest programs: the committed ELF's segments in
// guest RAM, its translation registered, main on the calling host thread as
// the main guest thread (the GameThread's part), and every byte written to
// the EE serial port collected. The run ends when main returns; the guest
// threads are then stopped and joined.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ps2_runtime.h"
#include "ps2_kernel.h"
#include "translator_elf.h"

namespace thread_test {

struct ProgramRun {
    std::string serial;
    std::uint32_t exitCode = 0xFFFF'FFFFu;
    std::uint32_t results[64] = {};
};

inline ProgramRun runGuestProgram(const std::string& name, void (*registry)(PS2Runtime&)) {
    constexpr std::uint32_t kSerialTransmit = 0x1000'F180;
    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/" + name + ".elf");
    auto runtime = std::make_unique<PS2Runtime>();
    if (!runtime->initialize("guest program test", true)) {
        throw std::runtime_error("runtime initialisation failed");
    }
    ps2_syscalls::notifyRuntimeStop();
    registry(*runtime);
    std::uint8_t* rdram = runtime->memory().getRDRAM();
    ps2_syscalls::initializeGuestKernelState(rdram);
    ProgramRun run;
    // Stores reach the port under the guest lock, one guest thread at a time.
    runtime->memory().setEeMmioHooks({}, [&run](std::uint32_t address, std::uint32_t value) {
        if (address == kSerialTransmit) {
            run.serial.push_back(static_cast<char>(value & 0xFF));
        }
        return false;
    });
    std::uint32_t imageEnd = 0;
    for (const xlat::Segment& s : image.segments) {
        std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
        std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
        imageEnd = std::max(imageEnd, (s.vaddr & 0x1FF'FFFFu) + s.memSize);
    }
    runtime->configureGuestHeap((imageEnd + 0xFFFF) & ~0xFFFFu, kGuestHeapHardLimit);
    auto ctx = std::make_unique<R5900Context>();
    ctx->pc = image.entry;
    ctx->r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);
    ps2_syscalls::g_currentThreadId = 1;
    runtime->dispatchLoop(rdram, ctx.get());
    {
        PS2Runtime::GuestExecutionScope guest(runtime.get());
        const xlat::Symbol* results = image.findSymbol("results");
        const xlat::Symbol* exit = image.findSymbol("guest_exit_code");
        if (results != nullptr) {
            std::memcpy(run.results, rdram + (results->value & 0x1FF'FFFFu), sizeof(run.results));
        }
        if (exit != nullptr) {
            std::memcpy(&run.exitCode, rdram + (exit->value & 0x1FF'FFFFu), 4);
        }
    }
    runtime->requestStop();
    ps2_syscalls::joinAllGuestHostThreads();
    runtime->memory().setEeMmioHooks({}, {});
    return run;
}

}  // namespace thread_test
