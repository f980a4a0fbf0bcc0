// Per-title override rules. The runtime is generic; a rule (a descriptor)
// names the executable it is for (file name, entry point, CRC-32 of the file;
// each may be left open) and a callback that installs what that title needs,
// such as its middleware compatibility layouts. applyMatching runs at every
// executable load: it resets the compatibility layouts, then runs every
// matching rule in registration order.
//
// Rules register themselves during static initialisation through an
// AutoRegister object beside each descriptor; the registry comes into being on
// first use, so a rule may live in any source file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class PS2Runtime;

namespace ps2_game_overrides {

struct Descriptor {
    const char* displayName = nullptr;  // label only; takes part in no decision
    const char* elfName = nullptr;      // executable file name, ASCII case folded; null or empty = any
    std::uint32_t entryPoint = 0;       // ELF entry point; 0 = any
    std::uint32_t crc32 = 0;            // CRC-32 of the whole executable file; 0 = any
    void (*apply)(PS2Runtime& runtime) = nullptr;  // what the rule installs; required
};

// Appends a copy of the descriptor; one without `apply` is refused with a line
// on standard error.
void registerDescriptor(const Descriptor& descriptor);

// Registers its descriptor when constructed; holds nothing.
class AutoRegister {
public:
    explicit AutoRegister(const Descriptor& descriptor);
};

// Resets the compatibility layouts and runs every rule that matches the
// executable at `elfPath` with ELF entry point `entry`. The file is read (for
// its CRC-32) at most once per call, and only when a rule that asks for a
// checksum has passed its name and entry tests.
void applyMatching(PS2Runtime& runtime, const std::string& elfPath, std::uint32_t entry);

// Binds the handler of `name` (a kSyscallNames or kStubNames entry, one
// leading underscore more or less tolerated; ps2_runtime_calls.h) at the guest
// address, replacing whatever function is registered there: from then on every
// lookup of the address runs the handler. A name shared by both tables binds
// the kernel's handler. False, after one line on standard error, when no
// handler bears the name; the function table is then unchanged. Neither the
// address nor an existing binding is checked. Meant for apply callbacks, which
// run before the guest does.
bool bindAddressHandler(PS2Runtime& runtime, std::uint32_t address, std::string_view name);

}  // namespace ps2_game_overrides
