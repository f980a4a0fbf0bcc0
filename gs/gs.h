// GS: the Graphics Synthesizer model. It owns no memory: the runtime binds it
// to the 4 MiB local memory and to the privileged register block held by
// PS2Memory (GS::init). GIF packets from paths 1, 2 and 3 arrive whole through
// processGIFPacket, which updates the general registers, feeds image
// transfers (gs_transfer.cpp) and queues vertices; each completed primitive is
// handed to GSRasterizer. The present loop latches the displayed picture into
// a 640x512 RGBA host frame (gs_display.cpp).
//
// The GS lock is recursive and is held for a whole packet, so a packet's
// register writes, the primitives it completes and the transfers it starts
// form one critical section against the main thread's latch.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "gs_local_memory.h"
#include "gs_rasterizer.h"
#include "gs_registers.h"

// A frame register (FRAME_n, or DISPFB after decoding).
struct GSFrameReg {
    std::uint32_t fbp = 0;    // base in 8 KiB pages (9 bits)
    std::uint32_t fbw = 0;    // width in 64-pixel units (6 bits)
    std::uint8_t psm = 0;     // pixel storage mode (6 bits)
    std::uint32_t fbmsk = 0;  // a set bit keeps the stored bit

    bool operator==(const GSFrameReg&) const = default;
};

struct GSTex0Reg {
    std::uint32_t tbp0 = 0;  // base in 64-word blocks (14 bits)
    std::uint8_t tbw = 0;
    std::uint8_t psm = 0;
    std::uint8_t tw = 0;  // log2 width
    std::uint8_t th = 0;  // log2 height
    std::uint8_t tcc = 0;
    std::uint8_t tfx = 0;
    std::uint32_t cbp = 0;
    std::uint8_t cpsm = 0;
    std::uint8_t csm = 0;
    std::uint8_t csa = 0;
    std::uint8_t cld = 0;
};

struct GSTexaReg {
    std::uint8_t ta0 = 0;
    bool aem = false;
    std::uint8_t ta1 = 0;
};

struct GSScissor {
    std::uint16_t scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;  // inclusive pixel bounds
};

struct GSXyOffset {
    std::uint16_t ofx = 0, ofy = 0;  // 12.4 fixed point
};

// One drawing context. The raw registers are kept as written; their users
// take the fields they need out of them.
struct GSContext {
    GSFrameReg frame;
    GSScissor scissor;
    GSTex0Reg tex0;
    GSXyOffset xyoffset;
    std::uint64_t zbuf = 0, tex1 = 0, clamp = 0, alpha = 0, test = 0, fba = 0;
};

struct GSPrimReg {
    std::uint8_t type = 0;  // 0 point .. 6 sprite, 7 no primitive
    bool iip = false, tme = false, fge = false, abe = false, aa1 = false, fst = false, ctxt = false, fix = false;
};

// A queued vertex: the current colour, texture coordinates and fog at the
// moment its XYZ register was written. x and y are in pixels (12.4 / 16);
// XYOFFSET is applied by the rasterizer.
struct GSVertex {
    float x = 0, y = 0, z = 0;
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    float q = 1.0f, s = 0, t = 0;
    std::uint16_t u = 0, v = 0;
    std::uint8_t fog = 0;
};

struct GSRgbaq {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    float q = 1.0f;
};
struct GSSt {
    float s = 0, t = 0;
};
struct GSUv {
    std::uint16_t u = 0, v = 0;
};
struct GSTexclut {
    std::uint8_t cbw = 0, cou = 0;
    std::uint16_t cov = 0;
};
struct GSBitbltbuf {
    std::uint32_t sbp = 0;
    std::uint8_t sbw = 0, spsm = 0;
    std::uint32_t dbp = 0;
    std::uint8_t dbw = 0, dpsm = 0;
};
struct GSTrxpos {
    std::uint16_t ssax = 0, ssay = 0, dsax = 0, dsay = 0;
    std::uint8_t dir = 0;
};
struct GSTrxreg {
    std::uint16_t rrw = 0, rrh = 0;
};

// A frame the rasterizer found to be the real picture behind a full-screen
// feedback blend into targetFbp; source.fbp counts blocks, not pages.
struct GSPreferredSource {
    GSFrameReg source;
    std::uint32_t targetFbp = 0;
    bool valid = false;
};

// Transfer directions of TRXDIR.
enum class GSTransferDir : std::uint32_t { HostToLocal = 0, LocalToHost = 1, LocalToLocal = 2, None = 3 };

class GS {
public:
    static constexpr std::uint32_t kHostFrameWidth = 640;
    static constexpr std::uint32_t kHostFrameHeight = 512;
    static constexpr std::uint32_t kHostFrameStride = kHostFrameWidth * 4;
    static constexpr int kVertexSlots = 6;

    GS();
    ~GS() = default;
    GS(const GS&) = delete;
    GS& operator=(const GS&) = delete;

    void init(std::uint8_t* vram, std::uint32_t size, GSRegisters* registers);
    void reset();
    GSContext& activeContext() { return contexts[prim.ctxt ? 1 : 0]; }

    // Registers and packets (gs.cpp).
    void processGIFPacket(const std::uint8_t* data, std::uint32_t size);
    void writeRegister(std::uint8_t reg, std::uint64_t value);
    void writeRegisterPacked(std::uint8_t descriptor, std::uint64_t lo, std::uint64_t hi);
    void vertexKick(bool drawingKick);

    // Transfers and clears (gs_transfer.cpp).
    void processImageData(const std::uint8_t* data, std::uint32_t size);
    void performLocalToLocalTransfer();
    void performLocalToHostToBuffer();
    void appendLocalToHostRow(std::uint32_t row);
    std::uint32_t consumeLocalToHostBytes(std::uint8_t* dst, std::uint32_t maxBytes);
    bool clearFramebufferContext(std::uint32_t context, std::uint32_t rgba);
    bool clearActiveFramebuffer(std::uint32_t rgba);
    void snapshotVRAM();

