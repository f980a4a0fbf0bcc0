// Every value-level multimedia helper against a lane-by-lane scalar model on
// seeded random operands (with the lane extremes mixed in), so that the SIMD
// shuffles, saturations and signedness match the plain integer meaning.
#include <algorithm>
#include <array>
#include <limits>
#include <random>

#include "r5900_mmi.h"
#include "semantics_test_util.h"

namespace {

using namespace semtest;

// Sixteen bytes seen as lanes of T, so Lanes<std::uint16_t> has 8 entries and Lanes<std::uint64_t>
// has 2. Lane 0 sits at the lowest address, which on x86 is the least significant end of the
// register. Every index in the models below counts from there.
template <class T>
using Lanes = std::array<T, 16 / sizeof(T)>;

// T appears only in the return type, so callers must spell it out, and that choice fixes both lane
// width and signedness for the arithmetic that follows. Copying the bytes avoids reading the
// vector through a pointer to an unrelated type.
template <class T>
Lanes<T> lanes(__m128i v) {
    Lanes<T> out;
    std::memcpy(out.data(), &v, 16);
    return out;
}
// Inverse of lanes(). T is deduced from the array here, and a braced list such as Lanes<u32>{w0,
// w1, w2, w3} puts its first entry in the least significant word.
template <class T>
__m128i pack(const Lanes<T>& in) {
    __m128i v;
    std::memcpy(&v, in.data(), 16);
    return v;
}

// One generator serves both tests and is never reseeded, so the operands a form sees depend on
// every draw made before it. Adding a table row, or running one test alone, changes the operands
// of whatever runs later.
std::mt19937_64& rng() {
    static std::mt19937_64 generator(0x3317'2026);
    return generator;
}
// Random bytes, with some lanes forced to 0x00, 0x7F.., 0x80.., 0xFF.. patterns.
__m128i randomOperand() {
    std::uint8_t bytes[16];
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng()());
    }
    static const std::uint8_t extremes[] = {0x00, 0x7F, 0x80, 0xFF, 0x01};
    for (int i = 0; i < 16; ++i) {
        // Each byte is replaced independently with a chance of one in four, whatever lane width
        // the form uses. Wider lanes therefore also get mixtures such as 0x7F80, and a full 0x8000
        // needs two neighbouring bytes to land on the right values.
        if (rng()() % 4 == 0) {
            bytes[i] = extremes[rng()() % 5];
        }
    }
    __m128i v;
    std::memcpy(&v, bytes, 16);
    return v;
}

// Applies op to lanes of equal index, for forms where no data crosses lanes. The 8 and 16 bit
// operands promote to int inside op, so the cast back to T is what makes the result wrap: for u8,
// 250 + 10 gives 260 and is stored as 4.
template <class T, class F>
__m128i laneWise(__m128i rs, __m128i rt, F op) {
    const Lanes<T> a = lanes<T>(rs), b = lanes<T>(rt);
    Lanes<T> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<T>(op(a[i], b[i]));
    }
    return pack(out);
}

