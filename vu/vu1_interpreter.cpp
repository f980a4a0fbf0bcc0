#include "vu1_interpreter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gs.h"
#include "ps2_memory.h"
#include "vu_opcodes.h"

namespace {

namespace f = zarn::vu::field;
using Vec = VU1Interpreter::Vec;

// Stands in for infinity where a divide or reciprocal meets a zero divisor.
constexpr float kMaxFloat = std::numeric_limits<float>::max();
// Branch targets wrap at 16 KB of micro memory: 0x4008 becomes 0x0008.
constexpr std::uint32_t kBranchMask = 0x3FFF;
constexpr int kMaxKickTags = 256;

// Integer registers are 16 bits wide but kept in 32-bit slots, so arithmetic results are cut and
// sign-extended here: 0x7FFF + 1 becomes -32768.
constexpr std::int32_t sext16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
constexpr std::uint32_t u16(std::int32_t v) { return static_cast<std::uint16_t>(v); }

// FTOIn: scaled, truncated toward zero; out of range (and NaN) gives 0x80000000.
std::int32_t to_integer(float v) {
    // Written as a negated range test because NaN fails both comparisons and so lands here; the
    // cast below is undefined for NaN and for values outside the range.
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

// Vector lanes can hold integers as raw bits inside a float. This moves the bits and converts
// nothing: 1 becomes the float whose pattern is 0x00000001, not 1.0.
float lane_bits(std::int32_t v) { return std::bit_cast<float>(v); }

}  // namespace

// Lanes outside the mask keep their old value. The copy runs lane by lane, so a `value` that
// aliases `target` is fine only while each lane maps to itself; callers that reorder lanes pass a
// temporary.
void VU1Interpreter::applyDest(Vec& target, const Vec& value, std::uint32_t dest) {
    for (int i = 0; i < 4; ++i) {
        if (f::selected(dest, i)) {
            target[i] = value[i];
        }
    }
}

void VU1Interpreter::applyDestAcc(const Vec& value, std::uint32_t dest) { applyDest(m_regs.acc, value, dest); }

VU1Interpreter::Vec VU1Interpreter::broadcast(const Vec& v, std::uint32_t lane) {
    return Vec{v[lane & 3], v[lane & 3], v[lane & 3], v[lane & 3]};
}

void VU1Interpreter::reset() {
    m_regs = Registers{};
    m_regs.vf[0][3] = 1.0f;
    m_new_branch.reset();
    // The counter lives outside `m_regs`, so clearing the registers does not set it back.
    ++m_resetCount;
}

void VU1Interpreter::execute(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize,
                             GS& gs, PS2Memory* memory, std::uint32_t startAddress, std::uint32_t itop,
                             std::uint32_t maxPairs) {
    // Only the control state is set here. The other vector and integer registers, ACC, Q, P and
    // the flags carry over from the previous program.
    m_regs.pc = startAddress;
    m_regs.e_pending = false;
    m_regs.pending_branch.reset();
    m_regs.itop = itop;
    m_regs.vf[0] = Vec{0, 0, 0, 1};
    run(code, codeSize, data, dataSize, gs, memory, maxPairs);
}

void VU1Interpreter::resume(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize,
                            GS& gs, PS2Memory* memory, std::uint32_t itop, std::uint32_t maxPairs) {
    // `pending_branch` and pc are left alone: if the last run stopped between a branch and its
    // delay slot, the slot runs first now and the jump follows. The end flag must be cleared, or
    // `run` would stop after one pair.
    m_regs.e_pending = false;
    m_regs.itop = itop;
    run(code, codeSize, data, dataSize, gs, memory, maxPairs);
}

void VU1Interpreter::run(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize,
                         GS& gs, PS2Memory* memory, std::uint32_t maxPairs) {
    for (std::uint32_t n = 0; n < maxPairs; ++n) {
        const std::uint32_t pc = m_regs.pc;
        // The sum is 64-bit so that a pc near the 32-bit limit cannot wrap past the test. Nothing
        // has changed in `m_regs` when this returns.
        if (code == nullptr || static_cast<std::uint64_t>(pc) + 8 > codeSize) {
            return;
        }
        std::uint32_t lower = 0;
        std::uint32_t upper = 0;
        std::memcpy(&lower, code + pc, 4);
        std::memcpy(&upper, code + pc + 4, 4);

        // The target is taken before the pair runs, which gives a branch its one delay slot. A
        // branch at 0x10 only sets `m_new_branch`; the pair at 0x18 runs with that target pending,
        // and pc moves to the target after it. If the pair at 0x18 branches too, one pair at the
        // first target runs before the second jump.
        const std::optional<std::uint32_t> taken_before = m_regs.pending_branch;
        m_new_branch.reset();
        execUpper(upper);
        if ((upper & zarn::vu::kUpperIBit) != 0) {
            m_regs.i = std::bit_cast<float>(lower);
        } else {
            execLower(lower, data, dataSize, gs, memory);
        }
        // `applyDest` does not guard register 0, so a pair may have written it; the constants are
        // put back before the next pair reads them.
        m_regs.vf[0] = Vec{0, 0, 0, 1};
        m_regs.vi[0] = 0;

        // Running off the end continues at address 0.
        std::uint32_t next = pc + 8;
        if (next >= codeSize) {
            next = 0;
        }
        m_regs.pc = taken_before ? *taken_before : next;
        m_regs.pending_branch = m_new_branch;

        // Tested before the E bit of this pair is looked at, so the pair after the E bit still
        // runs. Swapping the two tests would end the program one pair early.
        if (m_regs.e_pending) {
            return;
        }
        if ((upper & zarn::vu::kUpperEBit) != 0) {
            m_regs.e_pending = true;
        }
    }
}

void VU1Interpreter::execUpper(std::uint32_t w) {
    Registers& r = m_regs;
    const std::uint32_t dest = f::dest(w);
    // Operands are copies, so writing fd cannot disturb a source register that is also the
    // destination.
    const Vec fs = r.vf[f::fs(w)];
    const Vec ft = r.vf[f::ft(w)];
    const std::uint32_t op = w & 0x3F;

    // b: ft's bc lane, Q, I, or ft lane by lane.
    const auto splat = [](float v) { return Vec{v, v, v, v}; };
    const auto compute = [&](std::uint32_t kind, const Vec& b) {
        Vec out{};
        for (int i = 0; i < 4; ++i) {
            switch (kind) {
                case 0: out[i] = fs[i] + b[i]; break;
                case 1: out[i] = fs[i] - b[i]; break;
                case 2: out[i] = fs[i] * b[i]; break;
                // The product has its own statement because the language lets a compiler fuse a
                // multiply and an add only within one expression; joining them could drop the
                // rounding of the product and change low bits.
                case 3: { const float m = fs[i] * b[i]; out[i] = m + r.acc[i]; break; }
                case 4: { const float m = fs[i] * b[i]; out[i] = r.acc[i] - m; break; }
                // When the comparison is false, which includes equal values and NaN, b is the
                // result; the minimum below does the same.
                case 5: out[i] = fs[i] > b[i] ? fs[i] : b[i]; break;
                default: out[i] = fs[i] < b[i] ? fs[i] : b[i]; break;
            }
        }
        return out;
    };
    // The order must match the case numbers in `compute`, where kMini is the default.
    enum : std::uint32_t { kAdd, kSub, kMul, kMadd, kMsub, kMax, kMini };
    Vec& fd = r.vf[f::fd(w)];

    if (op < 0x3C) {
        // Meaningful only for ops 0x00 to 0x1B, which come in groups of four, one for each
        // broadcast lane: 0x09 is the multiply-add group with ft's y lane.
        const std::uint32_t lane = op & 3;
        switch (op) {
            case 0x00: case 0x01: case 0x02: case 0x03: applyDest(fd, compute(kAdd, broadcast(ft, lane)), dest); return;
            case 0x04: case 0x05: case 0x06: case 0x07: applyDest(fd, compute(kSub, broadcast(ft, lane)), dest); return;
            case 0x08: case 0x09: case 0x0A: case 0x0B: applyDest(fd, compute(kMadd, broadcast(ft, lane)), dest); return;
            case 0x0C: case 0x0D: case 0x0E: case 0x0F: applyDest(fd, compute(kMsub, broadcast(ft, lane)), dest); return;
            case 0x10: case 0x11: case 0x12: case 0x13: applyDest(fd, compute(kMax, broadcast(ft, lane)), dest); return;
            case 0x14: case 0x15: case 0x16: case 0x17: applyDest(fd, compute(kMini, broadcast(ft, lane)), dest); return;
            case 0x18: case 0x19: case 0x1A: case 0x1B: applyDest(fd, compute(kMul, broadcast(ft, lane)), dest); return;
            case 0x1C: applyDest(fd, compute(kMul, splat(r.q)), dest); return;
            case 0x1D: applyDest(fd, compute(kMax, splat(r.i)), dest); return;
            case 0x1E: applyDest(fd, compute(kMul, splat(r.i)), dest); return;
            case 0x1F: applyDest(fd, compute(kMini, splat(r.i)), dest); return;
            case 0x20: applyDest(fd, compute(kAdd, splat(r.q)), dest); return;
            case 0x21: applyDest(fd, compute(kMadd, splat(r.q)), dest); return;
            case 0x22: applyDest(fd, compute(kAdd, splat(r.i)), dest); return;
            case 0x23: applyDest(fd, compute(kMadd, splat(r.i)), dest); return;
            case 0x24: applyDest(fd, compute(kSub, splat(r.q)), dest); return;
            case 0x25: applyDest(fd, compute(kMsub, splat(r.q)), dest); return;
            case 0x26: applyDest(fd, compute(kSub, splat(r.i)), dest); return;
            case 0x27: applyDest(fd, compute(kMsub, splat(r.i)), dest); return;
            case 0x28: applyDest(fd, compute(kAdd, ft), dest); return;
            case 0x29: applyDest(fd, compute(kMadd, ft), dest); return;
            case 0x2A: applyDest(fd, compute(kMul, ft), dest); return;
            case 0x2B: applyDest(fd, compute(kMax, ft), dest); return;
            case 0x2C: applyDest(fd, compute(kSub, ft), dest); return;
            case 0x2D: applyDest(fd, compute(kMsub, ft), dest); return;
            // The second half of a cross product: ACC minus the crosswise products. With a × b
            // started by index 46 from (a, b) and finished here from (b, a), lane x is a.y * b.z -
            // b.y * a.z.
            case 0x2E: {
                const float mx = fs[1] * ft[2], my = fs[2] * ft[0], mz = fs[0] * ft[1];
                applyDest(fd, Vec{r.acc[0] - mx, r.acc[1] - my, r.acc[2] - mz, 0.0f}, dest);
                return;
            }
            case 0x2F: applyDest(fd, compute(kMini, ft), dest); return;
            default: return;  // 0x30-0x3B
        }
    }

    const std::uint32_t index = zarn::vu::detail::extended_index(w);
    const std::uint32_t lane = index & 3;
    Vec& vft = r.vf[f::ft(w)];
    // The quotient picks the operation and the low two bits pick the lane: index 9 gives kinds[2],
    // multiply-add, with ft's y lane. The result goes to ACC, not to a vector register.
    if (index < 16) {
        static constexpr std::uint32_t kinds[4] = {kAdd, kSub, kMadd, kMsub};
        applyDestAcc(compute(kinds[index / 4], broadcast(ft, lane)), dest);
        return;
    }
    // Fixed point to float: the lane's bits are read as an integer and divided by the scale. With
    // index 17 an integer 24 becomes 24 / 16 = 1.5. The destination is the ft field, as fd's bits
    // are part of the opcode here.
    if (index < 20) {
        static constexpr float scales[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
        Vec out{};
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<float>(std::bit_cast<std::int32_t>(fs[i])) / scales[lane];
        }
        applyDest(vft, out, dest);
        return;
    }
    // The reverse conversion: with index 21, 1.5 * 16 = 24 is stored as the integer pattern 24
    // inside the float lane.
    if (index < 24) {
        static constexpr float scales[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
        Vec out{};
        for (int i = 0; i < 4; ++i) {
            out[i] = lane_bits(to_integer(fs[i] * scales[lane]));
        }
        applyDest(vft, out, dest);
        return;
    }
    switch (index) {
        case 24: case 25: case 26: case 27: applyDestAcc(compute(kMul, broadcast(ft, lane)), dest); return;
        case 28: applyDestAcc(compute(kMul, splat(r.q)), dest); return;
        case 29: applyDest(vft, Vec{std::fabs(fs[0]), std::fabs(fs[1]), std::fabs(fs[2]), std::fabs(fs[3])}, dest); return;
        case 30: applyDestAcc(compute(kMul, splat(r.i)), dest); return;
        // Each of x, y and z gets two bits, above +|w| and below -|w|, and the last four
        // judgements stay in 24 bits with the newest lowest. For fs = (5, -5, 0) and w = 2, bits 0
        // and 3 are set, giving 9; an old value of 1 then becomes 0x49.
        case 31: {
            const float lim = std::fabs(ft[3]);
            std::uint32_t judgement = 0;
            for (int j = 0; j < 3; ++j) {
                judgement |= (fs[j] > lim ? 1u : 0u) << (2 * j);
                judgement |= (fs[j] < -lim ? 1u : 0u) << (2 * j + 1);
            }
            r.clip = ((r.clip << 6) | judgement) & 0xFF'FFFF;
            return;
        }
        case 32: applyDestAcc(compute(kAdd, splat(r.q)), dest); return;
        case 33: applyDestAcc(compute(kMadd, splat(r.q)), dest); return;
        case 34: applyDestAcc(compute(kAdd, splat(r.i)), dest); return;
        case 35: applyDestAcc(compute(kMadd, splat(r.i)), dest); return;
        case 36: applyDestAcc(compute(kSub, splat(r.q)), dest); return;
        case 37: applyDestAcc(compute(kMsub, splat(r.q)), dest); return;
        case 38: applyDestAcc(compute(kSub, splat(r.i)), dest); return;
        case 39: applyDestAcc(compute(kMsub, splat(r.i)), dest); return;
        case 40: applyDestAcc(compute(kAdd, ft), dest); return;
        case 41: applyDestAcc(compute(kMadd, ft), dest); return;
        case 42: applyDestAcc(compute(kMul, ft), dest); return;
        case 44: applyDestAcc(compute(kSub, ft), dest); return;
        case 45: applyDestAcc(compute(kMsub, ft), dest); return;
        case 46: applyDestAcc(Vec{fs[1] * ft[2], fs[2] * ft[0], fs[0] * ft[1], 0.0f}, dest); return;
        default: return;  // NOP and the undefined indexes
    }
}

void VU1Interpreter::execLower(std::uint32_t w, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                               PS2Memory* memory) {
    Registers& r = m_regs;
    const std::uint32_t dest = f::dest(w);
    const std::uint32_t is = f::is(w), it = f::it(w);
    // Writes to integer register 0 are dropped at once, so a later read in the same instruction
    // still sees zero.
    const auto set_vi = [&](std::uint32_t index, std::int32_t value) {
        if (index != 0) {
            r.vi[index] = value;
        }
    };
    // A quadword of data memory at a byte address, masked; null when it does not fit.
    const auto quad = [&](std::uint64_t byte_address) -> std::uint8_t* {
        if (data == nullptr || dataSize < 16) {
            return nullptr;
        }
        // The mask wraps addresses only if `dataSize` is a power of two. With 16 KB, register 0
        // with offset -1 gives 0xFFFFFFFF0 after the shift and lands on 0x3FF0, the last quadword.
        const std::uint64_t a = byte_address & (dataSize - 1);
        return a + 16 <= dataSize ? data + a : nullptr;
    };
    // The load goes through a temporary so that the destination mask applies to it; the store
    // below writes selected lanes only and leaves the other bytes of the quadword untouched.
    const auto load = [&](std::uint8_t* q, Vec& target) {
        Vec v;
        std::memcpy(v.data(), q, 16);
        applyDest(target, v, dest);
    };
    const auto store = [&](std::uint8_t* q, const Vec& source) {
        for (int i = 0; i < 4; ++i) {
            if (f::selected(dest, i)) {
                std::memcpy(q + 4 * i, &source[i], 4);
            }
        }
    };
    const auto branch_to = [&](std::uint32_t target) { m_new_branch = target & kBranchMask; };
    const std::uint32_t pc = r.pc;
    // Offsets count pairs from the one after the branch. At pc 0x20 an offset of -2 gives 0x28 -
    // 16 = 0x18; the unsigned arithmetic wraps and the mask then brings it into range.
    const auto relative = [&] { branch_to(pc + 8 + static_cast<std::uint32_t>(f::imm11(w)) * 8); };
    // Some instructions store a value without sign extension, so comparisons go through 16 bits:
    // 0xFFFF from FMOR and -1 from IADDI must count as equal.
    const auto vi16 = [&](std::uint32_t index) { return static_cast<std::int16_t>(r.vi[index]); };
    const std::uint32_t op = w >> 25;

    if (w == 0 || w == zarn::vu::kLowerNop) {
        return;
    }
    switch (op) {
        case 0x00:  // LQ
            if (auto* q = quad(static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.vi[is] + f::imm11(w))) << 4)) {
                load(q, r.vf[f::ft(w)]);
            }
            return;
        case 0x01:  // SQ
            if (auto* q = quad(static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.vi[it] + f::imm11(w))) << 4)) {
                store(q, r.vf[f::fs(w)]);
            }
            return;
        case 0x04:  // ILW
            if (auto* q = quad(static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.vi[is] + f::imm11(w))) << 4)) {
                // Counting down leaves the lowest selected lane as the winner: with y and w
                // selected, y is read. With none selected, w is read.
                int lane = 3;
                for (int i = 3; i >= 0; --i) {
                    if (f::selected(dest, i)) {
                        lane = i;
                    }
                }
                std::uint32_t word = 0;
                std::memcpy(&word, q + 4 * lane, 4);
                set_vi(it, sext16(word));
            }
            return;
        case 0x05:  // ISW
            if (auto* q = quad(static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.vi[is] + f::imm11(w))) << 4)) {
                // Each selected lane gets a full 32-bit word with its upper half zero, so -1 is
                // stored as 0x0000FFFF.
                const std::uint32_t value = static_cast<std::uint32_t>(r.vi[it]) & 0xFFFF;
                for (int i = 0; i < 4; ++i) {
                    if (f::selected(dest, i)) {
                        std::memcpy(q + 4 * i, &value, 4);
                    }
                }
            }
            return;
        case 0x08: set_vi(it, sext16(static_cast<std::int64_t>(r.vi[is]) + f::imm15(w))); return;  // IADDIU
        case 0x09: set_vi(it, sext16(static_cast<std::int64_t>(r.vi[is]) - f::imm15(w))); return;  // ISUBIU
        case 0x10: r.vi[1] = r.clip == f::imm24(w) ? 1 : 0; return;                                // FCEQ
        case 0x11: r.clip = f::imm24(w); return;                                                   // FCSET
        case 0x12: r.vi[1] = (r.clip & f::imm24(w)) != 0 ? 1 : 0; return;                          // FCAND
        case 0x13: r.vi[1] = ((r.clip | f::imm24(w)) == 0xFF'FFFF) ? 1 : 0; return;                 // FCOR
        case 0x14: r.vi[1] = r.status == (w & 0xFFF) ? 1 : 0; return;                              // FSEQ
        case 0x15: r.status = ((w >> 12) & 0x3F) << 6; return;                                     // FSSET
        case 0x16: r.vi[1] = static_cast<std::int32_t>(r.status & w & 0xFFF); return;               // FSAND
        case 0x17: r.vi[1] = ((r.status | (w & 0xFFF)) == 0xFFF) ? 1 : 0; return;                  // FSOR
        case 0x18: set_vi(it, r.mac == u16(r.vi[is]) ? 1 : 0); return;                             // FMEQ
        case 0x1A: set_vi(it, static_cast<std::int32_t>(r.mac & u16(r.vi[is]))); return;            // FMAND
        case 0x1B: set_vi(it, static_cast<std::int32_t>(r.mac | u16(r.vi[is]))); return;            // FMOR
        case 0x20: relative(); return;                                                             // B
        // The link is the pair index behind the delay slot: a BAL at 0x100 stores 0x110 >> 3 =
        // 0x22, which JR shifts back to 0x110.
        case 0x21: relative(); set_vi(it, static_cast<std::int32_t>((pc + 16) >> 3)); return;      // BAL
        case 0x24: branch_to(u16(r.vi[is]) << 3); return;                                          // JR
        case 0x25: {                                                                               // JALR
            // The target is read before the link is written, since both may name the same
            // register.
            const std::uint32_t target = u16(r.vi[is]) << 3;
            set_vi(it, static_cast<std::int32_t>((pc + 16) >> 3));
            branch_to(target);
            return;
        }
        case 0x28: if (vi16(is) == vi16(it)) relative(); return;  // IBEQ
        case 0x29: if (vi16(is) != vi16(it)) relative(); return;  // IBNE
        case 0x2C: if (vi16(is) < 0) relative(); return;          // IBLTZ
        case 0x2D: if (vi16(is) > 0) relative(); return;          // IBGTZ
        case 0x2E: if (vi16(is) <= 0) relative(); return;         // IBLEZ
        case 0x2F: if (vi16(is) >= 0) relative(); return;         // IBGEZ
        // Only this opcode goes on to the second decoding by the low six bits.
        case 0x40: break;
        default: return;
    }

    const std::uint32_t sub = w & 0x3F;
    switch (sub) {
        case 0x30: set_vi(f::id(w), sext16(static_cast<std::int64_t>(r.vi[is]) + r.vi[it])); return;  // IADD
        case 0x31: set_vi(f::id(w), sext16(static_cast<std::int64_t>(r.vi[is]) - r.vi[it])); return;  // ISUB
        case 0x32: set_vi(it, sext16(static_cast<std::int64_t>(r.vi[is]) + f::imm5(w))); return;       // IADDI
        case 0x34: set_vi(f::id(w), r.vi[is] & r.vi[it]); return;                                     // IAND
        case 0x35: set_vi(f::id(w), r.vi[is] | r.vi[it]); return;                                     // IOR
        default: break;
    }
    if ((sub & 0x3C) != 0x3C) {
        return;
    }
    const Vec& fs = r.vf[f::fs(w)];
    Vec& ft = r.vf[f::ft(w)];
    switch (zarn::vu::detail::extended_index(w)) {
        case 48: applyDest(ft, fs, dest); return;                              // MOVE
        // The rotated lanes are built in a temporary first, so ft may be the same register as fs:
        // (1, 2, 3, 4) becomes (2, 3, 4, 1).
        case 49: applyDest(ft, Vec{fs[1], fs[2], fs[3], fs[0]}, dest); return;  // MR32
        case 52:                                                                // LQI
        case 54: {                                                              // LQD
            // Decrement happens before the access and increment after it. With 5 in the register,
            // LQD loads quadword 4 and leaves 4, while LQI loads quadword 5 and leaves 6. The
            // pointer moves even when `quad` finds no room.
            const bool dec = (w & 3) == 2;
            if (dec) set_vi(is, sext16(r.vi[is] - 1));
            if (auto* q = quad(static_cast<std::uint64_t>(u16(r.vi[is])) << 4)) load(q, ft);
            if (!dec) set_vi(is, sext16(r.vi[is] + 1));
            return;
        }
        case 53:    // SQI
        case 55: {  // SQD
            // Same order as the loads, but the pointer is in the it field because fs names the
            // data to store.
            const bool dec = (w & 3) == 3;
            if (dec) set_vi(it, sext16(r.vi[it] - 1));
            if (auto* q = quad(static_cast<std::uint64_t>(u16(r.vi[it])) << 4)) store(q, fs);
            if (!dec) set_vi(it, sext16(r.vi[it] + 1));
            return;
        }
        case 56: {  // DIV
            const float num = fs[f::fsf(w)], den = ft[f::ftf(w)];
            // Division by zero stays finite: -3 / 0 gives -kMaxFloat and 0 / 0 gives kMaxFloat. Q
            // changes at once, with no latency modelled: an upper instruction in the same pair has
            // already read the old Q, and the next pair reads the new one.
            r.q = den == 0.0f ? (num < 0.0f ? -kMaxFloat : kMaxFloat) : num / den;
            return;
        }
        case 57: r.q = std::sqrt(std::fabs(ft[f::ftf(w)])); return;  // SQRT
        case 58: {                                                     // RSQRT
            // The root is taken of the magnitude, so a negative operand gives no NaN: 6 over the
            // root of -4 is 3.
            const float d = std::sqrt(std::fabs(ft[f::ftf(w)]));
            r.q = d == 0.0f ? kMaxFloat : fs[f::fsf(w)] / d;
            return;
        }
        // Takes the low 16 bits of the lane's pattern, not its numeric value: 1.0 is 0x3F800000
        // and gives 0. It suits lanes that hold integers, such as FTOI results.
        case 60: set_vi(it, sext16(std::bit_cast<std::uint32_t>(fs[f::fsf(w)]))); return;  // MTIR
        case 61: {                                                                          // MFIR
            const float v = lane_bits(sext16(r.vi[is]));
            applyDest(ft, Vec{v, v, v, v}, dest);
            return;
        }
        case 100: applyDest(ft, Vec{r.p, r.p, r.p, r.p}, dest); return;  // MFP
        case 105: set_vi(it, static_cast<std::int32_t>(r.itop)); return;  // XITOP
        case 108: kick(w, data, dataSize, gs, memory); return;            // XGKICK
        case 114:                                                         // ELENG
        case 115: {                                                       // ERLENG
            // Only x, y and z count. For (3, 4, 0) ELENG leaves 5 in P and ERLENG leaves 0.2.
            const float length = std::sqrt(fs[0] * fs[0] + fs[1] * fs[1] + fs[2] * fs[2]);
            r.p = (w & 3) == 2 ? length : (length == 0.0f ? kMaxFloat : 1.0f / length);
            return;
        }
        case 122: {  // ERCPR
            const float v = fs[f::fsf(w)];
            r.p = v == 0.0f ? kMaxFloat : 1.0f / v;
            return;
        }
        default: return;
    }
}

