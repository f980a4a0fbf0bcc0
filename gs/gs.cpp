// GS registers, GIF packets and the vertex queue. A GIF packet is a run of
// 16-byte GIF tags, each followed by its data in one of three forms: PACKED
// (one quadword per register descriptor), REGLIST (one 64-bit word per
// descriptor, padded to a quadword) or IMAGE (host-to-local transfer data).
// Register writes that complete a primitive hand it to the rasterizer.
#include "gs.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capped_log.h"

namespace {

// The 64-bit case is split off because shifting a 64-bit one by 64 is undefined. lo must stay
// below 64 for the same reason. Example: bits(0x1234, 4, 8) shifts to 0x123, then masks with 0xFF,
// giving 0x23.
constexpr std::uint64_t bits(std::uint64_t value, unsigned lo, unsigned count) {
    return (value >> lo) & ((count >= 64) ? ~0ull : ((1ull << count) - 1));
}

// The cast drops bits 32-63, then the remaining pattern is reinterpreted, not converted:
// 0x3F800000 becomes 1.0f.
constexpr float floatBits(std::uint64_t value) { return std::bit_cast<float>(static_cast<std::uint32_t>(value)); }

// Q of 0.0 (either sign) would divide by zero downstream; it reads as 1.0.
constexpr float guardQ(float q) { return q == 0.0f ? 1.0f : q; }

// A GIF tag, read as two little-endian 64-bit words.
//   lo: NLOOP 0-14, EOP 15, PRE 46, PRIM 47-57, FLG 58-59, NREG 60-63
//   hi: register descriptors, four bits each, descriptor k in bits 4k..4k+3
struct GifTagView {
    std::uint64_t lo;
    std::uint64_t hi;
    std::uint32_t nloop() const { return static_cast<std::uint32_t>(bits(lo, 0, 15)); }
    bool eop() const { return bits(lo, 15, 1) != 0; }
    bool pre() const { return bits(lo, 46, 1) != 0; }
    std::uint64_t primField() const { return bits(lo, 47, 11); }
    std::uint32_t flg() const { return static_cast<std::uint32_t>(bits(lo, 58, 2)); }
    // A four-bit field cannot hold 16, so a stored 0 stands for 16 descriptors, exactly as many as
    // fit in hi.
    std::uint32_t nreg() const {
        const auto n = static_cast<std::uint32_t>(bits(lo, 60, 4));
        return n == 0 ? 16 : n;
    }
    // k must be below 16: descriptor 15 starts at bit 60, and a larger k would shift past the
    // word. Loops bounded by nreg() keep to this.
    std::uint8_t descriptor(std::uint32_t k) const { return static_cast<std::uint8_t>(bits(hi, 4 * k, 4)); }
};

enum GifFormat : std::uint32_t { kPacked = 0, kReglist = 1, kImage = 2, kDisabled = 3 };

// memcpy permits a p that is not 8-byte aligned. The caller must have checked that 8 bytes remain,
// and the bytes are taken in host order, so the tag layout relies on a little-endian host.
std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The general register numbers this model acts on. Numbers 0x59-0x5C and 0x5F
// are private: they set display registers of the m_privRegs block.
enum GsReg : std::uint8_t {
    kPRIM = 0x00, kRGBAQ = 0x01, kST = 0x02, kUV = 0x03, kXYZF2 = 0x04, kXYZ2 = 0x05,
    kTEX0_1 = 0x06, kTEX0_2 = 0x07, kCLAMP_1 = 0x08, kCLAMP_2 = 0x09, kFOG = 0x0A,
    kXYZF3 = 0x0C, kXYZ3 = 0x0D, kTEX1_1 = 0x14, kTEX1_2 = 0x15, kTEX2_1 = 0x16, kTEX2_2 = 0x17,
    kXYOFFSET_1 = 0x18, kXYOFFSET_2 = 0x19, kPRMODECONT = 0x1A, kPRMODE = 0x1B, kTEXCLUT = 0x1C,
    kTEXA = 0x3B, kSCISSOR_1 = 0x40, kSCISSOR_2 = 0x41, kALPHA_1 = 0x42, kALPHA_2 = 0x43,
    kTEST_1 = 0x47, kTEST_2 = 0x48, kPABE = 0x49, kFBA_1 = 0x4A, kFBA_2 = 0x4B,
    kFRAME_1 = 0x4C, kFRAME_2 = 0x4D, kZBUF_1 = 0x4E, kZBUF_2 = 0x4F,
    kBITBLTBUF = 0x50, kTRXPOS = 0x51, kTRXREG = 0x52, kTRXDIR = 0x53, kHWREG = 0x54,
    kPrivDISPFB1 = 0x59, kPrivDISPLAY1 = 0x5A, kPrivDISPFB2 = 0x5B, kPrivDISPLAY2 = 0x5C, kPrivBGCOLOR = 0x5F,
    kSIGNAL = 0x60, kFINISH = 0x61, kLABEL = 0x62,
};

// PACKED register descriptors that are not plain register numbers.
enum PackedDesc : std::uint8_t {
    kPackedPRIM = 0x0, kPackedRGBAQ = 0x1, kPackedST = 0x2, kPackedUV = 0x3, kPackedXYZF2 = 0x4,
    kPackedXYZ2 = 0x5, kPackedFOG = 0xA, kPackedXYZF3 = 0xC, kPackedXYZ3 = 0xD, kPackedAD = 0xE, kPackedNOP = 0xF,
};

// Fields are stored raw, without scaling. th occupies bits 30-33 and so crosses the 32-bit
// boundary, which is why the value must be decoded as one 64-bit word. TEX2 writes use this
// decoder too and keep just part of the result.
GSTex0Reg decodeTex0(std::uint64_t v) {
    GSTex0Reg t;
    t.tbp0 = static_cast<std::uint32_t>(bits(v, 0, 14));
    t.tbw = static_cast<std::uint8_t>(bits(v, 14, 6));
    t.psm = static_cast<std::uint8_t>(bits(v, 20, 6));
    t.tw = static_cast<std::uint8_t>(bits(v, 26, 4));
    t.th = static_cast<std::uint8_t>(bits(v, 30, 4));
    t.tcc = static_cast<std::uint8_t>(bits(v, 34, 1));
    t.tfx = static_cast<std::uint8_t>(bits(v, 35, 2));
    t.cbp = static_cast<std::uint32_t>(bits(v, 37, 14));
    t.cpsm = static_cast<std::uint8_t>(bits(v, 51, 4));
    t.csm = static_cast<std::uint8_t>(bits(v, 55, 1));
    t.csa = static_cast<std::uint8_t>(bits(v, 56, 5));
    t.cld = static_cast<std::uint8_t>(bits(v, 61, 3));
    return t;
}

GSFrameReg decodeFrame(std::uint64_t v) {
    GSFrameReg f;
    f.fbp = static_cast<std::uint32_t>(bits(v, 0, 9));
    f.fbw = static_cast<std::uint32_t>(bits(v, 16, 6));
    f.psm = static_cast<std::uint8_t>(bits(v, 24, 6));
    f.fbmsk = static_cast<std::uint32_t>(bits(v, 32, 32));
    return f;
}

// Bits 0-2, the primitive type, are deliberately left to the caller: a PRIM write sets the type
// itself, while a PRMODE write must change the attributes without touching it.
void applyPrimAttributes(GSPrimReg& p, std::uint64_t v) {
    p.iip = bits(v, 3, 1);
    p.tme = bits(v, 4, 1);
    p.fge = bits(v, 5, 1);
    p.abe = bits(v, 6, 1);
    p.aa1 = bits(v, 7, 1);
    p.fst = bits(v, 8, 1);
    p.ctxt = bits(v, 9, 1);
    p.fix = bits(v, 10, 1);
}

// Vertices a primitive type needs; 0 for type 7, which draws nothing.
constexpr int verticesNeeded(std::uint8_t type) {
    constexpr int kNeeded[8] = {1, 2, 2, 3, 3, 3, 2, 0};
    return kNeeded[type & 7];
}

// The first 20 register writes are traced when ZARN_TRACE_GS_BOOT is set.
void traceBootWrite(std::uint8_t reg, std::uint64_t value) {
    // The environment is read once, on the first call; changing the variable later has no effect.
    // Both statics are shared by every GS object in the process.
    static const bool enabled = std::getenv("ZARN_TRACE_GS_BOOT") != nullptr;
    static vantorra::CappedLine cap(20);
    if (!enabled) {
        return;
    }
    if (cap.admit()) {
        vantorra::writeLine(stderr, "[gs:boot] reg=" + vantorra::hex(reg) + " value=" + vantorra::hex(value));
    }
}

}  // namespace

