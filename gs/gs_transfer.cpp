// GS image transfers and clears. BITBLTBUF, TRXPOS and TRXREG describe the
// rectangle; a TRXDIR write starts the transfer: host to local takes the IMAGE
// data (and HWREG writes) that follow, local to local and local to host run at
// once. Every format with a layout is stored and read through it
// (gs_local_memory.h), 16-bit and PSMT8H images included, so uploads, read-
// backs, copies, clears, drawing and the display all see the same pixels;
// only formats without a layout fall back to plain rows.
#include <algorithm>
#include <array>
#include <cstring>

#include "gs.h"

namespace {

using GSPixel::Element;

// Plain-row offset for formats without a layout: base in blocks, width in 64 pixels.
std::uint64_t rowLinearOffset(std::uint32_t bp, std::uint32_t bw, std::uint32_t bytesPerPixel, std::uint32_t x,
                              std::uint32_t y) {
    return static_cast<std::uint64_t>(bp) * 256 +
           static_cast<std::uint64_t>(y) * (GSLayout::widthOrOne(bw) * 64ull * bytesPerPixel) +
           static_cast<std::uint64_t>(x) * bytesPerPixel;
}

bool rangeFits(std::uint32_t size, std::uint64_t offset, std::uint64_t bytes) {
    return offset <= size && bytes <= size - offset;
}

}  // namespace

std::uint32_t readTransferPixel(const std::uint8_t* vram, std::uint32_t size, std::uint32_t bp, std::uint32_t bw,
                                std::uint8_t psm, std::uint32_t x, std::uint32_t y) {
    return GSPixel::readPixel(vram, size, bp, bw, psm, x, y);
}

void writeTransferPixel(std::uint8_t* vram, std::uint32_t size, std::uint32_t bp, std::uint32_t bw, std::uint8_t psm,
                        std::uint32_t x, std::uint32_t y, std::uint32_t value) {
    GSPixel::writePixel(vram, size, bp, bw, psm, x, y, value);
}

GSTraversal decodeTransferTraversal(std::uint8_t dir) {
    return GSTraversal{(dir & 2) != 0, (dir & 1) != 0};
}

bool supportsFormatAwareLocalCopy(std::uint8_t psm) { return GSPixel::hasLayout(psm); }

namespace {

// 32-bit pixels copied into a 24-bit format keep their low three bytes; any
// other pair of formats with layouts copies the pixel value, cut to the
// destination's width.
bool copiesPixelWise(std::uint8_t spsm, std::uint8_t dpsm) {
    return supportsFormatAwareLocalCopy(spsm) && supportsFormatAwareLocalCopy(dpsm);
}

}  // namespace