// Clamps to the range of T. The caller must form v without wrapping first, because a sum that has
// already wrapped can't be recognised here. For i8, 127 + 1 arrives as 128 and becomes 127; for
// u8, 3 - 5 arrives as -2 and becomes 0.
template <class T>
T saturate(std::int64_t v) {
    return static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Pairs a helper with its scalar model; both take rs first and rt second. The members are plain
// function pointers, so a model lambda must not capture anything.
struct BinaryForm {
    const char* name;
    __m128i (*helper)(__m128i, __m128i);
    __m128i (*model)(__m128i, __m128i);
};

// The table is built on the first call and kept for the life of the process, so the returned
// reference stays valid.
const std::vector<BinaryForm>& binaryForms() {
    using i8 = std::int8_t;
    using i16 = std::int16_t;
    using i32 = std::int32_t;
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    static const std::vector<BinaryForm> forms = {
        {"PADDB", ps2_paddb, [](__m128i s, __m128i t) { return laneWise<u8>(s, t, [](u8 a, u8 b) { return a + b; }); }},
        {"PADDH", ps2_paddh, [](__m128i s, __m128i t) { return laneWise<u16>(s, t, [](u16 a, u16 b) { return a + b; }); }},
        {"PADDW", ps2_paddw, [](__m128i s, __m128i t) { return laneWise<u32>(s, t, [](u32 a, u32 b) { return a + b; }); }},
        {"PSUBB", ps2_psubb, [](__m128i s, __m128i t) { return laneWise<u8>(s, t, [](u8 a, u8 b) { return a - b; }); }},
        {"PSUBH", ps2_psubh, [](__m128i s, __m128i t) { return laneWise<u16>(s, t, [](u16 a, u16 b) { return a - b; }); }},
        {"PSUBW", ps2_psubw, [](__m128i s, __m128i t) { return laneWise<u32>(s, t, [](u32 a, u32 b) { return a - b; }); }},
        {"PADDSB", ps2_paddsb, [](__m128i s, __m128i t) { return laneWise<i8>(s, t, [](i8 a, i8 b) { return saturate<i8>(a + b); }); }},
        {"PADDSH", ps2_paddsh, [](__m128i s, __m128i t) { return laneWise<i16>(s, t, [](i16 a, i16 b) { return saturate<i16>(a + b); }); }},
        {"PADDSW", ps2_paddsw, [](__m128i s, __m128i t) {
             // Unlike the narrower forms, i32 gets no promotion, so one operand is widened by
             // hand. Otherwise INT32_MAX + 1 would be undefined signed overflow instead of
             // 2147483648, which saturate brings back to 2147483647.
             return laneWise<i32>(s, t, [](i32 a, i32 b) { return saturate<i32>(std::int64_t{a} + b); }); }},
        {"PADDUB", ps2_paddub, [](__m128i s, __m128i t) { return laneWise<u8>(s, t, [](u8 a, u8 b) { return saturate<u8>(a + b); }); }},
        {"PADDUH", ps2_padduh, [](__m128i s, __m128i t) { return laneWise<u16>(s, t, [](u16 a, u16 b) { return saturate<u16>(a + b); }); }},
        {"PADDUW", ps2_padduw, [](__m128i s, __m128i t) {
             // The sum of two unsigned values can't fall below zero, so only the upper bound needs
             // a limit: 0xFFFFFFFF + 1 becomes 0x100000000 in 64 bits and is cut to 0xFFFFFFFF.
             return laneWise<u32>(s, t, [](u32 a, u32 b) { return static_cast<u32>(std::min<std::uint64_t>(std::uint64_t{a} + b, 0xFFFF'FFFFu)); }); }},
        {"PSUBSB", ps2_psubsb, [](__m128i s, __m128i t) { return laneWise<i8>(s, t, [](i8 a, i8 b) { return saturate<i8>(a - b); }); }},
        {"PSUBSH", ps2_psubsh, [](__m128i s, __m128i t) { return laneWise<i16>(s, t, [](i16 a, i16 b) { return saturate<i16>(a - b); }); }},
        {"PSUBSW", ps2_psubsw, [](__m128i s, __m128i t) {
             // Widened for the same reason as the addition: INT32_MIN - 1 has to exist as a 64 bit
             // value before it can be clamped to INT32_MIN.
             return laneWise<i32>(s, t, [](i32 a, i32 b) { return saturate<i32>(std::int64_t{a} - b); }); }},
        {"PSUBUB", ps2_psubub, [](__m128i s, __m128i t) { return laneWise<u8>(s, t, [](u8 a, u8 b) { return saturate<u8>(a - b); }); }},
        {"PSUBUH", ps2_psubuh, [](__m128i s, __m128i t) { return laneWise<u16>(s, t, [](u16 a, u16 b) { return saturate<u16>(a - b); }); }},
        {"PSUBUW", ps2_psubuw, [](__m128i s, __m128i t) {
             // Comparing first avoids the unsigned wrap, where 3 - 5 would give 0xFFFFFFFE instead
             // of the saturated 0.
             return laneWise<u32>(s, t, [](u32 a, u32 b) { return a > b ? a - b : 0u; }); }},
        {"PCEQB", ps2_pceqb, [](__m128i s, __m128i t) { return laneWise<u8>(s, t, [](u8 a, u8 b) { return a == b ? 0xFF : 0; }); }},
        {"PCEQH", ps2_pceqh, [](__m128i s, __m128i t) { return laneWise<u16>(s, t, [](u16 a, u16 b) { return a == b ? 0xFFFF : 0; }); }},
        {"PCEQW", ps2_pceqw, [](__m128i s, __m128i t) { return laneWise<u32>(s, t, [](u32 a, u32 b) { return a == b ? ~0u : 0u; }); }},
        {"PCGTB", ps2_pcgtb, [](__m128i s, __m128i t) { return laneWise<i8>(s, t, [](i8 a, i8 b) { return a > b ? -1 : 0; }); }},
        {"PCGTH", ps2_pcgth, [](__m128i s, __m128i t) { return laneWise<i16>(s, t, [](i16 a, i16 b) { return a > b ? -1 : 0; }); }},
        {"PCGTW", ps2_pcgtw, [](__m128i s, __m128i t) { return laneWise<i32>(s, t, [](i32 a, i32 b) { return a > b ? -1 : 0; }); }},
        {"PMINH", ps2_pminh, [](__m128i s, __m128i t) { return laneWise<i16>(s, t, [](i16 a, i16 b) { return std::min(a, b); }); }},
        {"PMAXH", ps2_pmaxh, [](__m128i s, __m128i t) { return laneWise<i16>(s, t, [](i16 a, i16 b) { return std::max(a, b); }); }},
        {"PMINW", ps2_pminw, [](__m128i s, __m128i t) { return laneWise<i32>(s, t, [](i32 a, i32 b) { return std::min(a, b); }); }},
        {"PMAXW", ps2_pmaxw, [](__m128i s, __m128i t) { return laneWise<i32>(s, t, [](i32 a, i32 b) { return std::max(a, b); }); }},
        {"PADSBH", ps2_padsbh, [](__m128i s, __m128i t) {
             const Lanes<u16> a = lanes<u16>(s), b = lanes<u16>(t);
             Lanes<u16> out;
             // Mixed form: halfwords 0 to 3 are rs - rt and halfwords 4 to 7 are rs + rt. Both
             // wrap, so 0 - 1 in a low lane gives 0xFFFF.
             for (int i = 0; i < 8; ++i) out[i] = static_cast<u16>(i < 4 ? a[i] - b[i] : a[i] + b[i]);
             return pack(out); }},
        {"PEXTLB", ps2_pextlb, [](__m128i s, __m128i t) {
             const Lanes<u8> a = lanes<u8>(s), b = lanes<u8>(t);
             Lanes<u8> out;
             // Interleaves the low eight bytes with rt in the even places. Read as a halfword, the
             // rs byte is the high half: rs byte 0x12 and rt byte 0x34 give 0x1234.
             for (int i = 0; i < 8; ++i) { out[2 * i] = b[i]; out[2 * i + 1] = a[i]; }
             return pack(out); }},
        {"PEXTUB", ps2_pextub, [](__m128i s, __m128i t) {
             const Lanes<u8> a = lanes<u8>(s), b = lanes<u8>(t);
             Lanes<u8> out;
             // Same interleave taken from the upper eight bytes, so the result runs from rt byte 8
             // in place 0 to rs byte 15 in place 15.
             for (int i = 0; i < 8; ++i) { out[2 * i] = b[8 + i]; out[2 * i + 1] = a[8 + i]; }
             return pack(out); }},
        {"PEXTLH", ps2_pextlh, [](__m128i s, __m128i t) {
             const Lanes<u16> a = lanes<u16>(s), b = lanes<u16>(t);
             Lanes<u16> out;
             for (int i = 0; i < 4; ++i) { out[2 * i] = b[i]; out[2 * i + 1] = a[i]; }
             return pack(out); }},
        {"PEXTUH", ps2_pextuh, [](__m128i s, __m128i t) {
             const Lanes<u16> a = lanes<u16>(s), b = lanes<u16>(t);
             Lanes<u16> out;
             for (int i = 0; i < 4; ++i) { out[2 * i] = b[4 + i]; out[2 * i + 1] = a[4 + i]; }
             return pack(out); }},
        {"PPACB", ps2_ppacb, [](__m128i s, __m128i t) {
             const Lanes<u8> a = lanes<u8>(s), b = lanes<u8>(t);
             Lanes<u8> out;
             // Keeps the even bytes, that is the low byte of each halfword, without saturation:
             // 0x1234 packs to 0x34. The rt bytes fill the lower half of the result and the rs
             // bytes the upper half.
             for (int i = 0; i < 8; ++i) { out[i] = b[2 * i]; out[8 + i] = a[2 * i]; }
             return pack(out); }},
        {"PPACH", ps2_ppach, [](__m128i s, __m128i t) {
             const Lanes<u16> a = lanes<u16>(s), b = lanes<u16>(t);
             Lanes<u16> out;
             for (int i = 0; i < 4; ++i) { out[i] = b[2 * i]; out[4 + i] = a[2 * i]; }
             return pack(out); }},
        {"PPACW", ps2_ppacw, [](__m128i s, __m128i t) {
             const Lanes<u32> a = lanes<u32>(s), b = lanes<u32>(t);
             // Lane 0 comes first in the list, so the two even words of rt land in the low 64
             // bits.
             return pack(Lanes<u32>{b[0], b[2], a[0], a[2]}); }},
        {"PINTH", ps2_pinth, [](__m128i s, __m128i t) {
             const Lanes<u16> a = lanes<u16>(s), b = lanes<u16>(t);
             Lanes<u16> out;
             // The two sources use different halves: the low four halfwords of rt pair with the
             // high four of rs, giving rt0, rs4, rt1, rs5 and so on.
             for (int i = 0; i < 4; ++i) { out[2 * i] = b[i]; out[2 * i + 1] = a[4 + i]; }
             return pack(out); }},
        {"PINTEH", ps2_pinteh, [](__m128i s, __m128i t) {
             const Lanes<u16> a = lanes<u16>(s), b = lanes<u16>(t);
             Lanes<u16> out;
             // Takes even halfwords from both sources and drops the odd ones, giving rt0, rs0,
             // rt2, rs2 and so on.
             for (int i = 0; i < 4; ++i) { out[2 * i] = b[2 * i]; out[2 * i + 1] = a[2 * i]; }
             return pack(out); }},
        {"PSLLVW", ps2_psllvw, [](__m128i s, __m128i t) {
             const Lanes<u32> a = lanes<u32>(s), b = lanes<u32>(t);
             // The counts come from rs and the values from rt, using words 0 and 2 only; words 1
             // and 3 of both operands must not affect the result. The mask keeps five bits, so a
             // count of 33 shifts by 1, and it also keeps the C++ shift below the 32 bit width.
             // Each 32 bit result then fills a 64 bit lane.
             return pack(Lanes<std::uint64_t>{Ps2SignExt32ToU64(b[0] << (a[0] & 31)), Ps2SignExt32ToU64(b[2] << (a[2] & 31))}); }},
        {"PSRLVW", ps2_psrlvw, [](__m128i s, __m128i t) {
             const Lanes<u32> a = lanes<u32>(s), b = lanes<u32>(t);
             // The u32 lanes make this a logical shift, so zeros enter from the top. Bit 31 can
             // survive only when the masked count is 0.
             return pack(Lanes<std::uint64_t>{Ps2SignExt32ToU64(b[0] >> (a[0] & 31)), Ps2SignExt32ToU64(b[2] >> (a[2] & 31))}); }},
        {"PSRAVW", ps2_psravw, [](__m128i s, __m128i t) {
             const Lanes<i32> a = lanes<i32>(s), b = lanes<i32>(t);
             // The i32 lanes make the shift copy the sign bit: -8 shifted by 1 gives -4. The count
             // is read as signed too, but masking still yields 0 to 31, since -1 & 31 is 31.
             return pack(Lanes<std::uint64_t>{Ps2SignExt32ToU64(static_cast<u32>(b[0] >> (a[0] & 31))),
                                              Ps2SignExt32ToU64(static_cast<u32>(b[2] >> (a[2] & 31)))}); }},
    };
    return forms;
}

TEST(MmiLanes, EveryTwoOperandFormMatchesItsLaneModel) {
    for (const BinaryForm& form : binaryForms()) {
        int mismatches = 0;
        // A form stops after three mismatches so that one broken helper doesn't flood the log.
        // Stopping early also draws fewer random numbers, which shifts the operands of the forms
        // after it.
        for (int round = 0; round < 256 && mismatches < 3; ++round) {
            // Separate statements fix the order of the draws; as two arguments of one call, their
            // order of evaluation would be unspecified.
            const __m128i rs = randomOperand();
            const __m128i rt = randomOperand();
            const __m128i got = form.helper(rs, rt);
            const __m128i want = form.model(rs, rt);
            if (!same128(got, want)) {
                ++mismatches;
                // ADD_FAILURE doesn't leave the test, so the remaining rounds and forms still run.
                ADD_FAILURE() << form.name << "(" << hex128(rs) << ", " << hex128(rt) << ") = " << hex128(got)
                              << ", expected " << hex128(want);
            }
        }
    }
}

// One-operand counterpart of BinaryForm. Shift amounts are template arguments of the helper, so
// each amount tested needs its own row, with the amount repeated in the model.
struct UnaryForm {
    const char* name;
    __m128i (*helper)(__m128i);
    __m128i (*model)(__m128i);
};

// Entry i of from names the source lane for result lane i, so {1, 2, 0, 3} turns words w0, w1, w2,
// w3 into w1, w2, w0, w3. Indices aren't checked and must stay below the lane count. A list that
// is too short still compiles, and its missing entries become 0 and read lane 0.
template <class T>
__m128i reorder(__m128i v, std::array<int, 16 / sizeof(T)> from) {
    const Lanes<T> in = lanes<T>(v);
    Lanes<T> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = in[from[i]];
    }
    return pack(out);
}
// Works on a local copy of the lanes. T decides what a right shift in f means: i16 copies the sign
// bit, while u16 brings in zeros.
template <class T, class F>
__m128i eachLane(__m128i v, F f) {
    Lanes<T> in = lanes<T>(v);
    for (auto& x : in) {
        // The cast discards bits that promotion to int kept: for u16, 0xF000 << 3 is 0x78000 and
        // is stored as 0x8000.
        x = static_cast<T>(f(x));
    }
    return pack(in);
}

TEST(MmiLanes, EveryOneOperandFormMatchesItsLaneModel) {
    using i16 = std::int16_t;
    using i32 = std::int32_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    // The absolute value rows test the minimum first because it has no positive counterpart:
    // -32768 must become 32767, and negating INT32_MIN would be undefined. The halfword shift by
    // 31 is modelled as a shift by 15, since 31 & 15 is 15.
    const UnaryForm forms[] = {
        {"PCPYH", ps2_pcpyh, [](__m128i v) { return reorder<u16>(v, {0, 0, 0, 0, 4, 4, 4, 4}); }},
        {"PEXCH", ps2_pexch, [](__m128i v) { return reorder<u16>(v, {0, 2, 1, 3, 4, 6, 5, 7}); }},
        {"PEXEH", ps2_pexeh, [](__m128i v) { return reorder<u16>(v, {2, 1, 0, 3, 6, 5, 4, 7}); }},
        {"PREVH", ps2_prevh, [](__m128i v) { return reorder<u16>(v, {3, 2, 1, 0, 7, 6, 5, 4}); }},
        {"PEXCW", ps2_pexcw, [](__m128i v) { return reorder<u32>(v, {0, 2, 1, 3}); }},
        {"PEXEW", ps2_pexew, [](__m128i v) { return reorder<u32>(v, {2, 1, 0, 3}); }},
        {"PROT3W", ps2_prot3w, [](__m128i v) { return reorder<u32>(v, {1, 2, 0, 3}); }},
        {"PABSH", ps2_pabsh, [](__m128i v) { return eachLane<i16>(v, [](i16 x) { return x == INT16_MIN ? INT16_MAX : (x < 0 ? -x : x); }); }},
        {"PABSW", ps2_pabsw, [](__m128i v) { return eachLane<i32>(v, [](i32 x) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); }); }},
        {"PSLLH 3", ps2_psllh<3>, [](__m128i v) { return eachLane<u16>(v, [](u16 x) { return x << 3; }); }},
        {"PSRLH 15", ps2_psrlh<15>, [](__m128i v) { return eachLane<u16>(v, [](u16 x) { return x >> 15; }); }},
        {"PSRAH 7", ps2_psrah<7>, [](__m128i v) { return eachLane<i16>(v, [](i16 x) { return x >> 7; }); }},
        {"PSRAH 31 uses four bits", ps2_psrah<31>, [](__m128i v) { return eachLane<i16>(v, [](i16 x) { return x >> 15; }); }},
        {"PSLLW 31", ps2_psllw<31>, [](__m128i v) { return eachLane<u32>(v, [](u32 x) { return x << 31; }); }},
        {"PSRLW 9", ps2_psrlw<9>, [](__m128i v) { return eachLane<u32>(v, [](u32 x) { return x >> 9; }); }},
        {"PSRAW 20", ps2_psraw<20>, [](__m128i v) { return eachLane<i32>(v, [](i32 x) { return x >> 20; }); }},
    };
    for (const UnaryForm& form : forms) {
        int mismatches = 0;
        // Same limit of three reports per form as in the two-operand test, with the same effect on
        // later draws.
        for (int round = 0; round < 256 && mismatches < 3; ++round) {
            const __m128i rt = randomOperand();
            const __m128i got = form.helper(rt);
            const __m128i want = form.model(rt);
            if (!same128(got, want)) {
                ++mismatches;
                ADD_FAILURE() << form.name << "(" << hex128(rt) << ") = " << hex128(got) << ", expected " << hex128(want);
            }
        }
    }
}

}  // namespace