GS::GS() { reset(); }

// Keeps the two pointers without copying what they point to, so both blocks must outlive their use
// here. Null memory forces the size to 0, and null registers make the private register writes do
// nothing. reset() takes the lock again, which works because the mutex is recursive.
void GS::init(std::uint8_t* memory, std::uint32_t size, GSRegisters* registers) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    m_vram = memory;
    m_vramSize = memory != nullptr ? size : 0;
    m_privRegs = registers;
    ++m_initCount;
    reset();
}

// Restores drawing and transfer state but leaves the memory pointer, its size, the private
// register pointer and the init count alone, so a reset object stays attached to its memory.
void GS::reset() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (GSContext& c : contexts) {
        c = GSContext{};
        // The frame width counts units of 64 pixels, so 10 means 640, matching the inclusive
        // scissor of columns 0-639 and rows 0-447 set next.
        c.frame.fbw = 10;
        c.scissor = GSScissor{0, 639, 0, 447};
        c.xyoffset = GSXyOffset{0, 0};
    }
    prim = GSPrimReg{};
    // Q is a divisor downstream, so it starts at 1.0 and not at zero.
    rgbaq = GSRgbaq{0x80, 0x80, 0x80, 0x80, 1.0f};
    st = GSSt{};
    uv = GSUv{};
    fog = 0;
    // While this is true, PRMODE writes are ignored and the attributes come from PRIM.
    prmodecontAc = true;
    pabe = false;
    texa = GSTexaReg{};
    texclut = GSTexclut{};
    bitbltbuf = GSBitbltbuf{};
    trxpos = GSTrxpos{};
    trxreg = GSTrxreg{};
    trxdir = static_cast<std::uint32_t>(GSTransferDir::None);
    restartHostToLocalCursor();
    for (GSVertex& v : vertexQueue) {
        v = GSVertex{};
    }
    vertexCount = 0;
    localToHostBuffer.clear();
    localToHostReadOffset = 0;
    localToHostCursor = LocalToHostCursor{};
    preferredSource = GSPreferredSource{};
    clearLatch();
}

