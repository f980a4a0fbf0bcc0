/*
 * Interprets VU microprograms one instruction pair at a time, from pre-decoded pairs. reset or
 * start sets the program counter, and each step then computes the upper instruction into a
 * temporary, runs the lower one on the unchanged registers and stores the upper result last, so
 * both halves see the state from before the pair. Effects that come later are kept in members
 * between steps: a pending division, a taken branch, the old value of a just-written integer
 * register and the end bit. An instruction or state that cannot be run ends the step with a status
 * code before the program counter moves.
 */
#include "micro_executor.h"

#include <algorithm>
#include <cmath>

#include "vu_float.h"

namespace zarn::vu {

namespace {

// The code memory size that marks a VU1. With any other size, XGKICK is refused and so are data
// addresses with byte address bit 14 set.
constexpr std::uint32_t kVu1CodeBytes = 16384;

// Operand fields (vu_opcodes.h).
constexpr auto fd_of = field::fd;
constexpr auto fs_of = field::fs;
constexpr auto ft_of = field::ft;
constexpr auto id_of = field::id;
constexpr auto is_of = field::is;
constexpr auto it_of = field::it;
constexpr auto dest_of = field::dest;
constexpr auto fsf_of = field::fsf;
constexpr auto ftf_of = field::ftf;
constexpr auto selected = field::selected;
constexpr auto imm11_of = field::imm11;
constexpr auto imm5_of = field::imm5;
constexpr auto imm15_of = field::imm15;

// The four-field form the executor runs (the scalar one is the tests' reference).
constexpr bool kUseSimd = true;

// The unaligned forms are used, so a Quad needs no 16-byte alignment. Element 0 (x) goes to the
// lowest lane.
inline __m128i load_quad(const Quad& q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.data())); }
inline void store_quad(Quad& q, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(q.data()), v); }

// Operations besides the arithmetic of vu_float.h.
enum class Extreme : std::uint8_t { None, Minimum, Maximum };

// A vector operation: fs[i] (op) second operand, into ACC or VF[fd].
// Second operand: -1 the same field of ft, 0-3 field x/y/z/w of ft, 4 I, 5 Q.
struct VectorOp {
    // Ignored when extreme is not None.
    Arithmetic operation = Arithmetic::Add;
    Extreme extreme = Extreme::None;
    std::int32_t second = -1;
    bool to_acc = false;
    // Stays false for opcodes without a row, which makes vector_upper reject them.
    bool valid = false;
};

constexpr std::int32_t kSecondI = 4;
constexpr std::int32_t kSecondQ = 5;

// Indexed by opcode and built at compile time. Supporting another plain vector operation takes one
// row here, because vector_upper is instantiated for every index.
constexpr std::array<VectorOp, kOpcodeCount> kVectorOps = [] {
    std::array<VectorOp, kOpcodeCount> t{};
    const auto set = [&t](Opcode op, Arithmetic a, std::int32_t second, bool acc = false) {
        t[static_cast<std::size_t>(op)] = VectorOp{a, Extreme::None, second, acc, true};
    };
    // Minimum and maximum rows never target ACC; their Add is only a filler.
    const auto extreme = [&t](Opcode op, Extreme e, std::int32_t second) {
        t[static_cast<std::size_t>(op)] = VectorOp{Arithmetic::Add, e, second, false, true};
    };
    using A = Arithmetic;
    set(Opcode::ADD, A::Add, -1);
    set(Opcode::ADDi, A::Add, kSecondI);
    set(Opcode::ADDq, A::Add, kSecondQ);
    set(Opcode::ADDx, A::Add, 0);
    set(Opcode::ADDy, A::Add, 1);
    set(Opcode::ADDz, A::Add, 2);
    set(Opcode::ADDw, A::Add, 3);
    set(Opcode::SUB, A::Subtract, -1);
    set(Opcode::SUBi, A::Subtract, kSecondI);
    set(Opcode::SUBx, A::Subtract, 0);
    set(Opcode::SUBw, A::Subtract, 3);
    set(Opcode::MUL, A::Multiply, -1);
    set(Opcode::MULi, A::Multiply, kSecondI);
    set(Opcode::MULq, A::Multiply, kSecondQ);
    set(Opcode::MULx, A::Multiply, 0);
    set(Opcode::MULy, A::Multiply, 1);
    set(Opcode::MULz, A::Multiply, 2);
    set(Opcode::MULw, A::Multiply, 3);
    set(Opcode::MULAx, A::Multiply, 0, true);
    set(Opcode::MULAw, A::Multiply, 3, true);
    set(Opcode::MADDz, A::MultiplyAdd, 2);
    set(Opcode::MADDw, A::MultiplyAdd, 3);
    set(Opcode::MADDAx, A::MultiplyAdd, 0, true);
    set(Opcode::MADDAy, A::MultiplyAdd, 1, true);
    set(Opcode::MADDAz, A::MultiplyAdd, 2, true);
    extreme(Opcode::MAXi, Extreme::Maximum, kSecondI);
    extreme(Opcode::MAXx, Extreme::Maximum, 0);
    extreme(Opcode::MINIi, Extreme::Minimum, kSecondI);
    extreme(Opcode::MINIw, Extreme::Minimum, 3);
    return t;
}();

