// The VU1 micro executor: runs a pre-decoded program out of `MicroMemory`
// one instruction pair per `step`, against its own data memory and register
// file, with the console's timing rules (the divider's Q pipeline, branch
// delay slots, the integer-branch hazard, the E bit). XGKICK sends a GIF
// packet out of data memory to the GIF path 1 sink within the step.
//
// The VIF1 interpreter owns the micro memory and one executor: MPG uploads
// catalog records into the memory, UNPACK writes data through
// `write_data_quad`, MSCAL/MSCALF call `start`, and the bridge calls `step`
// while it reports status 0. Nothing here locks or prints; every failure is a
// `StepResult` status that leaves the state as it was, so stepping again
// retries the same pair.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gif_path1.h"
#include "micro_memory.h"
#include "vu_opcodes.h"

namespace zarn::vu {

using Quad = std::array<std::uint32_t, 4>;

// The VU register file. Float registers hold raw bits per field x, y, z, w.
struct MicroState {
    std::array<std::uint16_t, 16> vi{};  // VI0 is always 0
    std::array<Quad, 32> vf{};           // VF0 is (0, 0, 0, 1.0) from reset on
    Quad acc{};
    std::uint16_t mac = 0;     // 0-3 zero, 4-7 sign, 8-11 underflow, 12-15 overflow (bit 3 of a group is x)
    std::uint16_t status = 0;  // Z S U O I D, then the same six sticky
    std::uint32_t clip = 0;    // four 6-bit judgements, newest in bits 0-5
    std::uint32_t q = 0;
    std::uint64_t cycle = 0;   // pairs executed plus stall cycles
    std::uint32_t i = 0;
    std::uint32_t pc = 0;      // byte address of the next pair
};

// Status flag bits.
inline constexpr std::uint16_t kStatusZ = 0x001;
inline constexpr std::uint16_t kStatusS = 0x002;
inline constexpr std::uint16_t kStatusU = 0x004;
inline constexpr std::uint16_t kStatusO = 0x008;
inline constexpr std::uint16_t kStatusI = 0x010;
inline constexpr std::uint16_t kStatusD = 0x020;
inline constexpr int kStickyShift = 6;

// The VIF1 values a program reads with XTOP and XITOP.
struct VifRegisters {
    std::uint16_t tops = 0;
    std::uint16_t itop = 0;
};

// Outcome of one step.
enum StepStatus : std::uint32_t {
    kStepOk = 0,                // pair executed, program continues
    kStepHalted = 1,            // already halted (nothing run), or this was the pair after the E-bit pair
    kStepNoPair = 2,            // empty slot at pc
    kStepFlagBits = 3,          // upper word has the M, D or T bit
    kStepUpperUnsupported = 4,  //
    kStepLowerUnsupported = 5,  // also XGKICK and bit-14 transfers on a VU0-sized memory
    kStepNoVifRegisters = 6,    // XTOP/XITOP with a target but no VIF registers
    kStepNoGifSink = 7,         // XGKICK with no path 1 sink
    kStepKickOverrun = 8,       // XGKICK packet runs past data memory
    kStepKickRefused = 9,       // the path 1 sink refused the packet
};

struct StepResult {
    std::uint32_t status = 0;
    std::uint32_t pc = 0;           // pc of the pair attempted
    const Pair* pair = nullptr;     // that pair; null for "already halted" and "no pair"
};

class MicroExecutor {
public:
    // A pending DIV/SQRT/RSQRT result on its way to Q.
    struct Division {
        std::uint64_t ready_cycle = 0;
        std::uint32_t value = 0;
        std::uint16_t status = 0;  // kStatusI, kStatusD
    };

    MicroExecutor(const MicroMemory& code, GifPath1* path1);

    // All registers zero, then VF0.w = 1.0; PC = pc; VIF registers, pending
    // branch, pending division and the step flags cleared. Data memory and
    // the branch-hazard record stay.
    void reset(std::uint32_t pc);
    // Starts a program at pc with the given VIF values; registers, flags, Q,
    // the cycle count and a pending division carry over.
    void start(std::uint32_t pc, VifRegisters vif);
    // False when index is past data memory.
    bool write_data_quad(std::uint32_t index, const Quad& value);

    StepResult step();
    bool halted() const { return m_halted; }

    MicroState& state() { return m_state; }
    const MicroState& state() const { return m_state; }
    std::span<const Quad> data() const { return m_data; }
    const std::optional<Division>& pending_division() const { return m_division; }

private:
    struct UpperResult;

    bool execute_upper(const Pair& pair, std::uint32_t q, UpperResult& out) const;
    template <std::size_t Index>
    bool vector_upper(const Pair& pair, std::uint32_t q, UpperResult& out) const;
    using UpperFn = bool (MicroExecutor::*)(const Pair&, std::uint32_t, UpperResult&) const;
    template <std::size_t... I>
    static constexpr std::array<UpperFn, sizeof...(I)> vector_table(std::index_sequence<I...>);
    static const std::array<UpperFn, kOpcodeCount> kVectorUppers;
    bool execute_lower(const Pair& pair, std::uint32_t pc);
    template <Opcode op>
    bool transfer_memory(const Pair& pair);
    template <Opcode op>
    void branch(const Pair& pair, std::uint32_t pc);
    Division divide(const Pair& pair, std::uint64_t cycle) const;
    std::uint32_t kick_gif(std::uint32_t lower);
    void write_vi(std::uint32_t index, std::uint16_t value);
    std::uint16_t branch_vi(std::uint32_t index) const;

    // Branch targets are below 16 KiB; this marks "none".
    static constexpr std::uint32_t kNoBranch = 0xFFFF'FFFFu;

    std::optional<Division> m_division;
    const MicroMemory& m_code;
    std::vector<Quad> m_data;
    GifPath1* m_path1;
    std::optional<VifRegisters> m_vif;
    MicroState m_state;
    std::uint32_t m_branch = kNoBranch;      // target taken by the previous pair, or kNoBranch
    std::uint32_t m_hazard_index = 0;        // last VI written through the hazard record
    std::uint16_t m_hazard_value = 0;        // its value before that write
    bool m_wrote_vi = false;                 // this pair wrote through the record
    bool m_prev_wrote_vi = false;            // the previous pair did
    bool m_prev_ebit = false;
    bool m_halted = false;
    std::uint32_t m_code_mask;                  // byte_size - 1 (sizes are powers of two)
    std::uint32_t m_data_mask;                  // quadword count - 1
    std::uint32_t m_new_branch = kNoBranch;     // target produced by the current pair
    std::vector<Quad> m_kick;                   // reused packet buffer
};

}  // namespace zarn::vu