// Position and pending count have to be cleared together; otherwise a leftover from an unfinished
// upload would carry into the next one. The transfer registers themselves are not changed.
void GS::restartHostToLocalCursor() {
    transferX = transferY = 0;
    pendingPixelCount = 0;
}

// Holds the lock for the whole packet, so register writes from another thread cannot fall between
// its tags. Packets shorter than one tag are dropped, as is everything while there is no memory
// attached.
void GS::processGIFPacket(const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (data == nullptr || size < 16 || m_vram == nullptr) {
        return;
    }
    // Just the first tag is examined. A packet opening with PACKED data rewinds the upload cursor,
    // while one opening with an IMAGE tag carries on where the previous packet stopped, so a long
    // upload can span several calls.
    if (GifTagView{load64(data), load64(data + 8)}.flg() == kPacked) {
        restartHostToLocalCursor();
    }
    std::uint32_t pos = 0;
    // pos stays at or below size throughout, so the unsigned subtraction cannot wrap. Fewer than
    // 16 trailing bytes cannot hold a tag and are ignored.
    while (size - pos >= 16) {
        const GifTagView tag{load64(data + pos), load64(data + pos + 8)};
        pos += 16;
        // Q does not carry over from one tag to the next: vertices use 1.0 until an ST or RGBAQ
        // write within the same tag's data replaces it.
        rgbaq.q = 1.0f;
        if (tag.pre()) {
            // Going through writeRegister also empties the vertex queue, so the tag's first vertex
            // starts a new primitive.
            writeRegister(kPRIM, tag.primField());
        }
        const std::uint32_t nloop = tag.nloop();
        const std::uint32_t nreg = tag.nreg();
        switch (tag.flg()) {
            case kPacked:
                // Descriptors repeat in order on each loop: NLOOP 2 with NREG 3 reads descriptors
                // 0,1,2,0,1,2 from six quadwords, 96 bytes.
                for (std::uint32_t loop = 0; loop < nloop; ++loop) {
                    for (std::uint32_t k = 0; k < nreg; ++k) {
                        if (size - pos < 16) {
                            // Truncated data ends the packet here. Registers already written keep
                            // their values and queued vertices remain.
                            return;
                        }
                        writeRegisterPacked(tag.descriptor(k), load64(data + pos), load64(data + pos + 8));
                        pos += 16;
                    }
                }
                break;
            case kReglist:
                for (std::uint32_t loop = 0; loop < nloop; ++loop) {
                    for (std::uint32_t k = 0; k < nreg; ++k) {
                        if (size - pos < 8) {
                            return;
                        }
                        // The descriptor is used directly as a register number, so 0xE and 0xF
                        // have no special meaning in this form and writeRegister ignores them.
                        writeRegister(tag.descriptor(k), load64(data + pos));
                        pos += 8;
                    }
                }
                // An odd number of words leaves half a quadword of padding. NLOOP 3 with NREG 3
                // gives 9 words, 72 bytes, and the skip brings it to 80. If the padding is cut
                // off, pos is set to size, which ends the outer loop.
                if ((static_cast<std::uint64_t>(nloop) * nreg) % 2 != 0) {
                    pos = (size - pos < 8) ? size : pos + 8;
                }
                break;
            case kImage: {
                // NREG plays no part here; NLOOP alone counts quadwords. The length is clamped to
                // what the packet holds, so a short packet passes on the bytes it has.
                const std::uint64_t wanted = static_cast<std::uint64_t>(nloop) * 16;
                const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, size - pos));
                processImageData(data + pos, length);
                pos += length;
                break;
            }
            default:
                break;
        }
    }
}

