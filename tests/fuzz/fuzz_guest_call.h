// A guest call as the I/O stubs see it, for harnesses that drive a handler
// directly: 32 MiB of main RAM, a register context, a0..a3 and sp set from
// the harness, v0 read back. No runtime: the handlers reached this way only
// touch main RAM and their own state.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "r5900_context.h"

class PS2Runtime;

namespace vantorra::fuzz {

class GuestCall {
public:
    using Handler = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);
    static constexpr std::uint32_t kRamBytes = 0x0200'0000;

    GuestCall() : m_ram(kRamBytes) {}

    std::uint8_t* ram() { return m_ram.data(); }

    void setReg(int n, std::uint32_t value) {
        m_ctx.r[n] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
    }

    // Places a NUL-terminated copy of `text` at `address`.
    std::uint32_t putString(std::uint32_t address, const std::string& text) {
        std::memcpy(m_ram.data() + address, text.c_str(), text.size() + 1);
        return address;
    }

    // Runs the handler with a0..a3 from `args` (missing ones zero) and
    // answers v0.
    std::int32_t call(Handler handler, const std::array<std::uint32_t, 4>& args, std::uint32_t sp = 0) {
        for (int n = 0; n < 4; ++n) {
            setReg(4 + n, args[static_cast<std::size_t>(n)]);
        }
        setReg(29, sp);
        setReg(2, 0xDEAD'BEEF);
        handler(m_ram.data(), &m_ctx, nullptr);
        return static_cast<std::int32_t>(getRegU32(&m_ctx, 2));
    }

private:
    std::vector<std::uint8_t> m_ram;
    R5900Context m_ctx{};
};

}  // namespace vantorra::fuzz
