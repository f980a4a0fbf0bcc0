// The IPU command engine as a guest drives it: BDEC resumed across every
// split of its input (FIFO stores and channel 4), output held until channel 3
// runs, VDEC and FDEC fields, SETIQ and SETVQ, CSC and its alpha thresholds,
// the input channel's rules, and resets.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ipu_fixture.h"
#include "ps2_ipu_intra.h"

namespace {

using namespace ipu_test;

constexpr std::uint32_t kInputAddress = 0x2'0000;
// The input area before it is 0x20000 bytes (128 KiB), so a longer input must be placed elsewhere
// or it would run into the output.
constexpr std::uint32_t kOutputAddress = 0x4'0000;
constexpr std::uint32_t kMpeg2IntraControl = 1u << 24;  // MPEG-2, I picture, zigzag, linear scale

// The bits of `bytes` from `bit` on, as a 32-bit number.
std::uint32_t bitsAt(const Bytes& bytes, std::uint64_t bit) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 32; ++i) {
        const std::uint64_t at = bit + i;
        // Bits are numbered from the top of each byte: bit 100 is in byte 12, shifted down by 3.
        // Bits past the end read as 0, so a position near the end of the data is allowed.
        const std::uint32_t b = at / 8 < bytes.size() ? (bytes[at / 8] >> (7 - at % 8)) & 1 : 0;
        v = (v << 1) | b;
    }
    return v;
}

// Rounds the length up to a multiple of 16 with zero bytes: 33 bytes become 48, while 32 stay 32
// and an empty stream stays empty.
Bytes padToQuadwords(Bytes bytes) {
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
    return bytes;
}

// The length must be a multiple of 16, since each step hands over a whole quadword and a shorter
// tail would be read past its end.
void storeAll(IpuMachine& m, const Bytes& padded) {
    for (std::size_t q = 0; q < padded.size(); q += 16) {
        m.storeQuadword(padded.data() + q);
    }
}

// ---- a hand-made intra macroblock ---------------------------------------------

struct Coefficient {
    // The number of zero coefficients skipped in scan order before this one.
    std::uint32_t run;
    std::int32_t level;
};

struct Block {
    // Relative to the predictor of the block's component, not the DC value itself, so a block's
    // brightness depends on the blocks before it.
    std::int32_t dcDifference;
    std::vector<Coefficient> ac;
};

// Six blocks using short codes, long codes, escapes and large DC sizes.
const std::array<Block, 6> kBlocks = {{
    {37, {{0, 5}, {2, -1}, {0, 40}, {31, 1}, {3, 200}}},
    {-3, {{1, -18}, {0, 1}, {10, 2}}},
    {0, {}},
    {-255, {{0, -2047}, {60, 1}}},  // the last coefficient lands on scan position 63
    {12, {{5, 3}, {1, -1}}},
    {-1, {{0, 1}, {0, -1}, {0, 1}}},
}};

constexpr std::uint32_t kQuantiserCode = 5;  // linear scale 10

// The size is the number of bits in the magnitude, and it selects the code that goes first. A
// positive difference follows as it is: 37 has size 6 and is sent as 100101. A negative one has
// 2^size - 1 added: -3 has size 2 and is sent as 0 in two bits. A difference of 0 has size 0 and
// no bits after the code.
void putDc(BitWriter& w, std::int32_t diff, bool chroma) {
    std::uint32_t size = 0;
    while ((diff < 0 ? -diff : diff) >= (1 << size)) {
        ++size;
    }
    const ps2_ipu::Vlc& code = (chroma ? ps2_ipu::dcChroma : ps2_ipu::dcLum)[size];
    w.put(code.code, code.length);
    if (size > 0) {
        w.put(static_cast<std::uint32_t>(diff < 0 ? diff + (1 << size) - 1 : diff), size);
    }
}

// Looks for a table code with this run and magnitude, and adds one sign bit, 1 for negative. The
// search leaves out the last two table entries. A pair that is not found is sent as an escape,
// which carries its own sign and gets no sign bit.
void putAc(BitWriter& w, const Coefficient& c) {
    for (std::size_t i = 0; i + 2 < ps2_ipu::ac1.size(); ++i) {
        const ps2_ipu::Vlc& v = ps2_ipu::ac1[i];
        if (v.run == c.run && v.value == static_cast<std::uint32_t>(c.level < 0 ? -c.level : c.level)) {
            w.put(v.code, v.length);
            w.put(c.level < 0 ? 1 : 0, 1);
            return;
        }
    }
    w.put("0000 01");  // escape: 6 bits of run, 12 of level
    w.put(c.run, 6);
    // The level is 12-bit two's complement, so the mask is needed for negative values: -2047
    // becomes 0x801.
    w.put(static_cast<std::uint32_t>(c.level) & 0xFFF, 12);
}

