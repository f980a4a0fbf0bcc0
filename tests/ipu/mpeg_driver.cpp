// The IPU-driven intra decoder of the tests (see mpeg_driver.h).
#include "mpeg_driver.h"

#include <algorithm>
#include <array>
#include <utility>

#include <smmintrin.h>

#include "ps2_ipu_intra.h"

namespace ipu_test {
namespace {

// The stream has the RAM from 1 MiB up to the end. The output area below it holds one macroblock
// of 768 bytes and is overwritten by the next.
constexpr std::uint32_t kStreamAddress = 0x10'0000;
constexpr std::uint32_t kOutputAddress = 0x8'0000;

// The default intra matrix of the standard, in raster order.
constexpr std::array<std::uint8_t, 64> kDefaultIntraRaster = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Decodes one stream per instance. run() loads the default matrix, starts the input channel and
// then goes from start code to start code; headers set the members that slice() later turns into
// IPU_CTRL and BDEC commands. Every header bit is read through the IPU itself, so the parser and
// the block decoder share one stream position. The first error is kept in the result and ends the
// loop.
class Decoder {
public:
    // Decodes into `result`, whose earlier pictures' buffers are reused.
    Decoder(IpuMachine& machine, const Bytes& stream, DecodeResult& result)
        : m(machine), m_stream(stream), m_result(result) {
        // The old pictures must be moved out before the reset below, which would otherwise free
        // their buffers.
        m_spare = std::move(m_result.pictures);
        m_result = DecodeResult{};
    }

    void run() {
        // The matrix goes through the same input FIFO as the stream, so it must be loaded before
        // the channel starts. The BCLR that follows puts the bit pointer at 0 for the stream's
        // first byte.
        loadDefaultMatrix();
        m.command(bclr(0));
        m.startInput(kStreamAddress, m_stream.data(), m_stream.size());
        while (m_result.error.empty()) {
            const int code = nextStartCode();
            if (code < 0 || code == 0xB7) {
                break;
            }
            handleStartCode(static_cast<std::uint32_t>(code));
        }
        // Runs after an error too, so a partly decoded picture is also handed over.
        finishPicture();
    }

private:
    // Keeps only the first error, since later ones may just follow from it. Returns false so that
    // a bool caller can report and leave in one statement.
    bool fail(const std::string& why) {
        if (m_result.error.empty()) {
            m_result.error = why + " at stream bit " + std::to_string(consumedBits());
        }
        return false;
    }

    // Expects the command to have finished by the time the register write returns; one still busy
    // counts as an error. Callers that ignore the return value rely on the recorded error to end
    // the loop in run().
    bool issue(std::uint32_t value) {
        m.command(value);
        if (m.busy()) {
            return fail("command " + std::to_string(value >> 28) + " did not finish");
        }
        return true;
    }

    // FDEC with an advance of 0 shows the next 32 bits without consuming them.
    std::uint32_t peek32() {
        issue(fdec(0));
        return m.cmdResult();
    }
    void skip(std::uint32_t bits) {
        while (bits > 0) {
            // One FDEC advances by at most 63 bits, so skipping a 512-bit matrix takes eight steps
            // of 63 and one of 8.
            const std::uint32_t step = std::min(bits, 63u);
            issue(fdec(step));
            bits -= step;
        }
    }
    std::uint32_t read(std::uint32_t bits) {
        // Zero bits is handled apart because shifting a 32-bit value by 32 is undefined. The upper
        // limit is the 32 bits of one peek.
        const std::uint32_t v = bits == 0 ? 0 : peek32() >> (32 - bits);
        skip(bits);
        return v;
    }
    // True once fewer than 32 bits remain, so a start code in the very last four bytes is still
    // found.
    bool atEnd() { return consumedBits() + 32 > m_stream.size() * 8; }

    // Stream bits the IPU has consumed: what channel 4 moved, less what the
    // FIFO still holds, plus the bit pointer into the FIFO.
    std::uint64_t consumedBits() {
        const std::uint64_t qwcLeft = m.memory.readIORegister(ee_io::ipuInputQwc);
        // For a 100-byte stream (7 quadwords) with 3 left to move, 64 bytes were fed; with 32 of
        // them still in the FIFO and the bit pointer at 10, 266 bits are consumed.
        const std::uint64_t fed = ((m_stream.size() + 15) / 16 - qwcLeft) * 16;
        return (fed - m.memory.ipuInputFifoBytes()) * 8 + m.memory.ipuBitPointer();
    }