void GS::processImageData(const std::uint8_t* data, std::uint32_t size) {
    if (trxdir != static_cast<std::uint32_t>(GSTransferDir::HostToLocal) || m_vram == nullptr || data == nullptr) {
        return;
    }
    const std::uint32_t dbp = bitbltbuf.dbp;
    const std::uint32_t dbw = bitbltbuf.dbw;
    const std::uint8_t psm = bitbltbuf.dpsm;
    const std::uint32_t rrw = trxreg.rrw;
    const std::uint32_t rrh = trxreg.rrh;
    const Element element = GSPixel::elementOf(psm);
    auto advance = [&](std::uint32_t pixels) {
        transferX += pixels;
        if (transferX >= rrw) {
            transferX = 0;
            ++transferY;
        }
    };

    std::uint32_t pos = 0;
    if (GSPixel::isFourBit(psm)) {
        // Two pixels per byte, low nibble first; every row starts on a new byte.
        while (pos < size && transferY < rrh && rrw != 0) {
            const std::uint8_t byte = data[pos++];
            GSPixel::writePixel(m_vram, m_vramSize, dbp, dbw, psm, trxpos.dsax + transferX, trxpos.dsay + transferY,
                                byte & 0xF);
            const std::uint32_t rowBefore = transferY;
            advance(1);
            if (transferY == rowBefore && transferY < rrh) {
                GSPixel::writePixel(m_vram, m_vramSize, dbp, dbw, psm, trxpos.dsax + transferX, trxpos.dsay + transferY,
                                    byte >> 4);
                advance(1);
            }
        }
        return;
    }

    if (element == Element::None) {
        // No layout: plain rows of 32-bit pixels, one copy per run.
        constexpr std::uint32_t bpp = 4;
        while (transferY < rrh) {
            const std::uint32_t run = std::min(rrw - transferX, (size - pos) / bpp);
            if (run == 0) {
                return;
            }
            const std::uint64_t offset =
                rowLinearOffset(dbp, dbw, bpp, trxpos.dsax + transferX, trxpos.dsay + transferY);
            if (rangeFits(m_vramSize, offset, static_cast<std::uint64_t>(run) * bpp)) {
                std::memcpy(m_vram + offset, data + pos, static_cast<std::size_t>(run) * bpp);
            }
            pos += run * bpp;
            advance(run);
        }
        return;
    }

    // Whole-byte formats, pixel by pixel through the layout. The 24-bit
    // formats take three bytes per pixel and store 0x80 as the fourth. A
    // pixel split between two pieces of data is completed by the next piece:
    // IMAGE data arrives in quadwords, which do not divide into 24-bit pixels.
    const std::uint32_t inBytes = GSPixel::elementBytes(element);
    auto storePixel = [&](const std::uint8_t* bytes, std::uint32_t column) {
        const std::uint32_t x = trxpos.dsax + transferX + column;
        const std::uint32_t y = trxpos.dsay + transferY;
        const std::uint32_t value = GSPixel::loadLE(bytes, inBytes);
        if (element == Element::Word24) {
            GSPixel::writePixel(m_vram, m_vramSize, dbp, dbw, GSPsm::PSMCT32, x, y, value | 0x8000'0000u);
        } else {
            GSPixel::writePixel(m_vram, m_vramSize, dbp, dbw, psm, x, y, value);
        }
    };
    while (transferY < rrh && rrw != 0) {
        if (pendingPixelCount != 0) {
            const std::uint32_t take = std::min(inBytes - pendingPixelCount, size - pos);
            std::memcpy(pendingPixel + pendingPixelCount, data + pos, take);
            pos += take;
            pendingPixelCount += take;
            if (pendingPixelCount < inBytes) {
                return;
            }
            storePixel(pendingPixel, 0);
            pendingPixelCount = 0;
            advance(1);
            continue;
        }
        const std::uint32_t run = std::min(rrw - transferX, (size - pos) / inBytes);
        if (run == 0) {
            pendingPixelCount = size - pos;  // fewer bytes than one pixel
            std::memcpy(pendingPixel, data + pos, pendingPixelCount);
            return;
        }
        for (std::uint32_t i = 0; i < run; ++i) {
            storePixel(data + pos, i);
            pos += inBytes;
        }
        advance(run);
    }
}

namespace {

// The addresses of one row of a buffer. A row at least a page wide takes one
// page's width of addresses from the layout and steps a page for each further
// page width; a narrower row asks the layout for each pixel.
class RowAddresses {
public:
    RowAddresses(std::uint32_t bp, std::uint32_t bw, std::uint8_t psm, std::uint32_t rowWidth)
        : m_bp(bp), m_bw(bw), m_psm(psm), m_pageWidth(GSPixel::pageWidth(psm)),
          m_pageUnits(GSPixel::pageUnits(psm)), m_tabled(rowWidth >= m_pageWidth) {}

    void setRow(std::uint32_t y) {
        m_y = y;
        if (m_tabled) {
            for (std::uint32_t x = 0; x < m_pageWidth; ++x) {
                m_table[x] = GSPixel::pixelAddress(m_bp, m_bw, m_psm, x, y);
            }
        }
    }

    std::uint32_t operator()(std::uint32_t x) const {
        if (!m_tabled) {
            return GSPixel::pixelAddress(m_bp, m_bw, m_psm, x, m_y);
        }
        return m_table[x % m_pageWidth] + (x / m_pageWidth) * m_pageUnits;
    }

private:
    std::uint32_t m_bp, m_bw;
    std::uint8_t m_psm;
    std::uint32_t m_pageWidth, m_pageUnits;
    bool m_tabled;
    std::uint32_t m_y = 0;
    std::array<std::uint32_t, 128> m_table{};
};

// Pixel by pixel in the traversal's order, so an overlapping copy reads what
// its own earlier pixels wrote, as the GS does.
void copyPixelWise(std::uint8_t* vram, std::uint32_t vramSize, const GSBitbltbuf& b, const GSTrxpos& trxpos,
                   const GSTrxreg& trxreg, const GSTraversal& order) {
    const std::uint32_t rrw = trxreg.rrw;
    const std::uint32_t rrh = trxreg.rrh;
    const GSPixel::Element se = GSPixel::elementOf(b.spsm);
    const GSPixel::Element de = GSPixel::elementOf(b.dpsm);
    RowAddresses from(b.sbp, b.sbw, b.spsm, rrw);
    RowAddresses to(b.dbp, b.dbw, b.dpsm, rrw);
    for (std::uint32_t i = 0; i < rrh; ++i) {
        from.setRow(transferCoord(trxpos.ssay, rrh, i, order.reverseY));
        to.setRow(transferCoord(trxpos.dsay, rrh, i, order.reverseY));
        for (std::uint32_t j = 0; j < rrw; ++j) {
            const std::uint32_t sx = transferCoord(trxpos.ssax, rrw, j, order.reverseX);
            const std::uint32_t dx = transferCoord(trxpos.dsax, rrw, j, order.reverseX);
            // The value is cut to the destination's width as it is stored.
            GSPixel::writeAt(vram, vramSize, de, to(dx), GSPixel::readAt(vram, vramSize, se, from(sx)));
        }
    }
}

}  // namespace

void GS::performLocalToLocalTransfer() {
    const std::uint32_t rrw = trxreg.rrw;
    const std::uint32_t rrh = trxreg.rrh;
    if (m_vram == nullptr || rrw == 0 || rrh == 0) {
        return;
    }
    const GSBitbltbuf& b = bitbltbuf;
    const GSTraversal order = decodeTransferTraversal(trxpos.dir);
    // Formats with a layout are copied pixel by pixel through their layouts,
    // also between two different formats; only formats without one are
    // copied as plain rows of bytes.
    const bool formatAware = copiesPixelWise(b.spsm, b.dpsm);
    auto bytesFor = [](std::uint8_t psm) {
        const std::uint32_t bytes = GSInternal::bitsPerPixel(psm) / 8;
        return bytes == 0 ? 4u : bytes;
    };
    const std::uint32_t sb = bytesFor(b.spsm);
    const std::uint32_t db = bytesFor(b.dpsm);
    if (formatAware) {
        copyPixelWise(m_vram, m_vramSize, b, trxpos, trxreg, order);
    } else {
        for (std::uint32_t i = 0; i < rrh; ++i) {
            const std::uint32_t sy = transferCoord(trxpos.ssay, rrh, i, order.reverseY);
            const std::uint32_t dy = transferCoord(trxpos.dsay, rrh, i, order.reverseY);
            for (std::uint32_t j = 0; j < rrw; ++j) {
                const std::uint32_t sx = transferCoord(trxpos.ssax, rrw, j, order.reverseX);
                const std::uint32_t dx = transferCoord(trxpos.dsax, rrw, j, order.reverseX);
                const std::uint64_t from = rowLinearOffset(b.sbp, b.sbw, sb, sx, sy);
                const std::uint64_t to = rowLinearOffset(b.dbp, b.dbw, db, dx, dy);
                const std::uint32_t n = std::min(sb, db);
                if (rangeFits(m_vramSize, from, n) && rangeFits(m_vramSize, to, n)) {
                    std::memmove(m_vram + to, m_vram + from, n);
                }
            }
        }
    }
    // A full-screen copy out of page 0 is the guest presenting a frame.
    if (b.sbp == 0 && (b.dbp == 0 || b.dbp == 32) && rrw >= 640 && rrh >= 512) {
        lastDisplayBaseBytes = b.dbp == 32 ? 8192 : 0;
        snapshotVRAM();
    }
}

void GS::performLocalToHostToBuffer() {
    localToHostBuffer.clear();
    localToHostReadOffset = 0;
    // The registers as they stand now describe the whole transfer, however
    // they change while it is read.
    localToHostCursor = LocalToHostCursor{bitbltbuf, trxpos, trxreg, 0, m_vram != nullptr};
}

void GS::appendLocalToHostRow(std::uint32_t row) {
    const LocalToHostCursor& c = localToHostCursor;
    const std::uint32_t sbp = c.bitbltbuf.sbp;
    const std::uint32_t sbw = c.bitbltbuf.sbw;
    const std::uint8_t psm = c.bitbltbuf.spsm;
    const std::uint32_t rrw = c.trxreg.rrw;
    const Element element = GSPixel::elementOf(psm);
    const std::uint32_t y = c.trxpos.ssay + row;
    if (element == Element::None) {
        constexpr std::uint32_t bpp = 4;
        const std::uint64_t offset = rowLinearOffset(sbp, sbw, bpp, c.trxpos.ssax, y);
        const std::uint64_t bytes = static_cast<std::uint64_t>(rrw) * bpp;
        if (rangeFits(m_vramSize, offset, bytes)) {
            localToHostBuffer.insert(localToHostBuffer.end(), m_vram + offset, m_vram + offset + bytes);
        }
        return;
    }
    for (std::uint32_t col = 0; col < rrw; ++col) {
        const std::uint32_t x = c.trxpos.ssax + col;
        if (GSPixel::isFourBit(psm)) {
            const auto nibble = static_cast<std::uint8_t>(GSPixel::readPixel(m_vram, m_vramSize, sbp, sbw, psm, x, y));
            if (col % 2 == 0) {
                localToHostBuffer.push_back(nibble);
            } else {
                localToHostBuffer.back() = static_cast<std::uint8_t>(localToHostBuffer.back() | (nibble << 4));
            }
            continue;
        }
        const std::uint32_t address = GSPixel::byteAddress(sbp, sbw, psm, x, y);
        const std::uint32_t bytes = GSPixel::elementBytes(element);
        if (element == Element::Byte8 || element == Element::TopByte8) {
            localToHostBuffer.push_back(address < m_vramSize ? m_vram[address] : 0);
            continue;
        }
        // 24-bit pixels need their whole word inside memory.
        const std::uint32_t span = element == Element::Word24 ? 4 : bytes;
        if (GSPixel::fits(m_vramSize, address, span)) {
            localToHostBuffer.insert(localToHostBuffer.end(), m_vram + address, m_vram + address + bytes);
        }
    }
}

std::uint32_t GS::consumeLocalToHostBytes(std::uint8_t* dst, std::uint32_t maxBytes) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (dst == nullptr || maxBytes == 0) {
        return 0;
    }
    // Rows are made only as far as this read needs them.
    LocalToHostCursor& c = localToHostCursor;
    while (localToHostBuffer.size() - localToHostReadOffset < maxBytes && c.active && m_vram != nullptr &&
           c.nextRow < c.trxreg.rrh) {
        if (localToHostReadOffset == localToHostBuffer.size()) {
            localToHostBuffer.clear();
            localToHostReadOffset = 0;
        }
        appendLocalToHostRow(c.nextRow++);
    }
    if (localToHostReadOffset >= localToHostBuffer.size()) {
        return 0;
    }
    const std::uint64_t left = localToHostBuffer.size() - localToHostReadOffset;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, maxBytes));
    std::memcpy(dst, localToHostBuffer.data() + localToHostReadOffset, n);
    localToHostReadOffset += n;
    return n;
}

