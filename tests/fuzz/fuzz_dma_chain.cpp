// DMA source chains on the GIF and VIF1 channels: the input is laid out in
// RAM at 0x10000 and the channel started there in chain mode. The first two
// bytes choose the channel (bit 0) and CHCR's ASP and TIE bits.
//
// The machine's RAM ends 8 KiB after the input's place (72 KiB in all): a
// tag's data is cut at the end of RAM and a tag or data address past it ends
// the walk or drops the block, as with the full 32 MiB, but a random CNT or
// REF tag gathers at most that much instead of up to a megabyte, so a run
// spends its time on tag walking rather than on moving zeros.
#include <cstdint>
#include <cstring>

#include "ee_io_registers.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kRamBytes = 0x1'2000;
    constexpr std::uint32_t kBase = 0x1'0000;
    constexpr std::size_t kMaxBytes = kRamBytes - kBase;
    static std::size_t lastSize = 0;
    vantorra::fuzz::Machine& m = vantorra::fuzz::machine(kRamBytes);
    vantorra::fuzz::Input in(data, size);
    const auto selector = in.take<std::uint16_t>();
    const std::size_t bytes = in.size() < kMaxBytes ? in.size() : kMaxBytes;

    std::uint8_t* ram = m.memory.getRDRAM();
    std::memset(ram + kBase, 0, lastSize);
    std::memcpy(ram + kBase, in.data(), bytes);
    lastSize = bytes;
    m.memory.writeIORegister(0x1000'3C10, 1);  // VIF1_FBRST
    m.gs.reset();

    const ee_io::DmaChannelInfo& channel = (selector & 1) != 0 ? ee_io::kVif1Channel : ee_io::kGifChannel;
    const std::uint32_t chcr = 0x104 | (selector & 0xB0);  // STR, chain mode, ASP, TIE
    m.memory.writeIORegister(channel.base + ee_io::kTadr, kBase + ((selector >> 8) & 0xF0));
    m.memory.writeIORegister(channel.base + ee_io::kAsr0, kBase);
    m.memory.writeIORegister(channel.base + ee_io::kAsr1, kBase);
    m.memory.writeIORegister(channel.base, chcr);
    m.memory.processPendingTransfers();
    return 0;
}
