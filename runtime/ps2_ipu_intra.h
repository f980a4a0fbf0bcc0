// The bit-stream primitives of the IPU's intra block decoder: one intra DC
// difference or one intra AC run/level pair read from a window of stream bits,
// the inverse quantisation of an AC level, the 8x8 inverse DCT, and the
// colour conversion of a decoded macroblock (CSC). They keep no state beyond
// the form of the vector loops in use (the inverse DCT builds one constant
// basis table on first use) and
// know nothing of FIFOs or registers: the engine in ps2_ipu_engine.cpp hands
// them its next stream bits and advances its own bit pointer by the length
// they report.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace ps2_ipu {

// A left-aligned view of the next stream bits: the first bit in bit 31, the
// bits past `available` zero.
struct BitWindow {
    std::uint32_t bits = 0;
    std::uint32_t available = 0;  // 0..32

    constexpr std::uint32_t prefix(std::uint32_t n) const { return n == 0 ? 0 : bits >> (32 - n); }
};

// One variable-length code: the code bits right-aligned, the code length, the
// run, and the level (AC codes) or dct_dc_size (DC codes).
struct Vlc {
    std::uint16_t code;
    std::uint8_t length;
    std::uint8_t run;
    std::uint16_t value;
};

enum class ReadStatus : std::uint8_t {
    Coefficient = 0,
    EndOfBlock = 1,
    NeedMoreInput = 2,
    Invalid = 3,
};

// What one read found; for a DC read, level is the DC difference.
struct CoefficientRead {
    ReadStatus status = ReadStatus::NeedMoreInput;
    std::uint32_t length = 0;  // bits consumed
    std::uint32_t run = 0;
    std::int32_t level = 0;
};

// dct_dc_size_luminance and dct_dc_size_chrominance; value = size 0..11.
extern const std::array<Vlc, 12> dcLum;
extern const std::array<Vlc, 12> dcChroma;
// DCT coefficient tables zero and one (without the first-coefficient form),
// each followed by the escape code and, last, the end-of-block code.
constexpr std::size_t kAcTableSize = 113;
extern const std::array<Vlc, kAcTableSize> ac1;
extern const std::array<Vlc, kAcTableSize> ac2;
// Raster position of each scan index.
extern const std::array<std::uint8_t, 64> zigzagScan;
extern const std::array<std::uint8_t, 64> alternateScan;
// Zigzag scan index of each raster position (the inverse of zigzagScan): the
// quantiser matrices arrive in zigzag order, so a coefficient at raster
// position p takes its weight from entry zigzagIndexOfRaster[p].
extern const std::array<std::uint8_t, 64> zigzagIndexOfRaster;
// The non-linear quantiser_scale by quantiser_scale_code.
extern const std::array<std::uint8_t, 32> nonlinearScale;

CoefficientRead readDcDifference(BitWindow window, bool chroma);
CoefficientRead readIntraAc(BitWindow window, bool mpeg1, bool intraVlcFormat);

// readIntraAc's answers for the short codes, by a window's first
// kShortAcBits bits: for any window with at least that many bits available,
// an entry of non-zero length is exactly what readIntraAc returns (a
// coefficient, or an end of block where run is kShortAcEndOfBlock); length 0
// marks the patterns it reads otherwise (longer codes, escapes, invalid ones).
struct ShortAcRead {
    std::uint8_t length = 0;  // bits consumed, sign included
    std::uint8_t run = 0;
    std::int16_t level = 0;
};
constexpr std::uint32_t kShortAcBits = 11;
constexpr std::uint32_t kShortAcWindow = 1u << kShortAcBits;
constexpr std::uint8_t kShortAcEndOfBlock = 0xFF;
const std::array<ShortAcRead, kShortAcWindow>& shortAcReads(bool mpeg1, bool intraVlcFormat);

inline std::int32_t inverseQuantizeIntraAc(std::int32_t level, std::uint32_t quantiserScale, std::uint8_t weight,
                                           bool mpeg1) {
    const std::int64_t magnitude = level < 0 ? -static_cast<std::int64_t>(level) : level;
    std::int64_t v = (magnitude * quantiserScale * weight) / 16;
    if (mpeg1) {
        v = std::max<std::int64_t>(1, (v - 1) | 1);
    }
    const std::int64_t signedValue = level < 0 ? -v : (level > 0 ? v : 0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(signedValue, -2048, 2047));
}
// 64 coefficients in raster order to 8 rows of 8 samples (0..255); row y
// starts at destination + y * stride.
void inverseDct(const std::int32_t* coefficients, std::uint16_t* destination, std::uint32_t stride);

// The inverse DCT in a chosen form: the plain scalar loops, or the same sums
// in SSE4.1, AVX2 or AVX-512 lanes; all give the same samples. inverseDct
// uses the active form, the widest the host has; useIdctPath lets tests and
// benchmarks pin one (a form the host lacks falls back to the next narrower).
enum class IdctPath : std::uint8_t { Scalar, Sse41, Avx2, Avx512 };
bool hostHasAvx2();
bool hostHasAvx512();
IdctPath activeIdctPath();
void useIdctPath(IdctPath path);
void inverseDctWith(IdctPath path, const std::int32_t* coefficients, std::uint16_t* destination,
                    std::uint32_t stride);

// CSC of one macroblock: 384 bytes in (16x16 Y, 8x8 Cb, 8x8 Cr) to 1,024
// bytes of RGBA32 out; a pixel whose brightest channel is below th0 is all
// zero, otherwise its alpha is 0x40 below th1 and 0x80 from there. The
// scalar, SSE4.1 and AVX2 forms give the same bytes; convertMacroblock uses
// the active one (AVX2 where the host has it, else SSE4.1, unless a test
// pins another; AVX2 falls back to SSE4.1 on a host without it).
enum class CscPath : std::uint8_t { Scalar, Sse41, Avx2 };
CscPath activeCscPath();
void useCscPath(CscPath path);
void convertMacroblockWith(CscPath path, const std::uint8_t* in, std::uint8_t* out, std::uint32_t th0,
                           std::uint32_t th1);
void convertMacroblock(const std::uint8_t* in, std::uint8_t* out, std::uint32_t th0, std::uint32_t th1);

}  // namespace ps2_ipu