    int nextStartCode() {
        // Start codes are byte aligned. After 13 bits this skips 3; the outer modulo turns 8 into
        // 0 when already aligned.
        const std::uint32_t misalign = static_cast<std::uint32_t>((8 - consumedBits() % 8) % 8);
        skip(misalign);
        while (!atEnd() && m_result.error.empty()) {
            const std::uint32_t v = peek32();
            // The top 24 bits are the prefix 00 00 01 and the low byte is the code: 0x000001B3
            // returns 0xB3.
            if ((v >> 8) == 1) {
                if ((v & 0xFF) != 0xB7) {
                    skip(32);  // nothing needs to follow the end code
                }
                return static_cast<int>(v & 0xFF);
            }
            skip(8);
        }
        return -1;
    }

    void loadDefaultMatrix() {
        std::array<std::uint8_t, 64> zigzag{};
        for (std::size_t k = 0; k < 64; ++k) {
            // SETIQ takes the matrix in zigzag order, so entry k is fetched from the raster
            // position of the k-th scanned coefficient.
            zigzag[k] = kDefaultIntraRaster[ps2_ipu::zigzagScan[k]];
        }
        m.command(bclr(0));
        // Sent without issue(), because SETIQ stays busy until its 64 bytes arrive in the four
        // stores below and issue() would report that as an error.
        m.command(setiq());
        for (std::size_t q = 0; q < 4; ++q) {
            m.storeQuadword(zigzag.data() + 16 * q);
        }
        if (m.busy()) {
            fail("SETIQ of the default matrix did not finish");
        }
    }

    // SETIQ straight from the stream at the bit pointer.
    void loadMatrixFromStream() {
        m_result.sawCustomMatrix = true;
        m_customMatrix = true;
        // The 64 matrix bytes are consumed from the stream, so header parsing carries on right
        // behind them.
        issue(setiq());
    }

    void handleStartCode(std::uint32_t code) {
        if (code == 0xB3) {
            sequenceHeader();
        } else if (code == 0xB5) {
            extension();
        } else if (code == 0x00) {
            pictureHeader();
        } else if (code >= 0x01 && code <= 0xAF) {
            slice(code);
        }
        // GOP, user data and the rest: the next start code search skips them.
    }

    void sequenceHeader() {
        m_width = read(12);
        m_height = read(12);
        // Aspect ratio, frame rate, bit rate, marker, buffer size and constrained flag, 38 bits in
        // all.
        skip(4 + 4 + 18 + 1 + 10 + 1);
        if (read(1) != 0) {
            loadMatrixFromStream();
        } else if (m_customMatrix) {
            // The default matrix is loaded only once, before the stream, so after a custom one has
            // replaced it the driver stops rather than decode with the wrong matrix.
            fail("a default matrix after a custom one is not handled by this driver");
        }
        if (read(1) != 0) {
            skip(64 * 8);  // non-intra matrix, unused by intra pictures
        }
        // Rounds up so that a partial macroblock counts: a width of 350 gives 22 macroblocks,
        // which cover 352 samples.
        m_mbWidth = (m_width + 15) / 16;
        m_mbHeight = (m_height + 15) / 16;
    }

    void extension() {
        const std::uint32_t id = read(4);
        if (id == 1) {
            m_mpeg2 = true;
        } else if (id == 8) {
            m_mpeg2 = true;
            skip(16);  // f_codes
            m_dcPrecision = read(2);
            m_pictureStructure = read(2);
            skip(1);  // top_field_first
            m_framePredFrameDct = read(1) != 0;
            skip(1);  // concealment_motion_vectors
            m_qScaleType = read(1) != 0;
            m_intraVlc = read(1) != 0;
            m_alternateScan = read(1) != 0;
            // These flags gather over the whole stream, so they tell whether any picture used a
            // feature, while the members hold the current picture's values.
            m_result.sawAlternateScan |= m_alternateScan;
            m_result.sawIntraVlc |= m_intraVlc;
            m_result.sawNonLinear |= m_qScaleType;
            m_result.maxDcPrecision = std::max(m_result.maxDcPrecision, m_dcPrecision);
        } else if (id == 3) {
            if (read(1) != 0) {
                loadMatrixFromStream();
            }
        }
    }

    void pictureHeader() {
        // Nothing in the stream marks the end of a picture, so the next picture header closes the
        // one before.
        finishPicture();
        skip(10);  // temporal_reference
        const std::uint32_t type = read(3);
        if (type != 1) {
            fail("not an I picture");
            return;
        }
        m_picture.width = m_width;
        m_picture.height = m_height;
        if (!m_spare.empty()) {
            m_picture.yuv = std::move(m_spare.back().yuv);
            m_spare.pop_back();
        }
        // Sets every sample to 0 while keeping the capacity of a reused buffer, so macroblocks
        // that are never decoded stay 0. A 352x288 picture takes 152064 bytes.
        m_picture.yuv.assign(std::size_t{m_width} * m_height * 3 / 2, 0);
        m_havePicture = true;
    }