// What step must know of a lower opcode before running it, one lookup.
enum LowerTrait : std::uint8_t {
    kDivider = 1,     // DIV, SQRT, RSQRT
    // WAITQ has no effect of its own: the stall in step is all it does.
    kWaitQ = 2,
    kWritesFt = 4,    // writes VF[ft]; loses to an upper writing the same register
    // Reads the values handed to start, so step handles it instead of execute_lower.
    kVifRead = 8,     // XTOP, XITOP
    kKick = 16,       // XGKICK
    // Loses to a CLIP in the upper half, as both write the clip flags.
    kFcset = 32,
};

// Opcodes without an entry have no traits and go straight to execute_lower.
constexpr std::array<std::uint8_t, kOpcodeCount> kLowerTraits = [] {
    std::array<std::uint8_t, kOpcodeCount> t{};
    const auto set = [&t](Opcode op, std::uint8_t bits) { t[static_cast<std::size_t>(op)] = bits; };
    set(Opcode::DIV, kDivider);
    set(Opcode::SQRT, kDivider);
    set(Opcode::RSQRT, kDivider);
    set(Opcode::WAITQ, kWaitQ);
    set(Opcode::MOVE, kWritesFt);
    set(Opcode::MR32, kWritesFt);
    set(Opcode::MFIR, kWritesFt);
    set(Opcode::LQ, kWritesFt);
    set(Opcode::LQI, kWritesFt);
    set(Opcode::XTOP, kVifRead);
    set(Opcode::XITOP, kVifRead);
    set(Opcode::XGKICK, kKick);
    set(Opcode::FCSET, kFcset);
    return t;
}();

constexpr std::uint8_t lower_traits(Opcode op) {
    const auto index = static_cast<std::size_t>(op);
    // An opcode past the table is treated as having no traits; execute_lower then decides whether
    // it can run.
    return index < kOpcodeCount ? kLowerTraits[index] : 0;
}

}  // namespace

// The upper instruction's result, stored only after the lower one has run.
struct MicroExecutor::UpperResult {
    enum class Target : std::uint8_t { None, Acc, Vf, Clip };
    // Remains None for NOP, and step then stores nothing.
    Target target = Target::None;
    // When false, step leaves the MAC flags and the status bits derived from them alone.
    bool has_mac = false;
    std::uint16_t mac = 0;
    std::uint32_t dest = 0;  // VF index for Target::Vf
    Quad value;              // set with the target
    std::uint32_t clip;      // set with Target::Clip
};

// Data memory gets as many bytes as code memory, zeroed, in 16-byte quads. The masks wrap
// addresses and need a power-of-two size: 16384 bytes give 1024 quads, code mask 0x3FFF and data
// mask 0x3FF.
MicroExecutor::MicroExecutor(const MicroMemory& code, GifPath1* path1)
    : m_code(code),
      m_data(code.byte_size() / 16, Quad{}),
      m_path1(path1),
      m_code_mask(code.byte_size() - 1),
      m_data_mask(code.byte_size() / 16 - 1) {
    reset(0);
}

// Clears registers, flags, the cycle count and all delayed effects, but not data memory.
void MicroExecutor::reset(std::uint32_t pc) {
    m_state = MicroState{};
    // VF0 holds the constant (0, 0, 0, 1). This is its only write; every instruction that targets
    // VF0 drops its result.
    m_state.vf[0][3] = kOne;
    m_state.pc = pc;
    // XTOP and XITOP fail with kStepNoVifRegisters until start supplies the registers.
    m_vif.reset();
    m_branch = kNoBranch;
    m_division.reset();
    m_wrote_vi = false;
    m_prev_wrote_vi = false;
    m_prev_ebit = false;
    m_halted = false;
}

// Begins a program without clearing the machine: registers, flags, data memory, the cycle count
// and a pending division carry over from the previous run. Only the control state is renewed, so a
// leftover branch or end bit cannot affect the first pair.
void MicroExecutor::start(std::uint32_t pc, VifRegisters vif) {
    m_vif = vif;
    m_state.pc = pc;
    m_branch = kNoBranch;
    m_wrote_vi = false;
    m_prev_wrote_vi = false;
    m_prev_ebit = false;
    m_halted = false;
}

bool MicroExecutor::write_data_quad(std::uint32_t index, const Quad& value) {
    // An index past the end is refused here, while the program's own loads and stores wrap.
    if (index >= m_data.size()) {
        return false;
    }
    m_data[index] = value;
    return true;
}

