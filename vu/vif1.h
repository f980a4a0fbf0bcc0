// The VIF1 command interpreter: owner of the VU1 micro memory and its micro
// executor. It walks VIF codes out of a word span: program uploads are
// matched against the catalog (vu1_catalog.h) and the matched record's pairs
// land in micro memory, UNPACK V4-32 writes VU1 data memory, MSCAL/MSCALF
// start programs, DIRECT data, the path 3 mask and FLUSHA leave through the
// callbacks the bridge hands in. Every form it does not model is a fault
// status, never a partial emulation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "gif_path1.h"
#include "micro_executor.h"
#include "micro_memory.h"
#include "vu1_catalog.h"

namespace zarn::vu {

enum VifStatus : std::uint32_t {
    kVifDone = 0,         // span used up
    kVifNeedsData = 1,    // a command needs more words than the span holds
    kVifStarted = 2,      // MSCAL/MSCALF started a program
    kVifUnsupported = 3,  // unsupported code or form, or a missing callback
    kVifNoProgram = 4,    // MPG upload matches no catalog record
    kVifRefused = 5,      // MSCAL address without a program, upload or data write refused
    kVifStall = 6,        // FLUSH, FLUSHE, FLUSHA or MSCALF while a program runs
};

struct VifResult {
    std::uint32_t status = 0;
    std::uint64_t words_consumed = 0;  // index of the first unconsumed word of the span
    std::uint32_t code = 0;            // the code concerned; 0 when the span was used up
};

class Vif1 {
public:
    using MaskCallback = std::function<void(bool masked)>;
    using FlushCallback = std::function<void()>;
    using DirectCallback = std::function<void(std::span<const std::uint32_t> words, bool directHl)>;

    Vif1(GifPath1* path1, MaskCallback mask, FlushCallback flush, DirectCallback direct);
    Vif1(const Vif1&) = delete;
    Vif1& operator=(const Vif1&) = delete;

    VifResult consume(std::span<const std::uint32_t> words);

    MicroExecutor& executor() { return m_executor; }
    const MicroExecutor& executor() const { return m_executor; }
    const MicroMemory& micro_memory() const { return m_code; }

    // The records MPG uploads are matched against; `packets()` unless a test
    // hands in its own.
    void set_catalog(std::span<const Packet> catalog) { m_catalog = catalog; }

    std::uint16_t base() const { return m_base; }
    std::uint16_t ofst() const { return m_ofst; }
    std::uint16_t tops() const { return m_tops; }
    std::uint16_t itop() const { return m_itop; }
    std::uint16_t cycle() const { return m_cycle; }
    std::uint8_t mode() const { return m_mode; }
    std::uint8_t dbf() const { return m_dbf; }
    bool program_started() const { return m_programStarted; }

private:
    bool program_running() const { return m_programStarted && !m_executor.halted(); }

    MicroMemory m_code;
    MicroExecutor m_executor;
    MaskCallback m_mask;
    FlushCallback m_flush;
    DirectCallback m_direct;
    std::uint16_t m_base = 0;
    std::uint16_t m_ofst = 0;
    std::uint16_t m_tops = 0;
    std::uint16_t m_itop = 0;
    std::uint16_t m_cycle = 0x0101;  // CL in bits 0-7, WL in bits 8-15
    std::uint8_t m_mode = 0;
    std::uint8_t m_dbf = 0;
    bool m_programStarted = false;
    std::span<const Packet> m_catalog;
};

}  // namespace zarn::vu