    void finishPicture() {
        if (m_havePicture) {
            m_result.pictures.push_back(std::move(m_picture));
            m_havePicture = false;
        }
    }

    void slice(std::uint32_t row) {
        if (!m_havePicture) {
            fail("slice outside a picture");
            return;
        }
        if (m_mpeg2 && m_pictureStructure != 3) {
            fail("field pictures are not handled by this driver");
            return;
        }
        std::uint32_t quantiser = read(5);
        if (m_mpeg2) {
            // A 0 here already ends the MPEG-2 slice header. After a 1, each further 1 announces
            // eight extra bits, until a 0.
            if (read(1) != 0) {  // intra_slice_flag, intra_slice, reserved
                skip(1 + 7);
                while (read(1) != 0) {
                    skip(8);
                }
            }
        } else {
            while (read(1) != 0) {
                skip(8);
            }
        }
        // IPU_CTRL for this picture: I picture, stream kind and coding flags.
        const std::uint32_t control = (m_mpeg2 ? 0 : 1u << 23) | (1u << 24) | (m_dcPrecision << 16) |
                                      (m_alternateScan ? 1u << 20 : 0) | (m_intraVlc ? 1u << 21 : 0) |
                                      (m_qScaleType ? 1u << 22 : 0);
        // Must be set before the first BDEC of the slice, which decodes by these flags. A plain
        // MPEG-1 stream gives 0x01800000.
        m.control(control);
        // Starts one macroblock before the row, since increments count from 1. Row 3 of a picture
        // 22 macroblocks wide starts at 43, and an increment of 1 gives 44, the row's first.
        // Signed because row 1 starts at -1.
        std::int64_t address = static_cast<std::int64_t>(row - 1) * m_mbWidth - 1;
        bool first = true;
        for (;;) {
            // macroblock_address_increment, with escapes and stuffing.
            std::uint32_t increment = 0;
            for (;;) {
                if (!issue(vdec(0))) {
                    return;
                }
                if ((m.ctrl() & kCtrlError) != 0) {
                    fail("no address increment code");
                    return;
                }
                const std::uint32_t value = m.cmdResult() & 0xFFFF;
                // 35 is the escape, worth 33 with more to follow, and 34 is stuffing, worth
                // nothing. An increment of 40 comes as an escape and then 7.
                if (value == 35) {
                    increment += 33;
                } else if (value != 34) {
                    increment += value;
                    break;
                }
            }
            address += increment;
            if (!issue(vdec(1))) {
                return;
            }
            const std::uint32_t type = m.cmdResult() & 0xFF;
            if ((type & 1) == 0) {
                fail("a macroblock that is not intra");
                return;
            }
            bool fieldDct = false;
            // The DCT type bit is in the stream only under this condition; reading it otherwise
            // would shift every later field by one bit.
            if (m_mpeg2 && !m_framePredFrameDct) {
                fieldDct = read(1) != 0;
                m_result.sawFieldDct |= fieldDct;
            }
            if ((type & 0x10) != 0) {
                // The new quantiser stays in force for the following macroblocks of the slice,
                // until another replaces it.
                quantiser = read(5);
                m_result.sawQuantChange = true;
            }
            // Keeps placeMacroblock inside the picture buffer. Without a sequence header the
            // picture is 0 by 0 and every address fails here, before the division by the
            // macroblock width.
            if (address < 0 || address >= static_cast<std::int64_t>(m_mbWidth * m_mbHeight)) {
                fail("macroblock address out of the picture");
                return;
            }
            // The output channel is started before BDEC so that the decoded samples can drain to
            // RAM and the command can finish within issue().
            m.startOutput(kOutputAddress, 48);
            if (!issue(bdec(quantiser, first, fieldDct))) {
                return;
            }
            // The error bit counts only without the start code bit; with both set, the slice has
            // simply reached its end.
            if ((m.ctrl() & kCtrlError) != 0 && (m.ctrl() & kCtrlStartCode) == 0) {
                fail("BDEC reported an error");
                return;
            }
            first = false;
            ++m_result.macroblocks;
            // Comes before the start code test, because the last macroblock of a slice has samples
            // to store as well.
            placeMacroblock(static_cast<std::uint32_t>(address));
            if ((m.ctrl() & kCtrlStartCode) != 0) {
                return;  // the slice ends at a start code
            }
        }
    }