// Computes the upper instruction into out and changes no machine state, so the lower half can
// still read the old registers. False means the opcode is unsupported. q is passed in because a
// division finishing with this pair is not yet in m_state.q.
bool MicroExecutor::execute_upper(const Pair& pair, std::uint32_t q, UpperResult& out) const {
    const std::uint32_t w = pair.upper;
    const std::uint32_t dest = dest_of(w);
    const Quad& fs = m_state.vf[fs_of(w)];
    const Quad& ft = m_state.vf[ft_of(w)];
    switch (pair.upper_op) {
        case Opcode::NOP:
            return true;
        case Opcode::ABS:
        case Opcode::ITOF0:
        case Opcode::FTOI0:
        case Opcode::FTOI4: {
            out.target = UpperResult::Target::Vf;
            // These one-operand instructions write ft; fd takes no part.
            out.dest = ft_of(w);
            if constexpr (kUseSimd) {
                const __m128i v = load_quad(fs);
                __m128i r;
                switch (pair.upper_op) {
                    case Opcode::ABS: r = _mm_and_si128(v, _mm_set1_epi32(0x7FFF'FFFF)); break;
                    case Opcode::ITOF0: r = _mm_castps_si128(_mm_cvtepi32_ps(v)); break;
                    default: r = float_to_integer4(v, pair.upper_op == Opcode::FTOI4); break;
                }
                // Lanes outside the dest mask keep the register's old contents, so the result is a
                // complete register that step can store whole.
                store_quad(out.value,
                           _mm_blendv_epi8(load_quad(m_state.vf[out.dest]), r, detail::dest_lanes(dest)));
                return true;
            }
            out.value = m_state.vf[out.dest];
            for (int i = 0; i < 4; ++i) {
                if (!selected(dest, i)) {
                    continue;
                }
                switch (pair.upper_op) {
                    case Opcode::ABS: out.value[i] = fs[i] & 0x7FFF'FFFFu; break;
                    case Opcode::ITOF0: out.value[i] = integer_to_float(fs[i]); break;
                    default: out.value[i] = float_to_integer(fs[i], pair.upper_op == Opcode::FTOI4); break;
                }
            }
            return true;
        }
        case Opcode::CLIP:
            out.target = UpperResult::Target::Clip;
            // Compares against the w field of ft and takes the earlier clip flags as an input.
            out.clip = clip_flags(fs.data(), ft[3], m_state.clip);
            return true;
        case Opcode::OPMULA:
        case Opcode::OPMSUB: {
            const bool to_acc = pair.upper_op == Opcode::OPMULA;
            out.target = to_acc ? UpperResult::Target::Acc : UpperResult::Target::Vf;
            out.dest = to_acc ? 0 : fd_of(w);
            // Starting from the old value keeps w, since the loop writes only x, y and z.
            out.value = to_acc ? m_state.acc : m_state.vf[out.dest];
            out.has_mac = true;
            // Keeps bit 0 of each four-bit flag group from the old MAC value; the loop computes
            // flags only for fields 0 to 2.
            out.mac = static_cast<std::uint16_t>(m_state.mac & 0x1111);
            for (int j = 0; j < 3; ++j) {
                // One half of a cross product: x takes fs.y * ft.z, y takes fs.z * ft.x and z
                // takes fs.x * ft.y. OPMULA puts these in ACC, and a following OPMSUB with swapped
                // operands subtracts the other half.
                const float m = operand(fs[(j + 1) % 3]) * operand(ft[(j + 2) % 3]);
                const float r = to_acc ? m : operand(m_state.acc[j]) - m;
                out.value[j] = result_bits(r, j, out.mac);
            }
            return true;
        }
        default:
            break;
    }
    const auto index = static_cast<std::size_t>(pair.upper_op);
    // Guards the table index below.
    if (index >= kOpcodeCount) {
        return false;
    }
    return (this->*kVectorUppers[index])(pair, q, out);
}

// One vector operation, its table row folded in at compile time.
template <std::size_t Index>
bool MicroExecutor::vector_upper(const Pair& pair, std::uint32_t q, UpperResult& out) const {
    constexpr VectorOp op = kVectorOps[Index];
    // Rows without an operation still get an instantiation, so the function table has no null
    // entries.
    if constexpr (!op.valid) {
        return false;
    }
    const std::uint32_t w = pair.upper;
    const std::uint32_t dest = dest_of(w);
    const Quad& fs = m_state.vf[fs_of(w)];
    const Quad& ft = m_state.vf[ft_of(w)];
    out.target = op.to_acc ? UpperResult::Target::Acc : UpperResult::Target::Vf;
    out.dest = op.to_acc ? 0 : fd_of(w);
    // Minimum and maximum return before has_mac is set, so they do not touch the flags.
    if constexpr (op.extreme != Extreme::None) {
        out.value = m_state.vf[out.dest];
        for (int i = 0; i < 4; ++i) {
            if (selected(dest, i)) {
                const std::uint32_t b = op.second < 0   ? ft[i]
                                        : op.second < 4 ? ft[op.second]
                                        : op.second == kSecondI ? m_state.i : q;
                out.value[i] = select_extreme(fs[i], b, op.extreme == Extreme::Maximum);
            }
        }
        return true;
    }
    out.has_mac = true;
    // Supplies the fields that dest does not select.
    const Quad& old = op.to_acc ? m_state.acc : m_state.vf[out.dest];
    if constexpr (kUseSimd) {
        const auto load = load_quad;
        const __m128i ftv = load(ft);
        __m128i b;
        // Broadcast forms copy one field of ft to all four lanes: 0x55 is lane index 1 repeated
        // four times, so y goes everywhere. op is a constant, so the choice is fixed for each
        // instantiation.
        switch (op.second) {
            case -1: b = ftv; break;
            case 0: b = _mm_shuffle_epi32(ftv, 0x00); break;
            case 1: b = _mm_shuffle_epi32(ftv, 0x55); break;
            case 2: b = _mm_shuffle_epi32(ftv, 0xAA); break;
            case 3: b = _mm_shuffle_epi32(ftv, 0xFF); break;
            case kSecondI: b = _mm_set1_epi32(static_cast<int>(m_state.i)); break;
            default: b = _mm_set1_epi32(static_cast<int>(q)); break;
        }
        // The accumulator is passed for every operation, and the new flags come back through
        // out.mac.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.value.data()),
                         arithmetic4(op.operation, load(fs), b, load(m_state.acc), dest, load(old), out.mac));
    } else {
        Quad second{};
        for (int i = 0; i < 4; ++i) {
            second[i] = op.second < 0 ? ft[i] : op.second < 4 ? ft[op.second] : op.second == kSecondI ? m_state.i : q;
        }
        out.value = old;
        arithmetic_scalar(op.operation, fs, second, m_state.acc, dest, out.value, out.mac);
    }
    return true;
}

// Builds one function pointer per opcode, in opcode order, so execute_upper can index the table
// directly.
template <std::size_t... I>
constexpr std::array<MicroExecutor::UpperFn, sizeof...(I)> MicroExecutor::vector_table(std::index_sequence<I...>) {
    return {&MicroExecutor::vector_upper<I>...};
}

const std::array<MicroExecutor::UpperFn, kOpcodeCount> MicroExecutor::kVectorUppers =
    MicroExecutor::vector_table(std::make_index_sequence<kOpcodeCount>{});

// Writes an integer register and records its previous value for a branch in the next pair, which
// still sees the old one. Writes that bypass this method, such as ILW, FMAND or the link of BAL,
// are visible to the next branch at once.
void MicroExecutor::write_vi(std::uint32_t index, std::uint16_t value) {
    // VI0 stays zero, and a write to it makes no hazard record.
    if (index == 0) {
        return;
    }
    // With writes to the same register in consecutive pairs, the oldest value is kept. If VI3 is 5
    // and two pairs in a row set it to 6 and 7, the record stays 5, and a branch in the third pair
    // compares 5.
    if (!(m_prev_wrote_vi && m_hazard_index == index)) {
        m_hazard_index = index;
        m_hazard_value = m_state.vi[index];
    }
    m_state.vi[index] = value;
    // step moves this mark to m_prev_wrote_vi at the end of the pair.
    m_wrote_vi = true;
}

// Register value as a branch sees it. The record applies only to the pair directly after the
// write; one pair later the new value is read.
std::uint16_t MicroExecutor::branch_vi(std::uint32_t index) const {
    if (m_prev_wrote_vi && index == m_hazard_index) {
        return m_hazard_value;
    }
    return m_state.vi[index];
}

// Evaluates a branch and leaves its target in m_new_branch; the program counter itself changes
// only in step, after the delay slot. An untaken branch leaves kNoBranch in place.
template <Opcode op>
void MicroExecutor::branch(const Pair& pair, std::uint32_t pc) {
    const std::uint32_t w = pair.lower;
    const std::uint16_t a = branch_vi(is_of(w));
    const std::uint16_t b = branch_vi(it_of(w));
    // Stays true for the unconditional forms B, BAL, JR and JALR.
    bool taken = true;
    switch (op) {
        case Opcode::IBEQ: taken = a == b; break;
        case Opcode::IBNE: taken = a != b; break;
        // VI registers are unsigned 16-bit, so the sign has to be restored: 0x8000 counts as
        // -32768.
        case Opcode::IBGTZ: taken = static_cast<std::int16_t>(a) > 0; break;
        case Opcode::IBLTZ: taken = static_cast<std::int16_t>(a) < 0; break;
        default: break;
    }
    if (!taken) {
        return;
    }
    const bool register_jump = op == Opcode::JR || op == Opcode::JALR;
    // Registers hold pair numbers, addresses are bytes: 0x20 jumps to 0x100. Relative branches
    // count from the pair after the branch, so an immediate of 3 at 0x100 gives 0x108 + 0x18 =
    // 0x120.
    const std::uint32_t target = register_jump ? static_cast<std::uint32_t>(a) * 8
                                               : pc + 8 + static_cast<std::uint32_t>(imm11_of(w)) * 8;
    m_new_branch = target & m_code_mask;
    // The target was read above, so JALR may use one register for both target and link.
    if ((op == Opcode::BAL || op == Opcode::JALR) && it_of(w) != 0) {
        // The link is the pair after the delay slot, as a pair number: BAL at 0x100 stores 0x110 /
        // 8 = 0x22. If this jump sits in another branch's delay slot, its own slot is that
        // branch's target, and the link points one pair past it.
        const std::uint32_t after_slot = (m_branch != kNoBranch ? m_branch : pc + 8) + 8;
        m_state.vi[it_of(w)] = static_cast<std::uint16_t>(after_slot / 8);
    }
}

// Shared body of the loads and stores, specialised per opcode. Addresses count quads, not bytes.
// It returns false before any change when the address cannot be served.
template <Opcode op>
bool MicroExecutor::transfer_memory(const Pair& pair) {
    const std::uint32_t w = pair.lower;
    constexpr bool store_vf = op == Opcode::SQ || op == Opcode::SQI || op == Opcode::SQD;
    // VF stores name their data in fs, so the base register moves to the it field.
    const std::uint32_t base = store_vf ? it_of(w) : is_of(w);
    std::int32_t offset = 0;
    if constexpr (op == Opcode::LQ || op == Opcode::SQ || op == Opcode::ILW || op == Opcode::ISW) {
        offset = imm11_of(w);
    } else if constexpr (op == Opcode::SQD) {
        // SQD decrements first: it stores one quad below the base, and the register follows
        // further down.
        offset = -1;
    }
    // The sum wraps at 16 bits and the mask wraps it again into data memory: SQD with a base of 0
    // gives 0xFFFF, which is the last quad.
    const auto address = static_cast<std::uint16_t>(m_state.vi[base] + offset);
    // Bit 14 of the byte address is bit 10 of the quad number, so with a smaller memory quad 0x400
    // is refused rather than wrapped.
    if (m_code.byte_size() != kVu1CodeBytes && ((static_cast<std::uint32_t>(address) * 16) & (1u << 14)) != 0) {
        return false;
    }
    Quad& quad = m_data[address & m_data_mask];
    const std::uint32_t dest = dest_of(w);
    switch (op) {
        case Opcode::ILW:
        case Opcode::ILWR:
            // With no field selected the register keeps its value instead of becoming zero.
            if (it_of(w) != 0 && dest != 0) {
                std::uint16_t value = 0;
                for (int i = 0; i < 4; ++i) {
                    if (selected(dest, i)) {
                        // Takes the low 16 bits. If several fields are selected, the last one in
                        // x, y, z, w order wins.
                        value = static_cast<std::uint16_t>(quad[i]);
                    }
                }
                m_state.vi[it_of(w)] = value;
            }
            break;
        case Opcode::LQ:
        case Opcode::LQI:
            // Only the load into VF0 is dropped; the increment of LQI below still happens.
            if (ft_of(w) != 0) {
                Quad& target = m_state.vf[ft_of(w)];
                store_quad(target, _mm_blendv_epi8(load_quad(target), load_quad(quad), detail::dest_lanes(dest)));
            }
            break;
        case Opcode::SQ:
        case Opcode::SQI:
        case Opcode::SQD:
            store_quad(quad, _mm_blendv_epi8(load_quad(quad), load_quad(m_state.vf[fs_of(w)]), detail::dest_lanes(dest)));
            break;
        default: {  // ISW, ISWR
            // Zero-extended, so the upper half of each selected field is cleared.
            const std::uint32_t value = m_state.vi[it_of(w)];
            for (int i = 0; i < 4; ++i) {
                if (selected(dest, i)) {
                    quad[i] = value;
                }
            }
            break;
        }
    }
    if constexpr (op == Opcode::LQI || op == Opcode::SQI) {
        // The base update goes through write_vi, so a branch in the next pair still sees the old
        // base.
        write_vi(base, static_cast<std::uint16_t>(m_state.vi[base] + 1));
    } else if constexpr (op == Opcode::SQD) {
        write_vi(base, static_cast<std::uint16_t>(m_state.vi[base] - 1));
    }
    return true;
}

// Runs the lower instruction directly on the machine state. step calls it before storing the upper
// result, so flags and registers read here predate the pair. The divider, XTOP, XITOP and XGKICK
// are handled in step and would be rejected here.
bool MicroExecutor::execute_lower(const Pair& pair, std::uint32_t pc) {
    const std::uint32_t w = pair.lower;
    auto& vi = m_state.vi;
    switch (pair.lower_op) {
        case Opcode::Ibit:
            m_state.i = w;
            return true;
        case Opcode::WAITQ:
            // step has already advanced the cycle count to the divider's ready time.
            return true;
        case Opcode::FMAND:
            if (it_of(w) != 0) {
                vi[it_of(w)] = static_cast<std::uint16_t>(vi[is_of(w)] & m_state.mac);
            }
            return true;
        case Opcode::FCAND:
            // The immediate covers all 24 clip flags, and the answer always goes to VI1.
            vi[1] = (m_state.clip & w & 0xFF'FFFFu) != 0 ? 1 : 0;
            return true;
        case Opcode::FCOR:
            // Gives 1 only if each of the 24 bits is set in the clip flags or in the immediate.
            vi[1] = ((m_state.clip | w) & 0xFF'FFFFu) == 0xFF'FFFFu ? 1 : 0;
            return true;
        case Opcode::FCSET:
            m_state.clip = w & 0xFF'FFFFu;
            return true;
        case Opcode::FCGET:
            if (it_of(w) != 0) {
                // Only the low 12 of the 24 clip flags fit the result.
                vi[it_of(w)] = static_cast<std::uint16_t>(m_state.clip & 0xFFF);
            }
            return true;
        case Opcode::IADD:
            // Integer arithmetic wraps at 16 bits: 0xFFFF + 1 gives 0.
            write_vi(id_of(w), static_cast<std::uint16_t>(vi[is_of(w)] + vi[it_of(w)]));
            return true;
        case Opcode::IAND:
            write_vi(id_of(w), static_cast<std::uint16_t>(vi[is_of(w)] & vi[it_of(w)]));
            return true;
        case Opcode::IOR:
            write_vi(id_of(w), static_cast<std::uint16_t>(vi[is_of(w)] | vi[it_of(w)]));
            return true;
        case Opcode::IADDI:
            write_vi(it_of(w), static_cast<std::uint16_t>(vi[is_of(w)] + imm5_of(w)));
            return true;
        case Opcode::IADDIU:
            write_vi(it_of(w), static_cast<std::uint16_t>(vi[is_of(w)] + imm15_of(w)));
            return true;
        case Opcode::ISUBIU:
            write_vi(it_of(w), static_cast<std::uint16_t>(vi[is_of(w)] - imm15_of(w)));
            return true;
        case Opcode::MTIR:
            // Moves the low 16 bits of the field as they are, without converting from float.
            write_vi(it_of(w), static_cast<std::uint16_t>(m_state.vf[fs_of(w)][fsf_of(w)]));
            return true;
        case Opcode::MOVE:
        case Opcode::MR32:
        case Opcode::MFIR: {
            const std::uint32_t ft = ft_of(w);
            if (ft == 0) {
                return true;
            }
            Quad source{};
            if (pair.lower_op == Opcode::MOVE) {
                source = m_state.vf[fs_of(w)];
            } else if (pair.lower_op == Opcode::MR32) {
                const Quad& s = m_state.vf[fs_of(w)];
                // Rotates the fields by one: (1, 2, 3, 4) becomes (2, 3, 4, 1). The copy in source
                // makes this work when fs and ft are the same register.
                source = Quad{s[1], s[2], s[3], s[0]};
            } else {
                // Sign-extended to 32 bits as an integer pattern, not converted to float: 0xFFFF
                // becomes 0xFFFFFFFF.
                const auto value = static_cast<std::uint32_t>(static_cast<std::int16_t>(vi[is_of(w)]));
                source = Quad{value, value, value, value};
            }
            Quad& target = m_state.vf[ft];
            store_quad(target, _mm_blendv_epi8(load_quad(target), load_quad(source), detail::dest_lanes(dest_of(w))));
            return true;
        }
        case Opcode::LQ: return transfer_memory<Opcode::LQ>(pair);
        case Opcode::LQI: return transfer_memory<Opcode::LQI>(pair);
        case Opcode::SQ: return transfer_memory<Opcode::SQ>(pair);
        case Opcode::SQI: return transfer_memory<Opcode::SQI>(pair);
        case Opcode::SQD: return transfer_memory<Opcode::SQD>(pair);
        case Opcode::ILW: return transfer_memory<Opcode::ILW>(pair);
        case Opcode::ILWR: return transfer_memory<Opcode::ILWR>(pair);
        case Opcode::ISW: return transfer_memory<Opcode::ISW>(pair);
        case Opcode::ISWR: return transfer_memory<Opcode::ISWR>(pair);
        case Opcode::B: branch<Opcode::B>(pair, pc); return true;
        case Opcode::BAL: branch<Opcode::BAL>(pair, pc); return true;
        case Opcode::IBEQ: branch<Opcode::IBEQ>(pair, pc); return true;
        case Opcode::IBNE: branch<Opcode::IBNE>(pair, pc); return true;
        case Opcode::IBGTZ: branch<Opcode::IBGTZ>(pair, pc); return true;
        case Opcode::IBLTZ: branch<Opcode::IBLTZ>(pair, pc); return true;
        case Opcode::JR: branch<Opcode::JR>(pair, pc); return true;
        case Opcode::JALR: branch<Opcode::JALR>(pair, pc); return true;
        default:
            return false;
    }
}

// Computes quotient, flags and ready time at once, but stores none of them. step keeps the result
// in m_division and releases it to Q when the ready cycle is reached.
MicroExecutor::Division MicroExecutor::divide(const Pair& pair, std::uint64_t cycle) const {
    const std::uint32_t w = pair.lower;
    const Opcode op = pair.lower_op;
    const std::uint32_t fs_raw = m_state.vf[fs_of(w)][fsf_of(w)];
    const std::uint32_t ft_raw = m_state.vf[ft_of(w)][ftf_of(w)];
    const float numerator = operand(fs_raw);
    const float denominator = operand(ft_raw);
    Division d;
    if (op != Opcode::DIV && (ft_raw & 0x8000'0000u) != 0) {
        d.status = kStatusI;
    }
    if (op != Opcode::SQRT && denominator == 0.0f) {
        // Zero over zero raises I, anything else over zero raises D. Q becomes kFloatMax with the
        // sign of the quotient; RSQRT ignores the denominator's sign because its root uses the
        // magnitude.
        d.status |= numerator == 0.0f ? kStatusI : kStatusD;
        const std::uint32_t num_sign = std::bit_cast<std::uint32_t>(numerator) & 0x8000'0000u;
        const std::uint32_t den_sign = std::bit_cast<std::uint32_t>(denominator) & 0x8000'0000u;
        d.value = (op == Opcode::RSQRT ? num_sign : num_sign ^ den_sign) | kFloatMax;
    } else {
        const float root = op == Opcode::DIV ? denominator : std::sqrt(std::fabs(denominator));
        const float value = op == Opcode::SQRT ? root : numerator / root;
        // The result passes through operand just as the inputs did.
        d.value = std::bit_cast<std::uint32_t>(operand(std::bit_cast<std::uint32_t>(value)));
    }
    // RSQRT takes 13 cycles, the others 7: a DIV at cycle 10 is ready at 17, and without stalls
    // the seventh pair after it is the first to see the new Q.
    d.ready_cycle = cycle + (op == Opcode::RSQRT ? 13 : 7);
    return d;
}

// Sends the GIF packet that starts at the quad named by a VI register. It first walks the tags to
// find the packet's length, then copies that many quads and submits them, so a packet that does
// not fit is never sent in part.
std::uint32_t MicroExecutor::kick_gif(std::uint32_t lower) {
    if (m_code.byte_size() != kVu1CodeBytes) {
        return kStepLowerUnsupported;
    }
    if (m_path1 == nullptr) {
        return kStepNoGifSink;
    }
    const std::size_t count = m_data.size();
    const std::size_t start = m_state.vi[is_of(lower)] & 0x3FF;
    std::size_t offset = 0;
    for (;;) {
        // Tags and data have filled all of data memory without reaching an end-of-packet tag.
        if (offset >= count) {
            return kStepKickOverrun;
        }
        // A packet may run past the end of data memory and continue at quad 0.
        const Quad& tag = m_data[(start + offset) % count];
        const std::uint64_t lo = static_cast<std::uint64_t>(tag[0]) | (static_cast<std::uint64_t>(tag[1]) << 32);
        const std::uint64_t nloop = lo & 0x7FFF;
        const bool eop = ((lo >> 15) & 1) != 0;
        const std::uint32_t flg = (lo >> 58) & 3;
        std::uint64_t nreg = (lo >> 60) & 0xF;
        // The field has four bits, and 0 stands for 16 registers.
        if (nreg == 0) {
            nreg = 16;
        }
        // Formats other than 0 and 1 carry one quad per loop.
        std::uint64_t data_quads = nloop;
        if (flg == 0) {
            data_quads = nreg * nloop;
        } else if (flg == 1) {
            // Two registers share a quad, rounded up: 3 loops of 3 registers are 9 values in 5
            // quads.
            data_quads = (nloop * nreg + 1) / 2;
        }
        // The comparison includes equality because the tag needs a quad as well: with 6 quads
        // left, at most 5 can be data.
        if (data_quads >= count - offset) {
            return kStepKickOverrun;
        }
        offset += static_cast<std::size_t>(data_quads) + 1;
        if (eop) {
            break;
        }
    }
    // The copy makes a wrapped packet contiguous for the sink.
    m_kick.resize(offset);
    for (std::size_t k = 0; k < offset; ++k) {
        m_kick[k] = m_data[(start + k) % count];
    }
    return m_path1->submit(m_kick) ? kStepOk : kStepKickRefused;
}

// Executes one pair. The checks that can fail all return before registers or the cycle count
// change, so the program counter still names the pair that could not run.
[[gnu::flatten]] StepResult MicroExecutor::step() {
    // 1-3. Fetch and the flag bits the executor does not model.
    const std::uint32_t pc = m_state.pc;
    // After the end of a program, further calls do nothing until start or reset.
    if (m_halted) {
        return {kStepHalted, pc, nullptr};
    }
    const Pair* fetched = m_code.fetch(pc);
    if (fetched == nullptr) {
        return {kStepNoPair, pc, nullptr};
    }
    const Pair& pair = *fetched;
    if ((pair.upper & kUpperMdtBits) != 0) {
        return {kStepFlagBits, pc, &pair};
    }

    // 4. Divider stall and the Q this pair sees.
    const std::uint8_t traits = lower_traits(pair.lower_op);
    // Worked on as a local copy, so a step that fails later does not record the stall.
    std::uint64_t cycle = m_state.cycle;
    bool q_ready = false;
    std::uint32_t q = m_state.q;
    if (m_division) {
        if ((traits & (kDivider | kWaitQ)) != 0) {
            // A new division or WAITQ waits for the pending one by jumping ahead in time: at cycle
            // 12 with the result due at 17, this pair runs at 17.
            cycle = std::max(cycle, m_division->ready_cycle);
        }
        // Any pair that has reached the ready cycle receives the result, so the upper instruction
        // can use it at once. m_state.q itself is updated further down.
        if (m_division->ready_cycle <= cycle) {
            q_ready = true;
            q = m_division->value;
        }
    }

    // 5. Upper into a temporary.
    UpperResult upper;
    if (!execute_upper(pair, q, upper)) {
        return {kStepUpperUnsupported, pc, &pair};
    }

    // 6. Lower, reading the registers as they were before this pair.
    bool divided = false;
    Division division;
    // Only a branch taken in this pair sets it again.
    m_new_branch = kNoBranch;
    if (pair.lower == kLowerNop && pair.lower_op == Opcode::MOVE) {
        // The lower no-operation (MOVE into VF0) changes nothing.
    } else if ((traits & (kDivider | kVifRead | kKick)) == 0) {
        // When both halves write the same VF register, or both write the clip flags, the upper one
        // wins and the lower one does not run.
        const bool skip = ((traits & kWritesFt) != 0 && upper.target == UpperResult::Target::Vf && upper.dest != 0 &&
                           ft_of(pair.lower) == upper.dest) ||
                          ((traits & kFcset) != 0 && upper.target == UpperResult::Target::Clip);
        if (!skip && !execute_lower(pair, pc)) {
            return {kStepLowerUnsupported, pc, &pair};
        }
    } else if ((traits & kDivider) != 0) {
        division = divide(pair, cycle);
        divided = true;
    } else if ((traits & kVifRead) != 0) {
        const std::uint32_t it = it_of(pair.lower);
        if (it != 0) {
            // Without the registers given to start there is no value to read. A target of VI0
            // needs none and passes.
            if (!m_vif) {
                return {kStepNoVifRegisters, pc, &pair};
            }
            m_state.vi[it] = pair.lower_op == Opcode::XTOP ? m_vif->tops : m_vif->itop;
        }
    } else if (const std::uint32_t r = kick_gif(pair.lower); r != kStepOk) {
        return {r, pc, &pair};
    }

    // 7-8. Store the upper result.
    switch (upper.target) {
        case UpperResult::Target::Acc: m_state.acc = upper.value; break;
        case UpperResult::Target::Vf:
            // A result for VF0 is dropped, but its MAC flags still count below.
            if (upper.dest != 0) {
                m_state.vf[upper.dest] = upper.value;
            }
            break;
        case UpperResult::Target::Clip: m_state.clip = upper.clip; break;
        case UpperResult::Target::None: break;
    }

    // 9-11. Q and the divider.
    if (q_ready) {
        const auto bits = m_division->status;
        m_state.q = m_division->value;
        // Bits 4 and 5 describe the latest division only, so they are cleared first. The copies
        // shifted by kStickyShift are only ORed in and accumulate.
        m_state.status = static_cast<std::uint16_t>((m_state.status & 0xFFCF) | bits | (bits << kStickyShift));
        m_division.reset();
    }
    // Comes after the old result was released. A new division always waits for the pending one, so
    // none is overwritten undelivered.
    if (divided) {
        m_division = division;
    }
    // One cycle per pair, plus any stall.
    m_state.cycle = cycle + 1;

    // 12. MAC and the status bits built from it.
    if (upper.has_mac) {
        m_state.mac = upper.mac;
        // Status bit g is set when any flag of MAC group g is.
        std::uint32_t m = upper.mac;
        // The two shifts OR each four-bit group into its lowest bit; bits 0, 4, 8 and 12 then move
        // to status bits 0 to 3. A MAC value of 0x0020 sets bit 4 after folding, which becomes
        // status bit 1.
        m |= m >> 1;
        m |= m >> 2;
        const auto bits = static_cast<std::uint16_t>((m & 1) | ((m >> 3) & 2) | ((m >> 6) & 4) | ((m >> 9) & 8));
        m_state.status = static_cast<std::uint16_t>((m_state.status & 0xFFF0) | bits | (bits << kStickyShift));
    }

    // 13-15. Branch delay, the hazard record's age, the E bit.
    m_state.pc = (m_branch != kNoBranch ? m_branch : pc + 8) & m_code_mask;
    m_branch = m_new_branch;
    // Ages the hazard record: it serves a branch in the next pair and expires after that.
    m_prev_wrote_vi = m_wrote_vi;
    m_wrote_vi = false;
    const bool ebit = (pair.upper & kUpperEBit) != 0;
    // The pair after the one with the E bit still runs, and the program halts behind it. If that
    // pair carries the bit as well, the halt moves on by another pair.
    m_halted = m_prev_ebit && !ebit;
    m_prev_ebit = ebit;
    return {m_halted ? kStepHalted : kStepOk, pc, &pair};
}

}  // namespace zarn::vu