    // Display latch and snapshot reading (gs_display.cpp).
    void latchHostPresentationFrame();
    // The same with the vertical-blank tick given, whose lowest bit is the field parity.
    void latchHostPresentationFrameAtTick(std::uint64_t vsyncTick);
    bool copyLatchedHostPresentationFrame(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height,
                                          std::uint32_t* displayFbp = nullptr, std::uint32_t* sourceFbp = nullptr,
                                          bool* fromPreferred = nullptr) const;
    bool copyFrameToHostRgbaUnlocked(const GSFrameReg& frame, std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t>& out, bool useAlpha, bool fbpInPages,
                                     std::uint32_t originX, std::uint32_t originY) const;
    void refreshDisplaySnapshot() { snapshotVRAM(); }
    const std::uint8_t* lockDisplaySnapshot(std::uint32_t& size);
    void unlockDisplaySnapshot();
    std::uint32_t getLastDisplayBaseBytes() const { return lastDisplayBaseBytes; }
    bool getPreferredDisplaySource(GSFrameReg& source, std::uint32_t& targetFbp);

    std::recursive_mutex& mutex() const { return lock; }
    std::uint8_t* vram() const { return m_vram; }
    std::uint32_t vramSize() const { return m_vramSize; }
    GSRegisters* privRegs() const { return m_privRegs; }
    // How often GS::init has bound memory (the runtime binds once per new memory).
    std::uint64_t initCount() const { return m_initCount; }

    // Called with the GS lock held for every primitive handed to the
    // rasterizer, before it draws (diagnostics and tests).
    void setPrimitiveObserver(std::function<void(const GS&)> observer) { primitiveObserver = std::move(observer); }

    // State. The rasterizer and the tests read it directly; it changes only
    // under the GS lock. Local memory and the privileged block are reached
    // through vram(), vramSize() and privRegs().
    mutable std::recursive_mutex lock;

    GSContext contexts[2];
    GSPrimReg prim;
    GSRgbaq rgbaq;
    GSSt st;
    GSUv uv;
    std::uint8_t fog = 0;
    bool prmodecontAc = true;
    bool pabe = false;
    GSTexaReg texa;
    GSTexclut texclut;
    GSBitbltbuf bitbltbuf;
    GSTrxpos trxpos;
    GSTrxreg trxreg;
    std::uint32_t trxdir = 3;
    std::uint32_t transferX = 0, transferY = 0;
    // Bytes of a host-to-local pixel whose rest is still to come.
    std::uint8_t pendingPixel[4] = {};
    std::uint32_t pendingPixelCount = 0;

    GSVertex vertexQueue[kVertexSlots];
    std::int32_t vertexCount = 0;

    std::vector<std::uint8_t> vramSnapshot;
    std::mutex snapshotMutex;
    std::uint32_t lastDisplayBaseBytes = 0;

    GSPreferredSource preferredSource;

    std::vector<std::uint8_t> latchedFrame;
    std::uint32_t latchedWidth = 0, latchedHeight = 0;
    std::uint32_t latchedDisplayFbp = 0, latchedSourceFbp = 0;
    bool latchedFromPreferred = false;
    bool latchValid = false;

    // A local-to-host transfer is read out row by row as the host takes its
    // bytes, so a huge rectangle costs only what is read of it. The buffer
    // holds rows made but not yet taken.
    struct LocalToHostCursor {
        GSBitbltbuf bitbltbuf;
        GSTrxpos trxpos;
        GSTrxreg trxreg;
        std::uint32_t nextRow = 0;
        bool active = false;
    };
    LocalToHostCursor localToHostCursor;
    std::vector<std::uint8_t> localToHostBuffer;
    std::uint64_t localToHostReadOffset = 0;

    GSRasterizer rasterizer;

private:
    std::uint8_t* m_vram = nullptr;
    std::uint32_t m_vramSize = 0;
    GSRegisters* m_privRegs = nullptr;
    std::uint64_t m_initCount = 0;

    void restartHostToLocalCursor();
    void storeVertex(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint8_t vertexFog);
    void clearLatch();
    bool readCircuitPicture(const GSFrameReg& frame, std::uint32_t originX, std::uint32_t originY, std::uint32_t width,
                            std::uint32_t height, bool allowPreferred, bool useAlpha, GSFrameReg& source,
                            std::vector<std::uint8_t>& picture, bool& usedPreferred) const;

    std::function<void(const GS&)> primitiveObserver;
};

// Clears the context's frame inside its scissor; false when it cannot run.
bool clearFramebufferRect(std::uint8_t* vram, std::uint32_t size, const GSContext& context, std::uint32_t rgba);

// Local-to-local helpers.
std::uint32_t readTransferPixel(const std::uint8_t* vram, std::uint32_t size, std::uint32_t bp, std::uint32_t bw,
                                std::uint8_t psm, std::uint32_t x, std::uint32_t y);
void writeTransferPixel(std::uint8_t* vram, std::uint32_t size, std::uint32_t bp, std::uint32_t bw, std::uint8_t psm,
                        std::uint32_t x, std::uint32_t y, std::uint32_t value);
struct GSTraversal {
    bool reverseX = false;
    bool reverseY = false;
};
GSTraversal decodeTransferTraversal(std::uint8_t dir);
constexpr std::uint32_t transferCoord(std::uint32_t origin, std::uint32_t extent, std::uint32_t index, bool reversed) {
    return reversed ? origin + extent - 1 - index : origin + index;
}
bool supportsFormatAwareLocalCopy(std::uint8_t psm);