// Takes no lock of its own and relies on the one processGIFPacket holds. Most fields sit at the
// bottom of a 32-bit lane of the quadword, unlike the tightly packed register forms.
void GS::writeRegisterPacked(std::uint8_t descriptor, std::uint64_t lo, std::uint64_t hi) {
    switch (descriptor) {
        case kPackedPRIM: writeRegister(kPRIM, lo & 0x7FF); break;
        // This form has no Q, so the value from the last ST, or the 1.0 set at the tag, stays in
        // force.
        case kPackedRGBAQ:
            rgbaq.r = static_cast<std::uint8_t>(bits(lo, 0, 8));
            rgbaq.g = static_cast<std::uint8_t>(bits(lo, 32, 8));
            rgbaq.b = static_cast<std::uint8_t>(bits(hi, 0, 8));
            rgbaq.a = static_cast<std::uint8_t>(bits(hi, 32, 8));
            break;
        case kPackedST:
            st.s = floatBits(bits(lo, 0, 32));
            st.t = floatBits(bits(lo, 32, 32));
            // The third lane carries Q, so ST must come before the vertex descriptor that is meant
            // to use it.
            rgbaq.q = guardQ(floatBits(bits(hi, 0, 32)));
            break;
        case kPackedUV:
            uv.u = static_cast<std::uint16_t>(bits(lo, 0, 16));
            uv.v = static_cast<std::uint16_t>(bits(lo, 32, 16));
            break;
        case kPackedXYZF2:
        case kPackedXYZF3:
            storeVertex(static_cast<std::uint32_t>(bits(lo, 0, 16)), static_cast<std::uint32_t>(bits(lo, 32, 16)),
                        static_cast<std::uint32_t>(bits(hi, 4, 24)), static_cast<std::uint8_t>(bits(hi, 36, 8)));
            // Bit 47 of the high word, bit 111 of the quadword, suppresses drawing: the vertex is
            // still stored and counted, as with XYZF3.
            vertexKick(descriptor == kPackedXYZF2 && bits(hi, 47, 1) == 0);
            break;
        case kPackedXYZ2:
        case kPackedXYZ3:
            storeVertex(static_cast<std::uint32_t>(bits(lo, 0, 16)), static_cast<std::uint32_t>(bits(lo, 32, 16)),
                        static_cast<std::uint32_t>(bits(hi, 0, 32)), fog);
            vertexKick(descriptor == kPackedXYZ2 && bits(hi, 47, 1) == 0);
            break;
        case kPackedFOG: fog = static_cast<std::uint8_t>(bits(hi, 36, 8)); break;
        // The low byte of hi names the register and lo is its value. This is how PACKED data
        // reaches registers above 0xF, such as TRXDIR at 0x53.
        case kPackedAD: writeRegister(static_cast<std::uint8_t>(hi & 0xFF), lo); break;
        case kPackedNOP: break;
        default: writeRegister(descriptor, lo); break;  // 0x6-0x9 and 0xB are plain register numbers
    }
}