    // The 384 samples go out as little-endian 16-bit values; only their low
    // bytes are kept. A macroblock wholly inside the picture is copied row by
    // row, eight samples at a time, one at its right or bottom edge sample by
    // sample.
    void placeMacroblock(std::uint32_t address) {
        const std::uint8_t* out = m.memory.getRDRAM() + kOutputAddress;
        const auto sample = [&](std::uint32_t i) { return out[2 * i]; };
        const std::uint32_t mbx = address % m_mbWidth;
        const std::uint32_t mby = address / m_mbWidth;
        std::uint8_t* y = m_picture.yuv.data();
        // The planes lie back to back: for 352x288, Cb starts at byte 101376 and Cr at 126720.
        std::uint8_t* cb = y + m_width * m_height;
        std::uint8_t* cr = cb + (m_width / 2) * (m_height / 2);
        const bool inside = (mbx + 1) * 16 <= m_width && (mby + 1) * 16 <= m_height;
        // The low bytes of eight samples from sample `from`, packed.
        const auto lowBytes = [&](std::uint32_t from) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 2 * from));
            // The mask comes first because the pack saturates: 0x0180 would become 255 instead of
            // its low byte 0x80.
            return _mm_packus_epi16(_mm_and_si128(samples, _mm_set1_epi16(0xFF)), _mm_setzero_si128());
        };
        if (inside) {
            for (std::uint32_t r = 0; r < 16; ++r) {
                std::uint8_t* to = y + (mby * 16 + r) * m_width + mbx * 16;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to), lowBytes(16 * r));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 8), lowBytes(16 * r + 8));
            }
            for (std::uint32_t r = 0; r < 8; ++r) {
                // In the output, samples 0 to 255 are Y, 256 to 319 Cb and 320 to 383 Cr, the
                // chroma blocks in rows of eight.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + (mby * 8 + r) * (m_width / 2) + mbx * 8),
                                 lowBytes(256 + 8 * r));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + (mby * 8 + r) * (m_width / 2) + mbx * 8),
                                 lowBytes(320 + 8 * r));
            }
            return;
        }
        for (std::uint32_t r = 0; r < 16; ++r) {
            for (std::uint32_t c = 0; c < 16; ++c) {
                const std::uint32_t px = mbx * 16 + c;
                const std::uint32_t py = mby * 16 + r;
                // Samples beyond the right or bottom edge are dropped; writing them would run into
                // the next row or plane.
                if (px < m_width && py < m_height) {
                    y[py * m_width + px] = sample(16 * r + c);
                }
            }
        }
        for (std::uint32_t r = 0; r < 8; ++r) {
            for (std::uint32_t c = 0; c < 8; ++c) {
                const std::uint32_t px = mbx * 8 + c;
                const std::uint32_t py = mby * 8 + r;
                if (px < m_width / 2 && py < m_height / 2) {
                    cb[py * (m_width / 2) + px] = sample(256 + 8 * r + c);
                    cr[py * (m_width / 2) + px] = sample(320 + 8 * r + c);
                }
            }
        }
    }

    IpuMachine& m;
    const Bytes& m_stream;
    DecodeResult& m_result;
    std::vector<DecodedPicture> m_spare;  // the result's earlier pictures
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_mbWidth = 0;
    std::uint32_t m_mbHeight = 0;
    bool m_mpeg2 = false;
    bool m_customMatrix = false;
    // These defaults stand for streams without a picture coding extension, such as MPEG-1: frame
    // pictures, no DCT type bit, zigzag scan.
    std::uint32_t m_dcPrecision = 0;
    std::uint32_t m_pictureStructure = 3;
    bool m_framePredFrameDct = true;
    bool m_qScaleType = false;
    bool m_intraVlc = false;
    bool m_alternateScan = false;
    DecodedPicture m_picture;
    bool m_havePicture = false;
};

}  // namespace

void decodeIntraStream(IpuMachine& machine, const Bytes& stream, DecodeResult& result) {
    // BDEC looks past each macroblock for a start code; a stream that stops
    // right after its last macroblock gets a sequence end code, as a player
    // feeding the IPU appends one.
    const Bytes endCode = {0x00, 0x00, 0x01, 0xB7};
    // The size test comes first, since end() - 4 is not valid on a shorter stream.
    if (stream.size() >= 4 && std::equal(endCode.begin(), endCode.end(), stream.end() - 4)) {
        Decoder(machine, stream, result).run();
        return;
    }
    // Works on a copy, leaving the caller's stream as it was. The code is added at the end, so bit
    // positions in error messages still match the original.
    Bytes fed = stream;
    fed.insert(fed.end(), endCode.begin(), endCode.end());
    Decoder(machine, fed, result).run();
}

DecodeResult decodeIntraStream(IpuMachine& machine, const Bytes& stream) {
    DecodeResult result;
    decodeIntraStream(machine, stream, result);
    return result;
}

}  // namespace ipu_test