// The 64 weights all differ and run from 8 to 197, which still fits a byte, so a weight used at
// the wrong position changes the result. They are in scan order, the order in which SETIQ receives
// them.
std::array<std::uint8_t, 64> testMatrix() {
    std::array<std::uint8_t, 64> m{};
    for (std::size_t i = 0; i < 64; ++i) {
        m[i] = static_cast<std::uint8_t>(8 + 3 * i);
    }
    return m;
}

// The macroblock stream, a sequence header start code after it, and the
// 768 bytes BDEC should produce (from the primitives, block by block).
struct MacroblockCase {
    Bytes stream;
    Bytes expected;
};

// Writes each block to the bit stream and, alongside, rebuilds the coefficients a decoder should
// get from it. The expected samples thus come from the inverse quantiser and DCT called directly,
// without the command engine. The two halves of the loop must stay in step: a change to what is
// written needs the same change in the rebuilt block.
MacroblockCase makeMacroblock() {
    BitWriter w;
    std::array<std::uint16_t, 384> samples{};
    const auto matrix = testMatrix();
    // 128 is the reset value for 8-bit DC precision, which is what kMpeg2IntraControl leaves
    // selected.
    std::array<std::int32_t, 3> predictor{128, 128, 128};
    for (std::size_t b = 0; b < 6; ++b) {
        const Block& block = kBlocks[b];
        putDc(w, block.dcDifference, b > 3);
        std::int32_t coefficients[64] = {};
        // The four luma blocks share predictor 0, while Cb (block 4) uses 1 and Cr (block 5) uses
        // 2. It is a reference, so the sum carries over to the next block of the same component.
        std::int32_t& p = predictor[b <= 3 ? 0 : b - 3];
        p += block.dcDifference;
        // At this precision the DC multiplier is 8: the first block gives (128 + 37) * 8 = 1320.
        coefficients[0] = p * 8;
        // Position 0 is the DC coefficient, so the AC scan starts at 1. The runs of the first
        // block then lead to positions 1, 4, 5, 37 and 41.
        std::uint32_t pos = 1;
        for (const Coefficient& c : block.ac) {
            putAc(w, c);
            pos += c.run;
            // The scan table turns the position into a place in the 8x8 block, but the matrix is
            // indexed by the scan position itself.
            coefficients[ps2_ipu::zigzagScan[pos]] =
                ps2_ipu::inverseQuantizeIntraAc(c.level, 2 * kQuantiserCode, matrix[pos], false);
            ++pos;
        }
        w.put("10");
        // MPEG-2 mismatch control: the sum of a block's coefficients has to be odd. When it is
        // even, flipping the lowest bit of the last coefficient changes the sum by one. This must
        // follow all the coefficients and come before the DCT. The test for 0 also holds for
        // negative sums, where an odd remainder is -1.
        std::int64_t sum = 0;
        for (const std::int32_t c : coefficients) {
            sum += c;
        }
        if (sum % 2 == 0) {
            coefficients[63] ^= 1;
        }
        // Luma blocks lie in a 16-sample-wide square, so blocks 0 to 3 start at samples 0, 8, 128
        // and 136. The chroma blocks follow at 256 and 320 with rows of 8.
        std::uint16_t* at = b <= 3 ? samples.data() + (b & 1) * 8 + (b / 2) * 128 : samples.data() + 256 + (b - 4) * 64;
        ps2_ipu::inverseDct(coefficients, at, b <= 3 ? 16 : 8);
    }
    w.alignByte();
    w.put(0x0000'01B3, 32);  // its last byte is the last one BDEC needs
    MacroblockCase c;
    c.stream = w.bytes();
    // Each sample is sent as 16 bits, low byte first, so 384 samples make 768 bytes, or 48
    // quadwords.
    for (const std::uint16_t s : samples) {
        c.expected.push_back(static_cast<std::uint8_t>(s));
        c.expected.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return c;
}

// BCLR empties the FIFO and sets the bit pointer to 0, so SETIQ takes exactly the four quadwords
// stored here. The assertion returns only from this helper: after a failure the calling test
// carries on.
void loadMatrix(IpuMachine& m, const std::array<std::uint8_t, 64>& matrix) {
    m.command(bclr(0));
    m.command(setiq());
    for (std::size_t q = 0; q < 64; q += 16) {
        m.storeQuadword(matrix.data() + q);
    }
    ASSERT_FALSE(m.busy());
}

// The stream behind `skew` bytes of 0xFF that the bit pointer skips, so the
// quadword boundaries fall at a different byte of the stream for each skew.
Bytes skewed(const Bytes& stream, std::uint32_t skew) {
    // The padding is added after the skew bytes, so the result is again whole quadwords. Callers
    // must skip the filler with BCLR of 8 * skew bits, for example 24 bits for a skew of 3.
    Bytes b(skew, 0xFF);
    b.insert(b.end(), stream.begin(), stream.end());
    return padToQuadwords(b);
}

// Holds only when the output went to kOutputAddress and the stream ended in the start code from
// makeMacroblock. That code must still be on top: the search stops in front of it and does not
// consume it.
void expectMacroblockDone(IpuMachine& m, const MacroblockCase& mb) {
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.ctrl() & 0x3F00, 0x3F00u);  // coded block pattern
    EXPECT_NE(m.ctrl() & kCtrlStartCode, 0u);
    EXPECT_EQ(m.ctrl() & kCtrlError, 0u);
    EXPECT_EQ(m.top(), 0x0000'01B3u);
    EXPECT_EQ(m.ram(kOutputAddress, 768), mb.expected);
    EXPECT_NE(m.dstat() & kDStatIpuOut, 0u);
}

class IpuBdec : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so a test that changes its copy does
    // not affect the others.
    MacroblockCase mb = makeMacroblock();
};

TEST_F(IpuBdec, WholeStreamThroughChannelFour) {
    IpuMachine m;
    loadMatrix(m, testMatrix());
    m.control(kMpeg2IntraControl);
    // 48 quadwords are the 768 bytes of one macroblock, so the transfer ends exactly with the last
    // sample.
    m.startOutput(kOutputAddress, 48);
    m.command(bdec(kQuantiserCode, true));
    EXPECT_TRUE(m.busy());  // no input yet
    const Bytes input = padToQuadwords(mb.stream);
    m.startInput(kInputAddress, input.data(), input.size());
    expectMacroblockDone(m, mb);
}

// Interrupted at every byte of the stream: one quadword per FIFO store, with
// the stream's start moved through all 16 byte offsets of a quadword.
TEST_F(IpuBdec, SameMacroblockWhateverTheFifoStoresSplit) {
    for (std::uint32_t skew = 0; skew < 16; ++skew) {
        SCOPED_TRACE(skew);
        IpuMachine m;
        loadMatrix(m, testMatrix());
        m.control(kMpeg2IntraControl);
        m.startOutput(kOutputAddress, 48);
        // The BCLR that skips the filler must come before BDEC, because it would drop a command
        // already started.
        m.command(bclr(8 * skew));
        m.command(bdec(kQuantiserCode, true));
        const Bytes input = skewed(mb.stream, skew);
        for (std::size_t q = 0; q < input.size(); q += 16) {
            // The last byte the command needs is in the last quadword, since the padding only
            // fills that quadword up. The engine must therefore still be waiting before each
            // store, including the last.
            ASSERT_TRUE(m.busy()) << "finished before quadword " << q / 16;
            m.storeQuadword(input.data() + q);
        }
        expectMacroblockDone(m, mb);
    }
}

TEST_F(IpuBdec, SameMacroblockWhateverTheDmaTransfersSplit) {
    for (std::uint32_t skew = 0; skew < 16; ++skew) {
        SCOPED_TRACE(skew);
        IpuMachine m;
        loadMatrix(m, testMatrix());
        m.control(kMpeg2IntraControl);
        m.startOutput(kOutputAddress, 48);
        m.command(bclr(8 * skew));
        m.command(bdec(kQuantiserCode, true));
        const Bytes input = skewed(mb.stream, skew);
        // The whole input goes to RAM once, and each transfer below then moves one quadword from
        // its own address.
        std::memcpy(m.memory.getRDRAM() + kInputAddress, input.data(), input.size());
        for (std::size_t q = 0; q < input.size(); q += 16) {
            ASSERT_TRUE(m.busy());
            // Writing a 1 to a D_STAT status bit clears it. Without this the check below could
            // pass on the flag of the transfer before.
            m.memory.writeIORegister(ee_io::dmacStatus, kDStatIpuIn);  // clear the last completion
            m.startInputChannel(kInputAddress + static_cast<std::uint32_t>(q), 1);
            EXPECT_NE(m.dstat() & kDStatIpuIn, 0u);  // each one-quadword transfer finishes
        }
        expectMacroblockDone(m, mb);
    }
}

// After the macroblock, a start-code search over 1 MiB of zero bytes fed
// by one DMA transfer: it finds the code behind them (or flags the error
// when what follows the zeros is not 00 00 01) and stays cheap doing so.
TEST_F(IpuBdec, StartCodeSearchOverAMebibyteOfZeros) {
    struct Case {
        std::uint32_t after;
        bool startCode;
    };
    for (const Case c : {Case{0x0000'01B3, true}, Case{0x0000'02B3, false}}) {
        SCOPED_TRACE(c.after);
        // Takes the macroblock's own start code off, so that the zeros follow the coded blocks
        // directly and the four bytes of this case come last, highest byte first.
        Bytes stream(mb.stream.begin(), mb.stream.end() - 4);
        stream.resize(stream.size() + (1u << 20), 0);
        for (int i = 3; i >= 0; --i) {
            stream.push_back(static_cast<std::uint8_t>(c.after >> (8 * i)));
        }
        const Bytes input = padToQuadwords(stream);
        IpuMachine m;
        loadMatrix(m, testMatrix());
        m.control(kMpeg2IntraControl);
        m.startOutput(kOutputAddress, 48);
        m.command(bdec(kQuantiserCode, true));
        // The transfer, the decoding and the search all run inside startInput, so timing that one
        // call covers them.
        const auto start = std::chrono::steady_clock::now();
        // Placed at 1 MiB because a stream this long starting at kInputAddress would run over the
        // output area.
        m.startInput(0x10'0000, input.data(), input.size());
        // Generous: a byte-at-a-time search took seconds under a sanitizer.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        EXPECT_FALSE(m.busy());
        EXPECT_EQ(m.ram(kOutputAddress, 768), mb.expected);
        EXPECT_EQ((m.ctrl() & kCtrlStartCode) != 0, c.startCode);
        EXPECT_EQ((m.ctrl() & kCtrlError) != 0, !c.startCode);
        // The pointer stops in front of the same four bytes whether they are a start code or an
        // error.
        EXPECT_EQ(m.top(), c.after);
    }
}

TEST_F(IpuBdec, OutputWaitsForChannelThree) {
    IpuMachine m;
    loadMatrix(m, testMatrix());
    m.control(kMpeg2IntraControl);
    m.command(bdec(kQuantiserCode, true));
    const Bytes input = padToQuadwords(mb.stream);
    m.startInput(kInputAddress, input.data(), input.size());
    EXPECT_TRUE(m.busy());
    EXPECT_EQ(m.ctrl() & 0x3F00, 0x3F00u);  // decoded, waiting to send
    // Nothing may reach RAM before channel 3 is started, even though the macroblock is complete.
    EXPECT_EQ(m.ram(kOutputAddress, 768), Bytes(768, 0));
    // 20 quadwords are 320 of the 768 bytes. The channel finishes and raises its flag while the
    // command stays busy with the other 28 quadwords.
    m.startOutput(kOutputAddress, 20);  // part of it
    EXPECT_TRUE(m.busy());
    EXPECT_NE(m.dstat() & kDStatIpuOut, 0u);
    EXPECT_EQ(m.memory.readIORegister(ee_io::ipuOutputMadr), kOutputAddress + 320);
    m.startOutput(kOutputAddress + 320, 40);  // the rest, with room to spare
    expectMacroblockDone(m, mb);
    // The remaining 28 quadwords go out of a transfer of 40, which leaves 12.
    EXPECT_EQ(m.memory.readIORegister(ee_io::ipuOutputQwc), 12u);
    EXPECT_NE(m.memory.readIORegister(ee_io::ipuOutputChcr) & 0x100, 0u);  // still running, nothing more to send
}

TEST_F(IpuBdec, OutputToScratchpad) {
    IpuMachine m;
    loadMatrix(m, testMatrix());
    m.control(kMpeg2IntraControl);
    // Bit 31 of the address selects the scratchpad, and the low part is the offset 0x100 checked
    // below.
    m.startOutput(0x8000'0100, 48);
    m.command(bdec(kQuantiserCode, true));
    const Bytes input = padToQuadwords(mb.stream);
    m.startInput(kInputAddress, input.data(), input.size());
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(Bytes(m.memory.getScratchpad() + 0x100, m.memory.getScratchpad() + 0x100 + 768), mb.expected);
}

// DC-only blocks: the first block of each predictor adds 8 to the reset
// value. Precision 3 is capped at 2 (predictors 512, DC x2), so every sample
// is (512 + 8) * 2 / 8 = 130.
TEST(IpuBdecDc, PrecisionIsCappedAtTwo) {
    struct Case {
        std::uint32_t precision;
        std::uint16_t sample;
    };
    // Worked the same way, precision 0 gives (128 + 8) * 8 / 8 = 136 and precision 1 gives (256 +
    // 8) * 4 / 8 = 132.
    for (const Case c : {Case{0, 136}, Case{1, 132}, Case{2, 130}, Case{3, 130}}) {
        SCOPED_TRACE(c.precision);
        IpuMachine m;
        // The precision field starts at bit 16 of the control register.
        m.control(kMpeg2IntraControl | (c.precision << 16));
        m.startOutput(kOutputAddress, 48);
        BitWriter w;
        // Here 110 is the luma code for size 4, 1000 is the difference +8 and the final 10 ends
        // the block. Chroma has its own size codes, so the same size is 1110 below.
        w.put("110 1000 10");                  // Y0: size 4, +8, end of block
        w.put("100 10 100 10 100 10");         // Y1-Y3: difference 0
        w.put("1110 1000 10 1110 1000 10");    // Cb, Cr: +8 each
        w.alignByte();
        w.put(0x0000'01B3, 32);
        // No matrix is loaded: the blocks have no AC coefficients, so the weights do not enter the
        // result.
        m.command(bdec(1, true));
        storeAll(m, padToQuadwords(w.bytes()));
        ASSERT_FALSE(m.busy());
        const Bytes out = m.ram(kOutputAddress, 768);
        for (std::size_t i = 0; i < 384; ++i) {
            ASSERT_EQ(out[2 * i] | (out[2 * i + 1] << 8), c.sample) << "sample " << i;
        }
    }
}

// Each stream starts with 100, a luma DC of size 0, so the fault is in the first AC code. The
// command must end with the error flag rather than keep waiting for input.
TEST(IpuBdecErrors, InvalidCodeAndRunPastTheBlock) {
    struct Case {
        const char* what;
        const char* bits;
    };
    const Case cases[] = {
        {"no AC code", "100 0000 0000 0000 0000 0000 0000"},              // DC size 0, then 16 zero bits
        {"run past coefficient 63", "100 0000 01 111111 0000 0000 0001"},  // escape with run 63 at position 1
        {"MPEG-2 escape level 0", "100 0000 01 000000 0000 0000 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IpuMachine m;
        m.control(kMpeg2IntraControl);
        m.startOutput(kOutputAddress, 48);
        BitWriter w;
        w.put(c.bits);
        // More bits follow the bad code, so the engine cannot take the end of the data for a code
        // that is still incomplete.
        w.put(0xFFFF'FFFF, 32);
        m.command(bdec(1, true));
        storeAll(m, padToQuadwords(w.bytes()));
        EXPECT_FALSE(m.busy());
        EXPECT_NE(m.ctrl() & kCtrlError, 0u);
        EXPECT_EQ(m.memory.readIORegister(ee_io::ipuOutputQwc), 48u);  // nothing sent
    }
}

// ---- VDEC and FDEC --------------------------------------------------------------------

struct FieldCase {
    const char* what;
    std::uint32_t control;
    std::uint32_t command;
    const char* bits;
    // The whole command result. For address increments and motion codes that are not negative, the
    // low half is the value and the high half a length: increment 7 takes 5 bits and gives
    // 0x5'0007. Negative values fill the word, so -3 is 0xFFFF'FFFD. FDEC rows leave this 0
    // because the test computes their result.
    std::uint32_t result;
    // Where the bit pointer must stand afterwards, counting bits skipped by the command's own
    // advance. Rows with an error expect 0: a code that is not recognised consumes nothing.
    std::uint32_t bitPointer;
    bool error;
};

// The picture type is a field from bit 24 up. Bit 23 selects MPEG-1, so the rows without it are
// read as MPEG-2.
constexpr std::uint32_t kI = 1u << 24;
constexpr std::uint32_t kP = 2u << 24;
constexpr std::uint32_t kB = 3u << 24;
constexpr std::uint32_t kMpeg1 = 1u << 23;

const FieldCase kFieldCases[] = {
    {"I type intra", kI, vdec(1), "1", 0x01, 1, false},
    {"I type intra with quant", kI, vdec(1), "01", 0x11, 2, false},
    {"I type no code", kI, vdec(1), "00", 0, 0, true},
    {"P type coded, next bit 1", kP, vdec(1), "1", 0x8A, 1, false},
    {"P type pattern only", kP, vdec(1), "01", 0x02, 2, false},
    {"P type intra", kP, vdec(1), "0001 1", 0x01, 5, false},
    {"B type forward and backward", kB, vdec(1), "10", 0x2008C, 2, false},
    {"B type intra with quant", kB, vdec(1), "0000 01", 0x60091, 6, false},
    {"picture type without a table", 4u << 24, vdec(1), "1", 0, 0, true},
    {"address increment 1", kI, vdec(0), "1", 0x1'0001, 1, false},
    {"address increment 7", kI, vdec(0), "0001 0", 0x5'0007, 5, false},
    {"address increment 33", kI, vdec(0), "0000 0011 000", 0xB'0021, 11, false},
    {"address escape", kI, vdec(0), "0000 0001 000", 0xB'0023, 11, false},
    {"stuffing in MPEG-1", kI | kMpeg1, vdec(0), "0000 0001 111", 0xB'0022, 11, false},
    {"stuffing is no code in MPEG-2", kI, vdec(0), "0000 0001 111", 0, 0, true},
    {"motion code 0", kI, vdec(2), "1", 0x1'0000, 1, false},
    {"motion code +3", kI, vdec(2), "0001 0", 0x4'0003, 5, false},
    {"motion code -3", kI, vdec(2), "0001 1", 0xFFFF'FFFD, 5, false},
    {"motion code +16", kI, vdec(2), "0000 0011 00 0", 0xA'0010, 11, false},
    {"dmvector 0", kI, vdec(3), "0", 0x1'0000, 1, false},
    {"dmvector +1", kI, vdec(3), "10", 0x2'0001, 2, false},
    {"dmvector -1", kI, vdec(3), "11", 0xFFFF'FFFF, 2, false},
    {"VDEC after a bit advance", kI, vdec(1, 3), "101 01", 0x11, 5, false},
    {"FDEC does not advance", kI, fdec(0), "1011", 0, 0, false},
    {"FDEC after a bit advance", kI, fdec(7), "1011 001", 0, 7, false},
};

// The input is stored before the command is given, so each command can finish at once. The two
// fixed words behind the code make the bits after it known, which lets the test check the top of
// the stream as well as the result.
TEST(IpuFields, VdecAndFdecCases) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.what);
        IpuMachine m;
        m.control(c.control);
        BitWriter w;
        w.put(c.bits);
        w.put(0xA5C3'0F96, 32);
        w.put(0x1234'5678, 32);
        const Bytes stream = padToQuadwords(w.bytes());
        m.command(bclr(0));
        storeAll(m, stream);
        m.command(c.command);
        EXPECT_FALSE(m.busy());
        const std::uint32_t top = bitsAt(stream, c.bitPointer);
        // The top four bits of a command are its code. FDEC, code 4, returns the 32 bits at the
        // pointer, so its result equals the top word.
        const bool fdecCase = (c.command >> 28) == 4;
        EXPECT_EQ(m.cmdResult(), fdecCase ? top : c.result);
        EXPECT_EQ(m.top(), top);
        EXPECT_EQ(m.memory.readIORegister(ee_io::ipuBitPointer) & 0x7F, c.bitPointer);
        EXPECT_EQ((m.ctrl() & kCtrlError) != 0, c.error);
    }
}

// FDEC waits for 32 bits past the bit pointer, with IPU_CMD bit 63 showing
// it busy, and finishes when the next quadword arrives.
TEST(IpuFields, FdecWaitsForItsBits) {
    IpuMachine m;
    Bytes data(32);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0x11 * i + 1);
    }
    // Starting at bit 100 leaves only 28 bits of the first quadword, four fewer than FDEC needs.
    m.command(bclr(100));
    m.storeQuadword(data.data());
    m.command(fdec(0));
    EXPECT_TRUE(m.busy());
    EXPECT_NE(m.memory.read64(ee_io::ipuCommand) >> 63, 0u);
    m.storeQuadword(data.data() + 16);
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.memory.read64(ee_io::ipuCommand) >> 63, 0u);
    EXPECT_EQ(m.cmdResult(), bitsAt(data, 100));
}

// ---- SETIQ, SETVQ, resets ----------------------------------------------------------------

TEST(IpuTables, SetIqWaitsForAllSixtyFourBytes) {
    IpuMachine m;
    Bytes table(80);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The values fall from 200 to 121 without repeating, so a table loaded one byte off does
        // not compare equal.
        table[i] = static_cast<std::uint8_t>(200 - i);
    }
    m.command(bclr(0));
    m.command(setiq(false, 8));  // skips the first byte
    for (std::size_t q = 0; q < 64; q += 16) {
        EXPECT_TRUE(m.busy());
        m.storeQuadword(table.data() + q);
    }
    EXPECT_TRUE(m.busy());  // 64 bytes from bit 8 need a fifth quadword
    m.storeQuadword(table.data() + 64);
    EXPECT_FALSE(m.busy());
    EXPECT_TRUE(std::equal(m.memory.ipuIntraMatrix().begin(), m.memory.ipuIntraMatrix().end(), table.begin() + 1));
    EXPECT_EQ(m.memory.ipuNonIntraMatrix()[0], 0);

    // The fifth quadword left 15 unused bytes in the FIFO and the pointer at bit 8. BCLR removes
    // both before the next table is sent.
    m.command(bclr(0));
    m.command(setiq(true));
    storeAll(m, Bytes(table.begin(), table.begin() + 64));
    EXPECT_FALSE(m.busy());
    EXPECT_TRUE(std::equal(m.memory.ipuNonIntraMatrix().begin(), m.memory.ipuNonIntraMatrix().end(), table.begin()));
    EXPECT_EQ(m.memory.ipuIntraMatrix()[0], table[1]);  // the intra matrix is left alone

    m.command(bclr(0));
    // SETVQ takes 32 bytes, two quadwords, where SETIQ takes four.
    m.command(setvq());
    storeAll(m, Bytes(table.begin(), table.begin() + 32));
    EXPECT_FALSE(m.busy());
    EXPECT_TRUE(std::equal(m.memory.ipuColourTable().begin(), m.memory.ipuColourTable().end(), table.begin()));
}

TEST(IpuResets, ControlResetAndBclrEmptyTheFifoAndDropTheCommand) {
    for (const bool viaControl : {true, false}) {
        SCOPED_TRACE(viaControl ? "IPU_CTRL reset" : "BCLR");
        IpuMachine m;
        // Two quadwords are half of what SETIQ needs, so the command is still waiting when the
        // reset comes.
        const Bytes two(32, 0x5A);
        m.command(bclr(0));
        m.command(setiq());
        storeAll(m, two);
        ASSERT_TRUE(m.busy());
        ASSERT_EQ(m.ctrl() & 0xF, 2u);  // two quadwords in the FIFO
        if (viaControl) {
            m.command(setth(3, 5));
            m.control(1u << 30);
        } else {
            m.command(setiq());
            m.command(bclr(0x45));
        }
        EXPECT_FALSE(m.busy());
        EXPECT_EQ(m.ctrl() & 0xF, 0u);
        // The control reset puts the pointer at 0, while BCLR loads the position it was given.
        EXPECT_EQ(m.memory.readIORegister(ee_io::ipuBitPointer), viaControl ? 0u : 0x45u);
        EXPECT_EQ(m.memory.ipuInputFifoBytes(), 0u);
    }
}

// ---- CSC ------------------------------------------------------------------------------

struct CscCase {
    const char* what;
    std::uint8_t y, cb, cr;
    // TH0 and TH1. A pixel with all three colours below TH0 becomes zero with alpha 0, and one
    // with all three below TH1 gets alpha 0x40. Other pixels get 0x80. The comparison is strict:
    // red 254 is below a TH1 of 255 but not of 254, and that one colour is enough to keep 0x80.
    std::uint32_t th0, th1;
    std::array<std::uint8_t, 4> rgba;
};

const CscCase kCscCases[] = {
    {"black, no thresholds", 16, 128, 128, 0, 0, {0, 0, 0, 0x80}},
    {"black below TH0 becomes zero", 16, 128, 128, 1, 0, {0, 0, 0, 0}},
    {"white below TH1", 235, 128, 128, 0, 0x1FF, {255, 255, 255, 0x40}},
    {"red just below TH1", 81, 90, 240, 0, 255, {254, 0, 0, 0x40}},
    {"red at TH1", 81, 90, 240, 0, 254, {254, 0, 0, 0x80}},
    {"grey at TH0 stays", 126, 128, 128, 128, 0, {128, 128, 128, 0x80}},
    {"grey below TH0", 126, 128, 128, 129, 0, {0, 0, 0, 0}},
    {"below black clamps", 0, 128, 128, 0, 0, {0, 0, 0, 0x80}},
};

// A macroblock of one flat colour in CSC order, 256 Y, 64 Cb and 64 Cr: 384 bytes, or 24 whole
// quadwords that need no padding.
Bytes cscInput(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    Bytes b(256, y);
    b.insert(b.end(), 64, cb);
    b.insert(b.end(), 64, cr);
    return b;
}

TEST(IpuCsc, ColoursAndAlphaThresholds) {
    for (const CscCase& c : kCscCases) {
        SCOPED_TRACE(c.what);
        IpuMachine m;
        // The thresholds are set before the BCLR below and must survive it.
        m.command(setth(c.th0, c.th1));
        m.startOutput(kOutputAddress, 64);
        m.command(bclr(0));
        m.command(csc(1));
        storeAll(m, cscInput(c.y, c.cb, c.cr));
        EXPECT_FALSE(m.busy());
        const Bytes out = m.ram(kOutputAddress, 1024);
        for (std::size_t p = 0; p < 256; ++p) {
            ASSERT_EQ(Bytes(out.begin() + 4 * p, out.begin() + 4 * p + 4), Bytes(c.rgba.begin(), c.rgba.end()))
                << "pixel " << p;
        }
    }
}

// Chroma is shared by 2x2 pixels; two macroblocks in one command, the second
// waiting until channel 3 has room again.
TEST(IpuCsc, ChromaSitingAndTwoMacroblocks) {
    IpuMachine m;
    Bytes first = cscInput(126, 128, 128);
    // Index 8 * 3 + 5 is chroma row 3, column 5, and doubling both gives the first pixel row and
    // column it colours.
    first[256 + 8 * 3 + 5] = 240;  // Cb of pixels rows 6-7, columns 10-11
    const Bytes second = cscInput(235, 128, 128);
    // 64 quadwords are the 1,024 bytes of one converted macroblock, so the second finds no room.
    m.startOutput(kOutputAddress, 64);
    m.command(bclr(0));
    m.command(csc(2));
    storeAll(m, first);
    storeAll(m, second);
    EXPECT_TRUE(m.busy());  // the second waits for output room
    const Bytes out = m.ram(kOutputAddress, 1024);
    for (std::uint32_t r = 0; r < 16; ++r) {
        for (std::uint32_t c = 0; c < 16; ++c) {
            const bool tinted = (r == 6 || r == 7) && (c == 10 || c == 11);
            // Byte 2 of a pixel is blue, which a Cb of 240 pushes past the top of the range, so it
            // clamps to 255. Grey pixels keep 128.
            EXPECT_EQ(out[4 * (16 * r + c) + 2], tinted ? 255 : 128) << r << "," << c;
        }
    }
    // No more input is given after this point, so the second macroblock must already have been
    // taken in completely while it waited.
    m.startOutput(kOutputAddress + 1024, 64);
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.ram(kOutputAddress + 1024, 4), (Bytes{255, 255, 255, 0x80}));
}

// CSC reads bytes from the bit pointer on, whether or not it is byte-aligned.
TEST(IpuCsc, UnalignedBitPointerReadsTheSameBytes) {
    Bytes input = cscInput(81, 90, 240);
    // Only the first pixel is brighter, so reading from a wrong byte moves or loses it.
    input[0] = 235;
    BitWriter w;
    // Four bits in front put each input byte across two stored bytes. The stream grows to 385
    // bytes and is padded to 25 quadwords.
    w.put(0xF, 4);
    for (const std::uint8_t b : input) {
        w.put(b, 8);
    }
    IpuMachine m;
    m.startOutput(kOutputAddress, 64);
    m.command(bclr(0));
    m.command(csc(1));
    m.command(bclr(4));  // BCLR drops the command: start it again behind the pointer
    m.command(csc(1));
    storeAll(m, padToQuadwords(w.bytes()));
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.ram(kOutputAddress, 8), (Bytes{255, 178, 178, 0x80, 254, 0, 0, 0x80}));  // bright, then plain red
}

// ---- the input channel --------------------------------------------------------------------

TEST(IpuInputChannel, RefillRules) {
    struct Case {
        const char* what;
        std::uint32_t madr;
        std::uint32_t qwc;
        std::uint32_t chcr;
        bool suspended;
        std::uint32_t fifoBytes;
        std::uint32_t qwcAfter;
        bool finished;
    };
    const Case cases[] = {
        {"takes eight quadwords", kInputAddress, 20, 0x100, false, 128, 12, false},
        {"finishes a short transfer", kInputAddress, 3, 0x100, false, 48, 0, true},
        {"QWC 0 finishes at once", kInputAddress, 0, 0x100, false, 0, 0, true},
        {"chain mode is not fed", kInputAddress, 3, 0x104, false, 0, 3, false},
        {"unaligned MADR", kInputAddress + 8, 3, 0x100, false, 0, 3, false},
        {"scratchpad MADR", 0x8000'0000, 3, 0x100, false, 0, 3, false},
        {"past main RAM", 0x1FF'FFF0, 3, 0x100, false, 0, 3, false},
        {"DMA suspended", kInputAddress, 3, 0x100, true, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IpuMachine m;
        // The suspend bit must be set before the channel starts, or the refill would already have
        // run.
        if (c.suspended) {
            m.memory.writeIORegister(ee_io::dmacEnableWrite, 1u << 16);
        }
        m.startInputChannel(c.madr, c.qwc, c.chcr);
        EXPECT_EQ(m.memory.ipuInputFifoBytes(), c.fifoBytes);
        EXPECT_EQ(m.memory.readIORegister(ee_io::ipuInputQwc), c.qwcAfter);
        EXPECT_EQ((m.dstat() & kDStatIpuIn) != 0, c.finished);
        // Bit 0x100 of CHCR is the start bit: it clears when the transfer finishes and stays set
        // while data is still owed.
        EXPECT_EQ((m.memory.readIORegister(ee_io::ipuInputChcr) & 0x100) == 0, c.finished);
        if (c.suspended) {
            m.memory.writeIORegister(ee_io::dmacEnableWrite, 0);  // lifting it resumes the refill
            EXPECT_EQ(m.memory.ipuInputFifoBytes(), 48u);
            EXPECT_NE(m.dstat() & kDStatIpuIn, 0u);
        }
    }
}

// The FIFO refills from channel 4 as FDEC consumes it.
TEST(IpuInputChannel, ConsumedQuadwordsMakeRoomForMore) {
    IpuMachine m;
    Bytes data(16 * 20);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    m.command(bclr(0));
    // Eight of the 20 quadwords fill the FIFO at once, which leaves 12 in the channel.
    m.startInput(kInputAddress, data.data(), data.size());
    EXPECT_EQ(m.memory.ipuInputFifoBytes(), 128u);
    for (std::uint32_t step = 0; step < 8; ++step) {
        // FDEC skips 32 bits and then shows the next 32 without consuming them, so 16 commands
        // move the pointer by 512 bits.
        m.command(fdec(32));
        m.command(fdec(32));  // 64 bits per pair
    }
    // 512 bits consumed: four quadwords released and four more fetched.
    EXPECT_EQ(m.memory.readIORegister(ee_io::ipuInputQwc), 8u);
    // The last result starts at bit 512, in the fifth quadword, which shows that the order of the
    // bytes held across the refills.
    EXPECT_EQ(m.cmdResult(), bitsAt(data, 512));
}

}  // namespace