// Snapshots the current colour, Q and texture coordinates, so those must be written before the
// position. The slot is chosen by vertexCount, which vertexKick advances afterwards; the two must
// be called in that order.
void GS::storeVertex(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint8_t vertexFog) {
    // Vertices stored without drawing can push the count beyond the queue, so the modulo keeps the
    // index in bounds.
    GSVertex& v = vertexQueue[static_cast<std::uint32_t>(vertexCount) % kVertexSlots];
    // Positions have four fraction bits: a raw 1608 becomes 100.5. XYOFFSET is not subtracted
    // here.
    v.x = static_cast<float>(x) * 0.0625f;
    v.y = static_cast<float>(y) * 0.0625f;
    v.z = static_cast<float>(z);
    v.r = rgbaq.r;
    v.g = rgbaq.g;
    v.b = rgbaq.b;
    v.a = rgbaq.a;
    v.q = rgbaq.q;
    v.s = st.s;
    v.t = st.t;
    v.u = uv.u;
    v.v = uv.v;
    v.fog = vertexFog;
}

void GS::vertexKick(bool drawingKick) {
    ++vertexCount;
    if (!drawingKick) {
        return;
    }
    const int needed = verticesNeeded(prim.type);
    // The zero test is needed for type 7: no count is below 0, so without it the type would go on
    // to draw.
    if (needed == 0 || vertexCount < needed) {
        return;
    }
    // The observer runs before drawing and before the queue is shifted, so it finds the completed
    // primitive's vertices still in their slots. It is called with the lock held.
    if (primitiveObserver) {
        primitiveObserver(*this);
    }
    rasterizer.drawPrimitive(this);
    // Shared vertices are kept for the next primitive. With vertices A, B, C, D a triangle strip
    // draws ABC, keeps B and C, then draws BCD; a fan keeps A and C, then draws ACD. Separate
    // primitives start again from an empty queue.
    switch (prim.type) {
        case 2:  // line strip
            vertexQueue[0] = vertexQueue[1];
            vertexCount = 1;
            break;
        case 4:  // triangle strip
            vertexQueue[0] = vertexQueue[1];
            vertexQueue[1] = vertexQueue[2];
            vertexCount = 2;
            break;
        case 5:  // triangle fan: slot 0, the centre, stays
            vertexQueue[1] = vertexQueue[2];
            vertexCount = 2;
            break;
        default: vertexCount = 0; break;
    }
}