bool clearFramebufferRect(std::uint8_t* vram, std::uint32_t size, const GSContext& context, std::uint32_t rgba) {
    const GSFrameReg& frame = context.frame;
    if (vram == nullptr || size == 0 || frame.fbw == 0 || GSInternal::fbStride(frame.fbw, frame.psm) == 0) {
        return false;
    }
    const bool is32 = frame.psm == GSPsm::PSMCT32 || frame.psm == GSPsm::PSMCT24;
    const bool is16 = frame.psm == GSPsm::PSMCT16 || frame.psm == GSPsm::PSMCT16S;
    if (!is32 && !is16) {
        return false;
    }
    const std::uint32_t x0 = context.scissor.scax0;
    const std::uint32_t x1 = std::max<std::uint32_t>(x0, context.scissor.scax1);
    const std::uint32_t y0 = context.scissor.scay0;
    const std::uint32_t y1 = std::max<std::uint32_t>(y0, context.scissor.scay1);
    const auto r = static_cast<std::uint8_t>(rgba);
    const auto g = static_cast<std::uint8_t>(rgba >> 8);
    const auto b = static_cast<std::uint8_t>(rgba >> 16);
    auto a = static_cast<std::uint8_t>(rgba >> 24);
    if ((context.fba & 1) != 0 && frame.psm != GSPsm::PSMCT24) {
        a |= 0x80;
    }
    const std::uint32_t bp = GSInternal::framePageBaseToBlock(frame.fbp);
    const std::uint32_t word = r | g << 8 | b << 16 | static_cast<std::uint32_t>(a) << 24;
    const std::uint32_t half = encodeFramePixelPSMCT16(r, g, b, a);
    const std::uint32_t mask = is32 ? frame.fbmsk : (frame.fbmsk & 0xFFFF);
    const std::uint32_t bytes = is32 ? 4 : 2;
    for (std::uint32_t y = y0; y <= y1; ++y) {
        for (std::uint32_t x = x0; x <= x1; ++x) {
            const std::uint32_t address = is32 ? GSPSMCT32::addrPSMCT32(bp, frame.fbw, x, y)
                                               : addrPSMCT16Family(bp, frame.fbw, frame.psm, x, y);
            if (!GSPixel::fits(size, address, bytes)) {
                return true;
            }
            std::uint32_t value = is32 ? word : half;
            if (mask != 0) {
                value = (value & ~mask) | (GSPixel::loadLE(vram + address, bytes) & mask);
            }
            GSPixel::storeLE(vram + address, bytes, value);
        }
    }
    return true;
}

bool GS::clearFramebufferContext(std::uint32_t context, std::uint32_t rgba) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return clearFramebufferRect(m_vram, m_vramSize, contexts[context == 0 ? 0 : 1], rgba);
}

bool GS::clearActiveFramebuffer(std::uint32_t rgba) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return clearFramebufferRect(m_vram, m_vramSize, activeContext(), rgba);
}

void GS::snapshotVRAM() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (m_vram == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> snapshotGuard(snapshotMutex);
    vramSnapshot.assign(m_vram, m_vram + m_vramSize);
}
