// The translator's R5900 decoder on arbitrary words: every field accessor,
// the control-flow class, the branch target and the mnemonic.
#include <cstdint>
#include <cstring>
#include <string>

#include "r5900_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t address = 0x10'0000;
    // Takes one instruction per four bytes and leaves a tail of one to three bytes unread. The
    // address moves on with the words, so branch targets are worked out from changing positions.
    for (std::size_t at = 0; at + 4 <= size; at += 4, address += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, data + at, 4);
        const xlat::Instruction insn = xlat::decode(word, address);
        // Being volatile, the sink keeps the compiler from dropping the accessor calls whose
        // results are otherwise unused.
        volatile std::uint32_t sink = insn.funct() + insn.imm() + static_cast<std::uint32_t>(insn.simm()) +
                                      insn.dest() + insn.bc() + insn.fsf() + insn.ftf() +
                                      static_cast<std::uint32_t>(insn.flow()) + insn.linksRa() + insn.isNop();
        // The target is asked for only when the instruction has a delay slot.
        if (insn.hasDelaySlot()) {
            sink = sink + insn.branchTarget();
        }
        const std::string text = insn.mnemonic();
        sink = sink + static_cast<std::uint32_t>(text.size());
        static_cast<void>(sink);
    }
    return 0;
}