// XGKICK: the packet at VI[is] measured over at most 256 GIF tags, sent as
// one path 1 packet. A packet longer than data memory is not sent: a kick
// never reads more than the data memory it points into.
void VU1Interpreter::kick(std::uint32_t w, std::uint8_t* data, std::uint32_t dataSize, GS& gs, PS2Memory* memory) {
    if (data == nullptr || dataSize < 16) {
        return;
    }
    // The register counts quadwords, and the address wraps at the data memory size: with 16 KB,
    // 0x0401 gives 0x4010 and so starts at 0x10.
    const std::uint64_t start = (static_cast<std::uint64_t>(u16(m_regs.vi[f::is(w)])) << 4) % dataSize;
    std::uint64_t total = 0;
    for (int tag = 0; tag < kMaxKickTags; ++tag) {
        // Only the low half of the tag is needed for its size. It is put together byte by byte,
        // little-endian, with each index wrapped, so a tag may sit at any offset the walk reaches.
        std::uint64_t lo = 0;
        for (int b = 0; b < 8; ++b) {
            lo |= static_cast<std::uint64_t>(data[(start + total + b) % dataSize]) << (8 * b);
        }
        const std::uint64_t nloop = lo & 0x7FFF;
        const std::uint64_t flg = (lo >> 58) & 3;
        const std::uint64_t nreg = ((lo >> 60) & 0xF) == 0 ? 16 : (lo >> 60) & 0xF;
        std::uint64_t bytes = 16;
        // PACKED data takes 16 bytes per register, REGLIST 8 bytes per register padded to a whole
        // quadword, IMAGE 16 bytes per loop. REGLIST with 3 loops of 1 register needs 24 + 8
        // bytes, 48 with the tag.
        if (flg == 0) {
            bytes += nloop * nreg * 16;
        } else if (flg == 1) {
            const std::uint64_t n = nloop * nreg;
            bytes += n * 8 + ((n & 1) != 0 ? 8 : 0);
        } else if (flg == 2) {
            bytes += nloop * 16;
        }
        total += bytes;
        // Checked after each tag and before anything is sent, so an oversized packet is dropped
        // whole. It also bounds the copy below and the 32-bit size passed on.
        if (total > dataSize) {
            return;
        }
        // EOP ends the packet. If no tag within the limit has it, the loop runs out and the bytes
        // measured so far are sent.
        if (((lo >> 15) & 1) != 0) {
            break;
        }
    }
    const std::uint8_t* packet = data + start;
    // A packet that crosses the end of data memory is copied into one contiguous buffer. With 16
    // KB, a start of 0x3FF0 and 48 bytes, 16 come from the end and 32 from address 0. The next
    // wrapping kick reuses `m_packet`, so the pointer holds only for this call.
    if (start + total > dataSize) {
        m_packet.resize(total);
        for (std::uint64_t k = 0; k < total; ++k) {
            m_packet[k] = data[(start + k) % dataSize];
        }
        packet = m_packet.data();
    }
    if (memory != nullptr) {
        memory->submitGifPacket(GifPathId::Path1, packet, static_cast<std::uint32_t>(total), true, false);
    } else {
        gs.processGIFPacket(packet, static_cast<std::uint32_t>(total));
    }
}