// Locks again even when called from processGIFPacket, since it can also be entered directly; this
// is one reason the mutex must be recursive.
void GS::writeRegister(std::uint8_t reg, std::uint64_t value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    traceBootWrite(reg, value);
    switch (reg) {
        case kPRIM:
            prim.type = static_cast<std::uint8_t>(bits(value, 0, 3));
            applyPrimAttributes(prim, value);
            // Vertices queued for an unfinished primitive are dropped, so writing PRIM, even with
            // the same value, also restarts a strip or fan.
            vertexCount = 0;
            break;
        case kRGBAQ:
            rgbaq.r = static_cast<std::uint8_t>(bits(value, 0, 8));
            rgbaq.g = static_cast<std::uint8_t>(bits(value, 8, 8));
            rgbaq.b = static_cast<std::uint8_t>(bits(value, 16, 8));
            rgbaq.a = static_cast<std::uint8_t>(bits(value, 24, 8));
            rgbaq.q = guardQ(floatBits(bits(value, 32, 32)));
            break;
        // Unlike the PACKED form, this leaves Q alone; Q comes through RGBAQ.
        case kST:
            st.s = floatBits(bits(value, 0, 32));
            st.t = floatBits(bits(value, 32, 32));
            break;
        case kUV:
            uv.u = static_cast<std::uint16_t>(bits(value, 0, 16));
            uv.v = static_cast<std::uint16_t>(bits(value, 16, 16));
            break;
        case kXYZF2:
        case kXYZF3:
            storeVertex(static_cast<std::uint32_t>(bits(value, 0, 16)), static_cast<std::uint32_t>(bits(value, 16, 16)),
                        static_cast<std::uint32_t>(bits(value, 32, 24)), static_cast<std::uint8_t>(bits(value, 56, 8)));
            // There is no suppress bit in this layout; the register number alone decides whether
            // the vertex may draw.
            vertexKick(reg == kXYZF2);
            break;
        case kXYZ2:
        case kXYZ3:
            storeVertex(static_cast<std::uint32_t>(bits(value, 0, 16)), static_cast<std::uint32_t>(bits(value, 16, 16)),
                        static_cast<std::uint32_t>(bits(value, 32, 32)), fog);
            vertexKick(reg == kXYZ2);
            break;
        case kTEX0_1:
        case kTEX0_2: contexts[reg - kTEX0_1].tex0 = decodeTex0(value); break;
        case kCLAMP_1:
        case kCLAMP_2: contexts[reg - kCLAMP_1].clamp = value; break;
        case kFOG: fog = static_cast<std::uint8_t>(bits(value, 56, 8)); break;
        case kTEX1_1:
        case kTEX1_2: contexts[reg - kTEX1_1].tex1 = value; break;
        case kTEX2_1:
        case kTEX2_2: {
            // TEX2 replaces the pixel format and the palette fields and keeps the texture's base,
            // width, size and function. Its fields lie at the same bit positions as in TEX0, so
            // the one decoder serves both.
            GSTex0Reg& t = contexts[reg - kTEX2_1].tex0;
            const GSTex0Reg n = decodeTex0(value);
            t.psm = n.psm;
            t.cbp = n.cbp;
            t.cpsm = n.cpsm;
            t.csm = n.csm;
            t.csa = n.csa;
            t.cld = n.cld;
            break;
        }
        case kXYOFFSET_1:
        case kXYOFFSET_2:
            // Kept in the raw 1/16 units, whereas queued vertices are already scaled: 0x6C00 means
            // 1728.0.
            contexts[reg - kXYOFFSET_1].xyoffset =
                GSXyOffset{static_cast<std::uint16_t>(bits(value, 0, 16)), static_cast<std::uint16_t>(bits(value, 32, 16))};
            break;
        case kPRMODECONT: prmodecontAc = bits(value, 0, 1) != 0; break;
        case kPRMODE:
            // Changes attributes without clearing the queue or the type, so a strip in progress
            // continues.
            if (!prmodecontAc) {
                applyPrimAttributes(prim, value);
            }
            break;
        case kTEXCLUT:
            texclut.cbw = static_cast<std::uint8_t>(bits(value, 0, 6));
            texclut.cou = static_cast<std::uint8_t>(bits(value, 6, 6));
            texclut.cov = static_cast<std::uint16_t>(bits(value, 12, 10));
            break;
        case kTEXA:
            texa.ta0 = static_cast<std::uint8_t>(bits(value, 0, 8));
            texa.aem = bits(value, 15, 1) != 0;
            texa.ta1 = static_cast<std::uint8_t>(bits(value, 32, 8));
            break;
        case kSCISSOR_1:
        case kSCISSOR_2:
            // The order is x0, x1, y0, y1, not corner by corner: 0x01BF'0000'027F'0000 gives
            // columns 0-639 and rows 0-447.
            contexts[reg - kSCISSOR_1].scissor = GSScissor{
                static_cast<std::uint16_t>(bits(value, 0, 11)), static_cast<std::uint16_t>(bits(value, 16, 11)),
                static_cast<std::uint16_t>(bits(value, 32, 11)), static_cast<std::uint16_t>(bits(value, 48, 11))};
            break;
        case kALPHA_1:
        case kALPHA_2: contexts[reg - kALPHA_1].alpha = value; break;
        case kTEST_1:
        case kTEST_2: contexts[reg - kTEST_1].test = value; break;
        case kPABE: pabe = bits(value, 0, 1) != 0; break;
        case kFBA_1:
        case kFBA_2: contexts[reg - kFBA_1].fba = value; break;
        case kFRAME_1:
        case kFRAME_2: contexts[reg - kFRAME_1].frame = decodeFrame(value); break;
        case kZBUF_1:
        case kZBUF_2: contexts[reg - kZBUF_1].zbuf = value; break;
        // The low half describes the source and the high half the destination. Nothing moves until
        // TRXDIR is written.
        case kBITBLTBUF:
            bitbltbuf.sbp = static_cast<std::uint32_t>(bits(value, 0, 14));
            bitbltbuf.sbw = static_cast<std::uint8_t>(bits(value, 16, 6));
            bitbltbuf.spsm = static_cast<std::uint8_t>(bits(value, 24, 6));
            bitbltbuf.dbp = static_cast<std::uint32_t>(bits(value, 32, 14));
            bitbltbuf.dbw = static_cast<std::uint8_t>(bits(value, 48, 6));
            bitbltbuf.dpsm = static_cast<std::uint8_t>(bits(value, 56, 6));
            break;
        case kTRXPOS:
            trxpos.ssax = static_cast<std::uint16_t>(bits(value, 0, 11));
            trxpos.ssay = static_cast<std::uint16_t>(bits(value, 16, 11));
            trxpos.dsax = static_cast<std::uint16_t>(bits(value, 32, 11));
            trxpos.dsay = static_cast<std::uint16_t>(bits(value, 48, 11));
            trxpos.dir = static_cast<std::uint8_t>(bits(value, 59, 2));
            break;
        case kTRXREG:
            trxreg.rrw = static_cast<std::uint16_t>(bits(value, 0, 12));
            trxreg.rrh = static_cast<std::uint16_t>(bits(value, 32, 12));
            break;
        // Writing this starts the transfer, so BITBLTBUF, TRXPOS and TRXREG must be set first. The
        // two directions that read local memory run at once, inside this call. An upload just
        // rewinds the cursor and waits for IMAGE or HWREG data.
        case kTRXDIR:
            trxdir = static_cast<std::uint32_t>(bits(value, 0, 2));
            restartHostToLocalCursor();
            // processGIFPacket rejects packets without memory, but a direct register write gets
            // this far, so the check is repeated.
            if (m_vram != nullptr) {
                if (trxdir == static_cast<std::uint32_t>(GSTransferDir::LocalToLocal)) {
                    performLocalToLocalTransfer();
                } else if (trxdir == static_cast<std::uint32_t>(GSTransferDir::LocalToHost)) {
                    performLocalToHostToBuffer();
                }
            }
            break;
        // Feeds 8 bytes to the same path as IMAGE data, continuing at the current cursor. On a
        // little-endian host the lowest byte goes first.
        case kHWREG: {
            std::uint8_t bytes[8];
            std::memcpy(bytes, &value, sizeof bytes);
            processImageData(bytes, sizeof bytes);
            break;
        }
        case kPrivDISPFB1:
            if (m_privRegs != nullptr) gsPrivStore(m_privRegs->dispfb1, value);
            break;
        case kPrivDISPLAY1:
            if (m_privRegs != nullptr) gsPrivStore(m_privRegs->display1, value);
            break;
        case kPrivDISPFB2:
            if (m_privRegs != nullptr) gsPrivStore(m_privRegs->dispfb2, value);
            break;
        case kPrivDISPLAY2:
            if (m_privRegs != nullptr) gsPrivStore(m_privRegs->display2, value);
            break;
        case kPrivBGCOLOR:
            if (m_privRegs != nullptr) gsPrivStore(m_privRegs->bgcolor, value);
            break;
        case kSIGNAL:
            if (m_privRegs != nullptr) {
                const std::uint64_t id = bits(value, 0, 32);
                const std::uint64_t mask = bits(value, 32, 32);
                // Replaces just the masked bits of the low half: old 0x1234, id 0xABCD and mask
                // 0x00FF give 0x12CD. The high half belongs to LABEL and is preserved.
                gsPrivUpdate(m_privRegs->siglblid, [&](std::uint64_t old) {
                    const std::uint64_t low = bits(old, 0, 32);
                    return (old & 0xFFFF'FFFF'0000'0000ull) | ((low & ~mask) | (id & mask));
                });
                // Raised after the id is stored, so the flag does not precede the value it
                // announces.
                gsPrivUpdate(m_privRegs->csr, [](std::uint64_t csr) { return csr | 1; });
            }
            break;
        case kFINISH:
            // Sets bit 1, apart from SIGNAL's bit 0. Writes are handled in order, so primitives
            // completed earlier have already been passed to the rasterizer.
            if (m_privRegs != nullptr) gsPrivUpdate(m_privRegs->csr, [](std::uint64_t csr) { return csr | 2; });
            break;
        case kLABEL:
            if (m_privRegs != nullptr) {
                const std::uint64_t id = bits(value, 0, 32);
                const std::uint64_t mask = bits(value, 32, 32);
                // The same masked merge as SIGNAL, applied to the high half. The operands are
                // 64-bit, so shifting by 32 loses nothing, and csr is left unchanged.
                gsPrivUpdate(m_privRegs->siglblid, [&](std::uint64_t old) {
                    const std::uint64_t high = bits(old, 32, 32);
                    return (old & 0xFFFF'FFFFull) | (((high & ~mask) | (id & mask)) << 32);
                });
            }
            break;
        default: break;  // accepted and ignored
    }
}
