/*
 * Interprets a span of VIF codes in order until the words run out, a program starts or a code
 * cannot be handled. Some codes only store values for later ones: STCYCL and STMOD decide whether
 * UNPACK is accepted, BASE and OFFSET feed TOPS. The result tells how far the span was used, and
 * the caller continues from that word; whatever earlier codes changed stays changed.
 */
#include "vif1.h"

#include <utility>

namespace zarn::vu {

namespace {

constexpr std::uint32_t kNop = 0x00;
constexpr std::uint32_t kStcycl = 0x01;
constexpr std::uint32_t kOffset = 0x02;
constexpr std::uint32_t kBase = 0x03;
constexpr std::uint32_t kItop = 0x04;
constexpr std::uint32_t kStmod = 0x05;
constexpr std::uint32_t kMskpath3 = 0x06;
constexpr std::uint32_t kFlushe = 0x10;
constexpr std::uint32_t kFlush = 0x11;
constexpr std::uint32_t kFlusha = 0x13;
constexpr std::uint32_t kMscal = 0x14;
constexpr std::uint32_t kMscalf = 0x15;
constexpr std::uint32_t kMpg = 0x4A;
constexpr std::uint32_t kDirect = 0x50;
constexpr std::uint32_t kDirectHl = 0x51;
constexpr std::uint32_t kUnpackV4_32 = 0x6C;

constexpr std::uint32_t kTenBits = 0x3FF;
constexpr std::uint32_t kDataQuads = 1024;

}  // namespace

// The executor keeps a reference to m_code, so m_code must stay declared ahead of m_executor.
Vif1::Vif1(GifPath1* path1, MaskCallback mask, FlushCallback flush, DirectCallback direct)
    : m_code(1), m_executor(m_code, path1), m_mask(std::move(mask)), m_flush(std::move(flush)),
      m_direct(std::move(direct)), m_catalog(packets()) {}

VifResult Vif1::consume(std::span<const std::uint32_t> words) {
    const std::size_t size = words.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint32_t code = words[i];
        // Failures report the index of the code itself, so its words stay unconsumed and the same
        // command is retried when the caller passes them again.
        const auto fail = [&](std::uint32_t status) { return VifResult{status, i, code}; };
        if ((code & 0x8000'0000u) != 0) {
            return fail(kVifUnsupported);
        }
        const std::uint32_t command = (code >> 24) & 0x7F;
        const std::uint32_t num = (code >> 16) & 0xFF;
        const std::uint32_t immediate = code & 0xFFFF;
        switch (command) {
        case kNop:
            break;
        case kStcycl:
            m_cycle = static_cast<std::uint16_t>(immediate);
            break;
        // TOPS is reloaded from BASE here; a BASE code sent later reaches TOPS only through the
        // next OFFSET or program start.
        case kOffset:
            m_ofst = static_cast<std::uint16_t>(immediate & kTenBits);
            m_dbf = 0;
            m_tops = m_base;
            break;
        case kBase:
            m_base = static_cast<std::uint16_t>(immediate & kTenBits);
            break;
        case kItop:
            m_itop = static_cast<std::uint16_t>(immediate & kTenBits);
            break;
        case kStmod:
            m_mode = static_cast<std::uint8_t>(immediate & 3);
            break;
        case kMskpath3:
            if (!m_mask) {
                return fail(kVifUnsupported);
            }
            m_mask((immediate & 0x8000) != 0);
            break;
        case kFlushe:
        case kFlush:
        case kFlusha:
            if (program_running()) {
                return fail(kVifStall);
            }
            // The flush callback runs only once the program has halted, and unlike the mask
            // callback it may be missing.
            if (command == kFlusha && m_flush) {
                m_flush();
            }
            break;
        case kMscal:
        case kMscalf: {
            if (command == kMscalf && program_running()) {
                return fail(kVifStall);
            }
            const std::uint32_t address = immediate * 8;
            if (m_code.fetch(address) == nullptr) {
                return fail(kVifRefused);
            }
            // The program gets TOPS from before the buffer swap below. With base 0x10, then offset
            // 0x100, successive starts see 0x10, 0x110, 0x10.
            m_executor.start(address, VifRegisters{m_tops, m_itop});
            m_programStarted = true;
            m_dbf = m_dbf != 0 ? 0 : 1;
            m_tops = static_cast<std::uint16_t>((m_base + (m_dbf != 0 ? m_ofst : 0)) & kTenBits);
            return VifResult{kVifStarted, i + 1, code};
        }
        case kMpg: {
            // num 0 means 256 pairs of two words each, but find_packet gets the raw num. i is
            // below size, so the subtraction cannot wrap.
            const std::size_t count = num == 0 ? 256 : num;
            if (size - i - 1 < 2 * count) {
                return fail(kVifNeedsData);
            }
            const std::span<const std::uint32_t> payload = words.subspan(i + 1, 2 * count);
            const Packet* packet = find_packet(m_catalog, immediate, num, payload);
            if (packet == nullptr) {
                return fail(kVifNoProgram);
            }
            if (!m_code.upload(*packet)) {
                return fail(kVifRefused);
            }
            i += 2 * count;
            break;
        }
        case kDirect:
        case kDirectHl: {
            const std::size_t count = 4 * static_cast<std::size_t>(immediate == 0 ? 65536 : immediate);
            if (size - i - 1 < count) {
                return fail(kVifNeedsData);
            }
            if (!m_direct) {
                return fail(kVifUnsupported);
            }
            // The callback gets a view into words, not a copy; Vif1DmaChain compacts its buffer
            // after consume, so the view must not outlive the call.
            m_direct(words.subspan(i + 1, count), command == kDirectHl);
            i += count;
            break;
        }
        case kUnpackV4_32: {
            const std::uint32_t cl = m_cycle & 0xFF;
            const std::uint32_t wl = m_cycle >> 8;
            // Only plain writes pass: mode 0 and equal, nonzero cycle lengths, as in the initial
            // 0x0101, where no quadword is skipped or filled.
            if (m_mode != 0 || cl == 0 || cl != wl) {
                return fail(kVifUnsupported);
            }
            const std::size_t quads = num == 0 ? 256 : num;
            if (size - i - 1 < 4 * quads) {
                return fail(kVifNeedsData);
            }
            // Bit 15 makes the address relative to TOPS, and the mask drops the flag bits: 0x8004
            // with TOPS 0x3FE gives 0x8402, so quadword 2.
            const std::uint32_t destination = (immediate + ((immediate & 0x8000) != 0 ? m_tops : 0)) & kTenBits;
            const std::uint32_t* data = words.data() + i + 1;
            for (std::size_t k = 0; k < quads; ++k, data += 4) {
                const Quad value{data[0], data[1], data[2], data[3]};
                // A run past the end continues at zero: four quadwords at 1022 land in 1022, 1023,
                // 0 and 1.
                const std::uint32_t index = (destination + static_cast<std::uint32_t>(k)) & (kDataQuads - 1);
                if (!m_executor.write_data_quad(index, value)) {
                    return fail(kVifRefused);
                }
            }
            i += 4 * quads;
            break;
        }
        default:
            return fail(kVifUnsupported);
        }
        ++i;
    }
    return VifResult{kVifDone, size, 0};
}

}  // namespace zarn::vu
