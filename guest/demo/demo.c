/* The bundled demo: a guest program that uses the console the way a game
   does. It sets the video mode through the kernel and programs the GS display
   for a 640x448 PSMCT32 picture in two frame buffers. Before the first frame
   it reads its disc files (the orb texture, the level and a tone) through an
   RPC client of its own: the file server when the disc root folder holds
   them, else the disc drive (the file search server, then the disc library's
   sector reads) from the disc image. It reads the save an earlier run left
   on memory-card port 0 and writes its own. Then a second thread builds each
   frame's packets while the main thread waits for the vertical blank on a
   semaphore that the blank's interrupt handler signals (no polling): one GIF
   DMA chain clears the back buffer and draws flat, Gouraud and textured
   blended primitives, and one VIF1 DMA chain hands the player's sprite to a
   VU1 micro program that places it and kicks it to the GS on path 1. The
   finished buffer is shown at the next blank (guest/demo/demo_scene.h holds
   the scene).

   The disc and memory-card library entries are fixed addresses
   (demo_library.h) where the runtime's rule for this program binds its own
   handlers. */
#include <stdint.h>

#include "demo_library.h"
#include "demo_scene.h"
#include "ps2_thread.h"

/* What GCC calls to clear a parameter block (the program has no C library). */
void* memset(void* to, int value, unsigned int size) {
    unsigned char* b = (unsigned char*)to;
    for (unsigned int i = 0; i < size; ++i) {
        b[i] = (unsigned char)value;
    }
    return to;
}

/* ---- kernel calls ------------------------------------------------------------ */

enum {
    kSyscallGsSetCrt = 2,
    kSyscallAddIntcHandler = 16,
    kSyscallEnableIntc = 20,
    kSyscallSifSetDma = 119,
    kSyscallISignalSema = -67,
};
enum { kIntcVblankStart = 2 };

static inline int32_t syscall4(int32_t number, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    return ps2_syscall(number, (int32_t)a0, (int32_t)a1, (int32_t)a2, (int32_t)a3);
}

/* ---- hardware ------------------------------------------------------------------ */

#define REG32(address) (*(volatile uint32_t*)(address))

/* GS privileged registers, written as two 32-bit halves. */
#define GS_PMODE 0x12000000u
#define GS_DISPFB1 0x12000070u
#define GS_DISPLAY1 0x12000080u
#define GS_BGCOLOR 0x120000E0u
/* DMA channel 2 (GIF) and the controller. */
#define D2_CHCR 0x1000A000u
#define D2_MADR 0x1000A010u
#define D2_QWC 0x1000A020u
#define D2_TADR 0x1000A030u
/* DMA channel 1 (VIF1). */
#define D1_CHCR 0x10009000u
#define D1_QWC 0x10009020u
#define D1_TADR 0x10009030u
#define D_CTRL 0x1000E000u
#define D_STAT 0x1000E010u

static inline void gs_priv_write(uint32_t address, uint32_t lo, uint32_t hi) {
    REG32(address) = lo;
    REG32(address + 4) = hi;
}

/* Packets are written through the uncached view of RAM, so the DMA channel
   reads what was stored without a cache flush; DMA addresses are physical. */
#define UNCACHED(p) ((volatile uint32_t*)(((uint32_t)(p)) | 0x20000000u))
#define PHYSICAL(p) (((uint32_t)(p)) & 0x0FFFFFFFu)

/* ---- GS register numbers and values ----------------------------------------- */

enum {
    GS_PRIM = 0x00, GS_RGBAQ = 0x01, GS_UV = 0x03, GS_XYZ2 = 0x05, GS_TEX0_1 = 0x06, GS_CLAMP_1 = 0x08,
    GS_TEX1_1 = 0x14, GS_XYOFFSET_1 = 0x18, GS_PRMODECONT = 0x1A, GS_TEXA = 0x3B, GS_SCISSOR_1 = 0x40,
    GS_ALPHA_1 = 0x42, GS_TEST_1 = 0x47, GS_PABE = 0x49, GS_FBA_1 = 0x4A, GS_FRAME_1 = 0x4C, GS_ZBUF_1 = 0x4E,
    GS_BITBLTBUF = 0x50, GS_TRXPOS = 0x51, GS_TRXREG = 0x52, GS_TRXDIR = 0x53,
};
enum { PRIM_LINESTRIP = 2, PRIM_TRISTRIP = 4, PRIM_TRIFAN = 5, PRIM_SPRITE = 6 };
#define PRIM_IIP (1u << 3)
#define PRIM_TME (1u << 4)
#define PRIM_ABE (1u << 6)
#define PRIM_FST (1u << 8)

enum { GIF_PACKED = 0, GIF_REGLIST = 1, GIF_IMAGE = 2 };
enum { GIF_REG_RGBAQ = 0x1, GIF_REG_UV = 0x3, GIF_REG_XYZ2 = 0x5, GIF_REG_AD = 0xE };

/* Frame buffers: 640x448 PSMCT32 is 140 pages of 8 KiB each. */
#define FRAME_WIDTH_UNITS 10u
static const uint32_t kFramePage[2] = {0, 140};
/* The texture lives after both buffers; its base counts 64-word blocks. */
#define TEXTURE_BLOCK (280u * 32u)
#define TEXTURE_LOG2 5u
/* The drawing offset puts the screen's top-left at (2048, 2048). */
#define OFFSET 2048

/* ---- packet writing -------------------------------------------------------------- */

struct packet {
    volatile uint32_t* p;
};

static inline void q4(struct packet* k, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    k->p[0] = w0;
    k->p[1] = w1;
    k->p[2] = w2;
    k->p[3] = w3;
    k->p += 4;
}

/* DMA source-chain tags. */
enum { DMA_REFE = 0, DMA_CNT = 1, DMA_NEXT = 2, DMA_REF = 3, DMA_END = 7 };
static inline void dma_tag(struct packet* k, uint32_t id, uint32_t qwc, uint32_t address) {
    q4(k, qwc | (id << 28), address, 0, 0);
}

static inline void gif_tag(struct packet* k, uint32_t nloop, uint32_t eop, uint32_t prim, uint32_t flg,
                           uint32_t nreg, uint32_t regs) {
    const uint32_t pre = prim != 0xFFFFFFFFu ? 1u : 0u;
    q4(k, nloop | (eop << 15), (pre << 14) | ((pre ? prim : 0u) << 15) | (flg << 26) | (nreg << 28), regs, 0);
}

static inline void ad(struct packet* k, uint32_t reg, uint32_t lo, uint32_t hi) { q4(k, lo, hi, reg, 0); }

static inline uint32_t xy_lo(int32_t x) { return (uint32_t)((x + OFFSET) << 4); }

/* PACKED RGBAQ and XYZ2 for one vertex. */
static inline void packed_vertex(struct packet* k, const struct demo_vertex* v) {
    q4(k, v->r, v->g, v->b, v->a);
    q4(k, xy_lo(v->x), xy_lo(v->y), 0, 0);
}

/* ---- the picture ---------------------------------------------------------------- */

/* Packet memory: a GIF chain and a VIF1 chain per frame buffer. The builder
   thread writes the pair of one buffer while the main thread shows the
   other. */
static uint32_t g_frame_chain[2][4 * 168] __attribute__((aligned(16)));
static uint32_t g_player_chain[2][4 * 12] __attribute__((aligned(16)));
static uint32_t g_border_packet[4 * 12] __attribute__((aligned(16)));
static uint32_t g_upload_chain[4 * 12] __attribute__((aligned(16)));

static void dma_send_chain(const void* chain) {
    REG32(D_STAT) = 1u << 2; /* clear channel 2's completion */
    REG32(D2_QWC) = 0;
    REG32(D2_TADR) = PHYSICAL(chain);
    REG32(D2_CHCR) = (1u << 2) | (1u << 8); /* chain mode, start */
    while ((REG32(D2_CHCR) & (1u << 8)) != 0) {
    }
}

/* One look at a channel's start bit, called through a pointer: the VIF1
   channel and VU1 move on between the program's dispatches, and an indirect
   call is one, where a loop of plain reads would keep the channel waiting. */
static __attribute__((noinline)) uint32_t channel_busy(uint32_t chcr) { return (REG32(chcr) & (1u << 8)) != 0; }
static uint32_t (*volatile g_channel_busy)(uint32_t) = channel_busy;

/* A VIF1 chain from memory; returns once the channel and the VU1 program it
   started (FLUSH) are done. */
static void vif1_send_chain(const void* chain) {
    REG32(D1_QWC) = 0;
    REG32(D1_TADR) = PHYSICAL(chain);
    REG32(D1_CHCR) = 1u | (1u << 2) | (1u << 8); /* from memory, chain mode, start */
    while (g_channel_busy(D1_CHCR)) {
    }
}

/* The texture: BITBLTBUF, TRXPOS, TRXREG and TRXDIR, then an IMAGE tag whose
   data a refe tag takes straight from the texels read from the disc. */
static void upload_texture(const void* texels) {
    struct packet k = {UNCACHED(g_upload_chain)};
    const uint32_t qwords = DEMO_TEXTURE_SIZE * DEMO_TEXTURE_SIZE * 4u / 16u;
    dma_tag(&k, DMA_CNT, 6, 0);
    gif_tag(&k, 4, 0, 0xFFFFFFFFu, GIF_PACKED, 1, GIF_REG_AD);
    ad(&k, GS_BITBLTBUF, 0, TEXTURE_BLOCK | (1u << 16) | (0u << 24));
    ad(&k, GS_TRXPOS, 0, 0);
    ad(&k, GS_TRXREG, DEMO_TEXTURE_SIZE, DEMO_TEXTURE_SIZE);
    ad(&k, GS_TRXDIR, 0, 0);
    gif_tag(&k, qwords, 1, 0xFFFFFFFFu, GIF_IMAGE, 0, 0);
    dma_tag(&k, DMA_REFE, qwords, PHYSICAL(texels));
    dma_send_chain(g_upload_chain);
}

/* The border never moves: a REGLIST packet built once and referenced by every
   frame's chain. */
static void build_border(const struct demo_scene* s) {
    struct packet k = {UNCACHED(g_border_packet)};
    const uint32_t regs = GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4);
    gif_tag(&k, 5, 1, PRIM_LINESTRIP, GIF_REGLIST, 2, regs);
    const struct demo_vertex* b = s->border;
    const uint32_t rgba = b[0].r | (b[0].g << 8) | (b[0].b << 16) | ((uint32_t)b[0].a << 24);
    q4(&k, rgba, 0, xy_lo(b[0].x) | (xy_lo(b[0].y) << 16), 0);
    q4(&k, rgba, 0, xy_lo(b[1].x) | (xy_lo(b[1].y) << 16), 0);
    q4(&k, rgba, 0, xy_lo(b[2].x) | (xy_lo(b[2].y) << 16), 0);
    q4(&k, rgba, 0, xy_lo(b[3].x) | (xy_lo(b[3].y) << 16), 0);
    q4(&k, rgba, 0, xy_lo(b[4].x) | (xy_lo(b[4].y) << 16), 0);
}
#define BORDER_QWORDS 6u

static void orb(struct packet* k, const struct demo_vertex* o) {
    gif_tag(k, 1, 0, PRIM_SPRITE | PRIM_TME | PRIM_ABE | PRIM_FST, GIF_PACKED, 5,
            GIF_REG_RGBAQ | (GIF_REG_UV << 4) | (GIF_REG_XYZ2 << 8) | (GIF_REG_UV << 12) | (GIF_REG_XYZ2 << 16));
    q4(k, o[0].r, o[0].g, o[0].b, o[0].a);
    q4(k, (uint32_t)o[0].u << 4, (uint32_t)o[0].v << 4, 0, 0);
    q4(k, xy_lo(o[0].x), xy_lo(o[0].y), 0, 0);
    q4(k, (uint32_t)o[1].u << 4, (uint32_t)o[1].v << 4, 0, 0);
    q4(k, xy_lo(o[1].x), xy_lo(o[1].y), 0, 0);
}

/* The GIF chain of one frame into the frame buffer `buffer`: a cnt tag with
   the settings and the opaque primitives, a ref tag to the border packet, an
   end tag with the blended ones and the save badge. */
static void build_frame_chain(uint32_t buffer, const struct demo_scene* s) {
    struct packet k = {UNCACHED(g_frame_chain[buffer])};
    volatile uint32_t* first_tag = k.p;
    dma_tag(&k, DMA_CNT, 0, 0); /* size patched below */
    volatile uint32_t* first_data = k.p;

    gif_tag(&k, 12, 0, 0xFFFFFFFFu, GIF_PACKED, 1, GIF_REG_AD);
    ad(&k, GS_FRAME_1, kFramePage[buffer] | (FRAME_WIDTH_UNITS << 16), 0);
    ad(&k, GS_ZBUF_1, 0, 1);                                  /* no depth writes */
    ad(&k, GS_XYOFFSET_1, OFFSET << 4, OFFSET << 4);
    ad(&k, GS_SCISSOR_1, (DEMO_WIDTH - 1) << 16, (DEMO_HEIGHT - 1) << 16);
    ad(&k, GS_PRMODECONT, 1, 0);
    ad(&k, GS_TEST_1, 0, 0);
    ad(&k, GS_PABE, 0, 0);
    ad(&k, GS_FBA_1, 0, 0);
    ad(&k, GS_TEX0_1,
       TEXTURE_BLOCK | (1u << 14) | (0u << 20) | (TEXTURE_LOG2 << 26) | ((TEXTURE_LOG2 & 3u) << 30),
       (TEXTURE_LOG2 >> 2) | (1u << 2) | (0u << 3)); /* TCC on, MODULATE */
    ad(&k, GS_TEX1_1, 0, 0);                          /* nearest */
    ad(&k, GS_CLAMP_1, 0, 0);
    ad(&k, GS_ALPHA_1, 0x44, 0);                      /* (Cs - Cd) * As + Cd */

    /* Clear: one flat sprite over the whole buffer. */
    gif_tag(&k, 1, 0, PRIM_SPRITE, GIF_PACKED, 3, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4) | (GIF_REG_XYZ2 << 8));
    q4(&k, s->clear_r, s->clear_g, s->clear_b, 0x80);
    q4(&k, xy_lo(0), xy_lo(0), 0, 0);
    q4(&k, xy_lo(DEMO_WIDTH), xy_lo(DEMO_HEIGHT), 0, 0);

    /* The floor: a Gouraud triangle strip of six bands. */
    gif_tag(&k, DEMO_FLOOR_VERTICES, 0, PRIM_TRISTRIP | PRIM_IIP, GIF_PACKED, 2,
            GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4));
    packed_vertex(&k, &s->floor[0]);
    packed_vertex(&k, &s->floor[1]);
    packed_vertex(&k, &s->floor[2]);
    packed_vertex(&k, &s->floor[3]);
    packed_vertex(&k, &s->floor[4]);
    packed_vertex(&k, &s->floor[5]);
    packed_vertex(&k, &s->floor[6]);
    packed_vertex(&k, &s->floor[7]);
    packed_vertex(&k, &s->floor[8]);
    packed_vertex(&k, &s->floor[9]);
    packed_vertex(&k, &s->floor[10]);
    packed_vertex(&k, &s->floor[11]);
    packed_vertex(&k, &s->floor[12]);
    packed_vertex(&k, &s->floor[13]);

    /* The star: a flat triangle fan. */
    gif_tag(&k, DEMO_FAN_RIM + 2, 0, PRIM_TRIFAN, GIF_PACKED, 2, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4));
    packed_vertex(&k, &s->fan[0]);
    packed_vertex(&k, &s->fan[1]);
    packed_vertex(&k, &s->fan[2]);
    packed_vertex(&k, &s->fan[3]);
    packed_vertex(&k, &s->fan[4]);
    packed_vertex(&k, &s->fan[5]);
    packed_vertex(&k, &s->fan[6]);
    packed_vertex(&k, &s->fan[7]);

    /* The Gouraud triangle, its vertex colours through A+D. */
    gif_tag(&k, 7, 0, 0xFFFFFFFFu, GIF_PACKED, 1, GIF_REG_AD);
    ad(&k, GS_PRIM, 3 | PRIM_IIP, 0);
    ad(&k, GS_RGBAQ, s->tri[0].r | (s->tri[0].g << 8) | (s->tri[0].b << 16) | (0x80u << 24), 0x3F800000u);
    ad(&k, GS_XYZ2, xy_lo(s->tri[0].x) | (xy_lo(s->tri[0].y) << 16), 0);
    ad(&k, GS_RGBAQ, s->tri[1].r | (s->tri[1].g << 8) | (s->tri[1].b << 16) | (0x80u << 24), 0x3F800000u);
    ad(&k, GS_XYZ2, xy_lo(s->tri[1].x) | (xy_lo(s->tri[1].y) << 16), 0);
    ad(&k, GS_RGBAQ, s->tri[2].r | (s->tri[2].g << 8) | (s->tri[2].b << 16) | (0x80u << 24), 0x3F800000u);
    ad(&k, GS_XYZ2, xy_lo(s->tri[2].x) | (xy_lo(s->tri[2].y) << 16), 0);

    const uint32_t first_qwc = (uint32_t)(k.p - first_data) / 4u;
    first_tag[0] = first_qwc | ((uint32_t)DMA_CNT << 28);

    dma_tag(&k, DMA_REF, BORDER_QWORDS, PHYSICAL(g_border_packet));

    volatile uint32_t* last_tag = k.p;
    dma_tag(&k, DMA_END, 0, 0);
    volatile uint32_t* last_data = k.p;

    /* The panel: a translucent flat sprite. */
    gif_tag(&k, 1, 0, PRIM_SPRITE | PRIM_ABE, GIF_PACKED, 3, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4) | (GIF_REG_XYZ2 << 8));
    q4(&k, s->panel[0].r, s->panel[0].g, s->panel[0].b, s->panel[0].a);
    q4(&k, xy_lo(s->panel[0].x), xy_lo(s->panel[0].y), 0, 0);
    q4(&k, xy_lo(s->panel[1].x), xy_lo(s->panel[1].y), 0, 0);

    orb(&k, s->orbs[0]);
    orb(&k, s->orbs[1]);
    orb(&k, s->orbs[2]);

    /* The save badge: an opaque flat sprite. */
    gif_tag(&k, 1, 1, PRIM_SPRITE, GIF_PACKED, 3, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4) | (GIF_REG_XYZ2 << 8));
    q4(&k, s->badge[0].r, s->badge[0].g, s->badge[0].b, 0x80);
    q4(&k, xy_lo(s->badge[0].x), xy_lo(s->badge[0].y), 0, 0);
    q4(&k, xy_lo(s->badge[1].x), xy_lo(s->badge[1].y), 0, 0);

    last_tag[0] = ((uint32_t)(k.p - last_data) / 4u) | ((uint32_t)DMA_END << 28);
}


/* ---- the player, placed by VU1 ------------------------------------------------- */

#define VIF_NOP 0x00000000u
#define VIF_STCYCL(cl, wl) (0x01000000u | ((wl) << 8) | (cl))
#define VIF_ITOP(v) (0x04000000u | (v))
#define VIF_FLUSH 0x11000000u
#define VIF_MSCAL(pair) (0x14000000u | (pair))
#define VIF_MPG(num, pair) (0x4A000000u | ((num) << 16) | (pair))
#define VIF_UNPACK_V4_32(num, address) (0x6C000000u | ((num) << 16) | (address))

/* VU1 data memory: the player's position at quadword 0x3F0, its packet (GIF
   tag, colour, two corners) from quadword 0x40. */
#define VU_POSITION_QW 0x3F0u
#define VU_PACKET_QW 0x40u

/* The micro program as its upload (lower word, then upper word, per pair).
   It adds the position to both corners' offsets and turns them into the GS's
   12.4 fixed point, then kicks the packet:
      0  XITOP vi1                  the packet's address
      1  LQ.xy vf1, 0x3F0(vi0)      the position (screen offset included)
      2  LQ.xy vf2, 2(vi1)          the corners' offsets
      3  LQ.xy vf3, 3(vi1)
      7  ADD.xy vf2, vf2, vf1       (upper)
      8  ADD.xy vf3, vf3, vf1
     12  FTOI4.xy vf2, vf2
     13  FTOI4.xy vf3, vf3
     17  SQ.xy vf2, 2(vi1)
     18  SQ.xy vf3, 3(vi1)
     19  XGKICK vi1
     20  NOP with the E bit, 21 its delay pair
   The other pairs are NOPs, so no result is read before it is ready. */
#define VU_LNOP 0x8000033Cu
#define VU_NOP 0x000002FFu
#define VU_NOP_E 0x400002FFu
#define VU_PAIRS 22u
static const uint32_t g_player_micro_upload[48] __attribute__((aligned(16))) = {
    VIF_NOP,    VIF_MPG(VU_PAIRS, 0),
    0x800106BDu, VU_NOP,      /* 0  XITOP vi1 */
    0x018103F0u, VU_NOP,      /* 1  LQ.xy vf1, 0x3F0(vi0) */
    0x01820802u, VU_NOP,      /* 2  LQ.xy vf2, 2(vi1) */
    0x01830803u, VU_NOP,      /* 3  LQ.xy vf3, 3(vi1) */
    VU_LNOP,     VU_NOP,      /* 4 */
    VU_LNOP,     VU_NOP,      /* 5 */
    VU_LNOP,     VU_NOP,      /* 6 */
    VU_LNOP,     0x018110A8u, /* 7  ADD.xy vf2, vf2, vf1 */
    VU_LNOP,     0x018118E8u, /* 8  ADD.xy vf3, vf3, vf1 */
    VU_LNOP,     VU_NOP,      /* 9 */
    VU_LNOP,     VU_NOP,      /* 10 */
    VU_LNOP,     VU_NOP,      /* 11 */
    VU_LNOP,     0x0182117Du, /* 12 FTOI4.xy vf2, vf2 */
    VU_LNOP,     0x0183197Du, /* 13 FTOI4.xy vf3, vf3 */
    VU_LNOP,     VU_NOP,      /* 14 */
    VU_LNOP,     VU_NOP,      /* 15 */
    VU_LNOP,     VU_NOP,      /* 16 */
    0x03811002u, VU_NOP,      /* 17 SQ.xy vf2, 2(vi1) */
    0x03811803u, VU_NOP,      /* 18 SQ.xy vf3, 3(vi1) */
    0x80000EFCu, VU_NOP,      /* 19 XGKICK vi1 */
    VU_LNOP,     VU_NOP_E,    /* 20 */
    VU_LNOP,     VU_NOP,      /* 21 */
    VIF_NOP,     VIF_NOP,
};

static uint32_t g_upload_vif_chain[4 * 2] __attribute__((aligned(16)));

static void upload_player_program(void) {
    struct packet k = {UNCACHED(g_upload_vif_chain)};
    dma_tag(&k, DMA_REFE, sizeof g_player_micro_upload / 16u, PHYSICAL(g_player_micro_upload));
    vif1_send_chain(g_upload_vif_chain);
}

static inline uint32_t float_bits(float f) {
    union {
        float f;
        uint32_t u;
    } v;
    v.f = f;
    return v.u;
}

/* The player's VIF1 chain: its position and its packet into VU1 data memory,
   the packet's address as ITOP, then the program started and waited for. */
static void build_player_chain(uint32_t buffer, const struct demo_scene* s) {
    struct packet k = {UNCACHED(g_player_chain[buffer])};
    volatile uint32_t* tag = k.p;
    dma_tag(&k, DMA_END, 0, 0);
    volatile uint32_t* data = k.p;
    const struct demo_vertex* p = s->player;
    q4(&k, VIF_NOP, VIF_STCYCL(1, 1), VIF_NOP, VIF_UNPACK_V4_32(1, VU_POSITION_QW));
    q4(&k, float_bits((float)(p[0].x + OFFSET)), float_bits((float)(p[0].y + OFFSET)), 0, 0);
    q4(&k, VIF_NOP, VIF_NOP, VIF_ITOP(VU_PACKET_QW), VIF_UNPACK_V4_32(4, VU_PACKET_QW));
    gif_tag(&k, 1, 1, PRIM_SPRITE, GIF_PACKED, 3, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4) | (GIF_REG_XYZ2 << 8));
    q4(&k, p[0].r, p[0].g, p[0].b, 0x80);
    q4(&k, float_bits(0.0f), float_bits(0.0f), 0, 0);
    q4(&k, float_bits((float)(p[1].x - p[0].x)), float_bits((float)(p[1].y - p[0].y)), 0, 0);
    q4(&k, VIF_NOP, VIF_NOP, VIF_MSCAL(0), VIF_FLUSH);
    tag[0] = ((uint32_t)(k.p - data) / 4u) | ((uint32_t)DMA_END << 28);
}

/* ---- the RPC client --------------------------------------------------------------- */

enum {
    SIF_DMA_COMMAND = 0x40,
    CMD_INIT = 0x80000002u,
    CMD_END = 0x80000008u,
    CMD_BIND = 0x80000009u,
    CMD_CALL = 0x8000000Au,
    SERVER_FILE = 0x80000001u,
    SERVER_CD_INIT = 0x80000592u,
    SERVER_CD_SEARCH = 0x80000597u,
    FILE_OPEN = 0,
    FILE_CLOSE = 1,
    FILE_READ = 2,
    /* Where command packets are aimed on the IOP side. */
    IOP_COMMAND_AREA = 0x01EFF000u,
};

struct sif_dma {
    uint32_t source;
    uint32_t destination;
    int32_t size;
    uint32_t attributes;
};

struct rpc_client {
    uint32_t record[10];
    uint32_t server_block;
} __attribute__((aligned(16)));

static struct sif_dma g_dma[2] __attribute__((aligned(16)));
static uint32_t g_packet[16] __attribute__((aligned(64)));
static uint32_t g_end_packet[16] __attribute__((aligned(64)));
static uint32_t g_request[8] __attribute__((aligned(16)));
static uint32_t g_receive[4] __attribute__((aligned(16)));
static uint32_t g_pad_reply[32] __attribute__((aligned(64)));
static uint32_t g_read_block[2] __attribute__((aligned(16)));
static unsigned char g_send[2048] __attribute__((aligned(64)));
static struct rpc_client g_file_server;
static struct rpc_client g_cd_init_server;
static struct rpc_client g_cd_search_server;

static void clear_bytes(void* p, uint32_t n) {
    unsigned char* b = (unsigned char*)p;
    for (uint32_t i = 0; i < n; ++i) {
        b[i] = 0;
    }
}

static void put_word(unsigned char* at, uint32_t v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)(v >> 16);
    at[3] = (unsigned char)(v >> 24);
}

static uint32_t get_word(const unsigned char* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

static int32_t sif_set_dma(int count) { return syscall4(kSyscallSifSetDma, (uint32_t)g_dma, (uint32_t)count, 0, 0); }

/* The SIF init packet: where the IOP posts its end packets. */
static int sif_init(void) {
    clear_bytes(g_packet, sizeof g_packet);
    g_packet[0] = 20;
    g_packet[2] = CMD_INIT;
    g_packet[4] = (uint32_t)g_end_packet;
    g_dma[0].source = (uint32_t)g_packet;
    g_dma[0].destination = IOP_COMMAND_AREA;
    g_dma[0].size = 20;
    g_dma[0].attributes = SIF_DMA_COMMAND;
    return sif_set_dma(1) != 0;
}

static void rpc_header(struct rpc_client* c, uint32_t command) {
    clear_bytes(g_packet, sizeof g_packet);
    g_packet[0] = 64;
    g_packet[2] = command;
    g_packet[4] = 1;
    g_packet[5] = (uint32_t)g_request;
    g_packet[6] = 1;
    g_packet[7] = (uint32_t)c->record;
}

/* Sends the packet, with `send_size` bytes of send data before it; 1 when
   the end packet came. */
static int rpc_send(const struct rpc_client* c, uint32_t send_size) {
    int n = 0;
    g_end_packet[2] = 0;
    if (send_size != 0) {
        g_dma[n].source = (uint32_t)g_send;
        g_dma[n].destination = c->server_block + 0x100;
        g_dma[n].size = (int32_t)((send_size + 15) & ~15u);
        g_dma[n].attributes = 0;
        ++n;
    }
    g_dma[n].source = (uint32_t)g_packet;
    g_dma[n].destination = IOP_COMMAND_AREA;
    g_dma[n].size = 64;
    g_dma[n].attributes = SIF_DMA_COMMAND;
    ++n;
    ps2_flush_cache(0);
    if (sif_set_dma(n) == 0) {
        return 0;
    }
    return g_end_packet[2] == CMD_END && g_end_packet[4] == g_packet[4] && g_end_packet[7] == g_packet[7];
}

static int rpc_bind(struct rpc_client* c, uint32_t server) {
    rpc_header(c, CMD_BIND);
    g_packet[8] = server;
    if (!rpc_send(c, 0) || g_end_packet[8] != CMD_BIND) {
        return 0;
    }
    c->server_block = g_end_packet[9];
    return c->server_block != 0;
}

/* One call whose reply's first word is its result (`receive_size` bytes of
   reply); -1000 when no end packet came. */
static int32_t rpc_call_receiving(struct rpc_client* c, uint32_t function, uint32_t send_size,
                                  uint32_t receive_size) {
    rpc_header(c, CMD_CALL);
    g_packet[8] = function;
    g_packet[9] = send_size;
    g_packet[10] = receive_size != 0 ? (uint32_t)g_receive : 0;
    g_packet[11] = receive_size;
    g_packet[12] = 1;
    g_packet[13] = c->server_block;
    g_receive[0] = 0xFFFFFFFFu;
    if (!rpc_send(c, send_size)) {
        return -1000;
    }
    return (int32_t)g_receive[0];
}

static int32_t rpc_call(struct rpc_client* c, uint32_t function, uint32_t send_size) {
    return rpc_call_receiving(c, function, send_size, 4);
}

/* ---- disc files ------------------------------------------------------------------- */

/* Where the files land: above the program, each rounded up to whole sectors. */
#define DISC_TEXTURE ((unsigned char*)0x00400000u)
#define DISC_LEVEL ((unsigned char*)0x00402000u)
#define DISC_TONE ((unsigned char*)0x00403000u)
#define DISC_TONE_LIMIT (96u * 1024u)

static uint32_t g_files_from_image = 0;

/* The file server: open, read in chunks, close. The size read, or -1. */
static int32_t read_by_file_server(const char* path, unsigned char* buffer, uint32_t limit) {
    clear_bytes(g_send, 1028);
    put_word(g_send, 1); /* read only */
    for (int i = 0; path[i] != 0; ++i) {
        g_send[4 + i] = (unsigned char)path[i];
    }
    const int32_t fd = rpc_call(&g_file_server, FILE_OPEN, 1028);
    if (fd < 0) {
        return -1;
    }
    uint32_t size = 0;
    for (;;) {
        const uint32_t want = limit - size < 8192u ? limit - size : 8192u;
        put_word(g_send, (uint32_t)fd);
        put_word(g_send + 4, (uint32_t)(buffer + size));
        put_word(g_send + 8, want);
        put_word(g_send + 12, (uint32_t)g_read_block);
        const int32_t got = want == 0 ? 0 : rpc_call(&g_file_server, FILE_READ, 16);
        if (got < 0) {
            size = 0xFFFFFFFFu;
            break;
        }
        size += (uint32_t)got;
        if ((uint32_t)got < want || want == 0) {
            break;
        }
    }
    put_word(g_send, (uint32_t)fd);
    rpc_call(&g_file_server, FILE_CLOSE, 4);
    return (int32_t)size;
}

typedef int32_t (*cd_read_fn)(uint32_t lbn, uint32_t sectors, void* buffer, void* mode);

/* The disc drive: the file search server finds the file's first sector and
   size, the disc library reads its sectors. The size read, or -1. */
static int32_t read_by_disc_drive(const char* path, unsigned char* buffer, uint32_t limit) {
    static uint32_t record[8] __attribute__((aligned(16)));
    clear_bytes(g_send, 296);
    const char* name = path + 7; /* after "cdrom0:" */
    for (int i = 0; name[i] != 0; ++i) {
        g_send[36 + i] = (unsigned char)name[i];
    }
    put_word(g_send + 292, (uint32_t)record);
    clear_bytes(record, sizeof record);
    if (rpc_call(&g_cd_search_server, 0, 296) != 1) {
        return -1;
    }
    const uint32_t lbn = record[0];
    const uint32_t size = record[1];
    const uint32_t sectors = (size + 2047u) / 2048u;
    if (sectors * 2048u > limit) {
        return -1;
    }
    const cd_read_fn cd_read = (cd_read_fn)DEMO_LIB_CD_READ;
    if (sectors != 0 && cd_read(lbn, sectors, buffer, 0) != 1) {
        return -1;
    }
    return (int32_t)size;
}

static int32_t read_disc_file(const char* path, unsigned char* buffer, uint32_t limit) {
    const int32_t size = read_by_file_server(path, buffer, limit);
    if (size >= 0) {
        return size;
    }
    g_files_from_image = 1;
    return read_by_disc_drive(path, buffer, limit);
}

static uint32_t fnv1a(const unsigned char* p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

static struct demo_world g_world;
static uint32_t g_texture_loaded = 0;
static uint32_t g_tone_bytes = 0;

static void serial_file(const char* what, int32_t size, const unsigned char* bytes) {
    ps2_serial_puts("[demo] ");
    ps2_serial_puts(what);
    if (size < 0) {
        ps2_serial_puts(" not found\n");
        return;
    }
    ps2_serial_puts(" size=");
    ps2_serial_put_uint((uint32_t)size);
    ps2_serial_puts(" fnv=");
    ps2_serial_put_hex(fnv1a(bytes, (uint32_t)size));
    ps2_serial_putc('\n');
}

static void read_disc(void) {
    if (!sif_init() || !rpc_bind(&g_file_server, SERVER_FILE) || !rpc_bind(&g_cd_init_server, SERVER_CD_INIT) ||
        !rpc_bind(&g_cd_search_server, SERVER_CD_SEARCH)) {
        ps2_serial_puts("[demo] no RPC servers\n");
        return;
    }
    clear_bytes(g_send, 4);
    rpc_call_receiving(&g_cd_init_server, 0, 4, 16);

    const uint32_t texture_bytes = DEMO_TEXTURE_SIZE * DEMO_TEXTURE_SIZE * 4u;
    const int32_t texture = read_disc_file("cdrom0:\\DATA\\ORB.TEX;1", DISC_TEXTURE, 0x2000u);
    serial_file("DATA\\ORB.TEX", texture, DISC_TEXTURE);
    g_texture_loaded = texture == (int32_t)texture_bytes;

    const int32_t level = read_disc_file("cdrom0:\\DATA\\LEVEL.DAT;1", DISC_LEVEL, 0x1000u);
    serial_file("DATA\\LEVEL.DAT", level, DISC_LEVEL);
    if (level >= 20 && DISC_LEVEL[0] == 'Z' && DISC_LEVEL[1] == 'L' && DISC_LEVEL[2] == 'V' && DISC_LEVEL[3] == 'L' &&
        get_word(DISC_LEVEL + 4) == 1) {
        g_world.level_loaded = 1;
        g_world.player_x = (int32_t)get_word(DISC_LEVEL + 8);
        g_world.player_y = (int32_t)get_word(DISC_LEVEL + 12);
        g_world.player_rgb = get_word(DISC_LEVEL + 16) & 0xFFFFFFu;
    }

    const int32_t tone = read_disc_file("cdrom0:\\DATA\\TONE.PCM;1", DISC_TONE, DISC_TONE_LIMIT);
    serial_file("DATA\\TONE.PCM", tone, DISC_TONE);
    g_tone_bytes = tone > 0 ? (uint32_t)tone : 0;

    ps2_serial_puts(g_files_from_image ? "[demo] disc files from the disc image\n"
                                       : "[demo] disc files from the disc root folder\n");
}

/* ---- the save on memory-card port 0 ------------------------------------------------ */

/* "ZDEMOSAV", the runs so far (this one included), the level's checksum. */
#define SAVE_BYTES 16u
static unsigned char g_save[SAVE_BYTES] __attribute__((aligned(16)));
static const char kSaveFolder[] = "ZDEMO";
static const char kSavePath[] = "ZDEMO/SAVE.DAT";
static const char kSaveMagic[8] = {'Z', 'D', 'E', 'M', 'O', 'S', 'A', 'V'};

enum { MC_READ = 0x1, MC_WRITE = 0x2, MC_CREATE = 0x200, MC_TRUNCATE = 0x400 };

typedef int32_t (*mc4_fn)(uint32_t, uint32_t, uint32_t, uint32_t);

static int32_t mc_call(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    static int32_t command;
    static int32_t result;
    ((mc4_fn)entry)(a0, a1, a2, a3);
    ((mc4_fn)DEMO_LIB_MC_SYNC)(0, (uint32_t)&command, (uint32_t)&result, 0);
    return result;
}

static void read_save(void) {
    const int32_t fd = mc_call(DEMO_LIB_MC_OPEN, 0, 0, (uint32_t)kSavePath, MC_READ);
    if (fd < 0) {
        ps2_serial_puts("[demo] no save on memory card 0\n");
        return;
    }
    clear_bytes(g_save, SAVE_BYTES);
    const int32_t got = mc_call(DEMO_LIB_MC_READ, (uint32_t)fd, (uint32_t)g_save, SAVE_BYTES, 0);
    mc_call(DEMO_LIB_MC_CLOSE, (uint32_t)fd, 0, 0, 0);
    int magic = got == (int32_t)SAVE_BYTES;
    for (uint32_t i = 0; i < 8 && magic; ++i) {
        magic = g_save[i] == (unsigned char)kSaveMagic[i];
    }
    if (!magic) {
        ps2_serial_puts("[demo] the save on memory card 0 is not the demo's\n");
        return;
    }
    g_world.save_found = 1;
    g_world.save_runs = get_word(g_save + 8);
    ps2_serial_puts("[demo] save found on memory card 0: runs=");
    ps2_serial_put_uint(g_world.save_runs);
    ps2_serial_putc('\n');
}

static void write_save(void) {
    mc_call(DEMO_LIB_MC_MKDIR, 0, 0, (uint32_t)kSaveFolder, 0);
    const int32_t fd = mc_call(DEMO_LIB_MC_OPEN, 0, 0, (uint32_t)kSavePath, MC_WRITE | MC_CREATE | MC_TRUNCATE);
    if (fd < 0) {
        ps2_serial_puts("[demo] the save could not be written\n");
        return;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        g_save[i] = (unsigned char)kSaveMagic[i];
    }
    const uint32_t runs = g_world.save_found ? g_world.save_runs + 1u : 1u;
    put_word(g_save + 8, runs);
    put_word(g_save + 12, g_world.level_loaded ? fnv1a(DISC_LEVEL, 32) : 0);
    const int32_t wrote = mc_call(DEMO_LIB_MC_WRITE, (uint32_t)fd, (uint32_t)g_save, SAVE_BYTES, 0);
    mc_call(DEMO_LIB_MC_CLOSE, (uint32_t)fd, 0, 0, 0);
    ps2_serial_puts(wrote == (int32_t)SAVE_BYTES ? "[demo] save written: runs=" : "[demo] save write failed: runs=");
    ps2_serial_put_uint(runs);
    ps2_serial_putc('\n');
}

/* ---- the tone, through the demo's own EE sound server -------------------------------- */

/* The sound library on the IOP side: its modules in the disc root, its RPC
   server, the operations the demo uses. The library pulls PCM blocks from a
   sound server on the EE, found through the RPC queue root word; the demo's
   server runs the stream's fill function, which copies the next block of the
   tone read from the disc. */
enum {
    SERVER_LOADFILE = 0x80000006u,
    SERVER_SOUND = 0x80000604u,
    OZM_START = 0x13800601,
    OZM_PCM_CREATE = 0x7000A7D,
    OZM_STREAM_BATCH = 0x7C40012F,
    EE_SOUND_SERVER_ID = 0x80000605u,
    PCM_PULL = 0x1800FEB,
    PCM_FRAMES = 256,
};
#define SOUND_THREAD_ID_WORD ((volatile uint32_t*)0x4716BCu)
#define RPC_QUEUE_ROOT_WORD ((volatile uint32_t*)0x4DF3E8u)
#define SOUND_SERVER_BUFFER 0x4D4000u

static struct rpc_client g_loadfile_server;
static struct rpc_client g_sound_server;
static volatile uint32_t g_tone_frame = 0;
static volatile uint32_t g_sound_blocks = 0;

typedef int32_t (*fill_function)(uint32_t pcm, uint32_t bytes, uint32_t userdata);

/* The stream's fill function: the next 256 frames of the tone, planar (left
   block, then right), looping over the tone. */
int32_t demo_sound_fill(uint32_t pcm, uint32_t bytes, uint32_t userdata) {
    (void)userdata;
    const uint32_t frames = g_tone_bytes / 4u;
    if (bytes != 4u * PCM_FRAMES || frames == 0) {
        return 0;
    }
    int16_t* left = (int16_t*)pcm;
    int16_t* right = left + PCM_FRAMES;
    const int16_t* tone = (const int16_t*)DISC_TONE;
    uint32_t at = g_tone_frame;
    for (uint32_t i = 0; i < PCM_FRAMES; ++i) {
        left[i] = tone[2u * at];
        right[i] = tone[2u * at + 1u];
        at = at + 1u == frames ? 0 : at + 1u;
    }
    g_tone_frame = at;
    g_sound_blocks = g_sound_blocks + 1u;
    return 1;
}

/* The server function proper: a0 the operation, a1 the buffer, a2 the size;
   returns the buffer, with word 0 of the reply set. */
uint32_t demo_sound_server_body(uint32_t operation, uint32_t* buffer, uint32_t size) {
    if (operation == PCM_PULL && size == 24) {
        const fill_function fill = (fill_function)buffer[0];
        buffer[0] = (uint32_t)fill(buffer[1], buffer[5], buffer[4]);
    } else {
        buffer[0] = 0;
    }
    return (uint32_t)buffer;
}

void demo_sound_thread_body(void);

/* The server's and the sound thread's entry points at the game's addresses
   (guest/demo/demo.ld). */
__asm__(
    ".set push\n.set noreorder\n"
    ".pushsection .ozm_server, \"ax\"\n"
    ".globl demo_ee_sound_server\n.type demo_ee_sound_server, @function\n"
    "demo_ee_sound_server:\n"
    "  addiu $sp, $sp, -16\n"
    "  sw $ra, 12($sp)\n"
    "  jal demo_sound_server_body\n"
    "  nop\n"
    "  lw $ra, 12($sp)\n"
    "  jr $ra\n"
    "  addiu $sp, $sp, 16\n"
    ".size demo_ee_sound_server, . - demo_ee_sound_server\n"
    ".popsection\n"
    ".pushsection .ozm_thread, \"ax\"\n"
    ".globl demo_sound_thread\n.type demo_sound_thread, @function\n"
    "demo_sound_thread:\n"
    "  addiu $sp, $sp, -16\n"
    "  sw $ra, 12($sp)\n"
    "  jal demo_sound_thread_body\n"
    "  nop\n"
    "  lw $ra, 12($sp)\n"
    "  jr $ra\n"
    "  addiu $sp, $sp, 16\n"
    ".size demo_sound_thread, . - demo_sound_thread\n"
    ".popsection\n.set pop\n");
extern void demo_sound_thread(void*);
extern char demo_ee_sound_server[];

struct ee_rpc_server {
    uint32_t id, function, buffer, words[11], next;
};
struct ee_rpc_queue {
    uint32_t words[2], first, more[2], next;
};
static struct ee_rpc_server g_ee_server __attribute__((aligned(16)));
static struct ee_rpc_queue g_ee_queue __attribute__((aligned(16)));

/* Registers the EE sound server in the queue the library walks, and ends. */
void demo_sound_thread_body(void) {
    g_ee_server.id = EE_SOUND_SERVER_ID;
    g_ee_server.function = (uint32_t)demo_ee_sound_server;
    g_ee_server.buffer = SOUND_SERVER_BUFFER;
    g_ee_server.next = 0;
    g_ee_queue.first = (uint32_t)&g_ee_server;
    g_ee_queue.next = 0;
    *RPC_QUEUE_ROOT_WORD = (uint32_t)&g_ee_queue;
}

static int32_t load_module(const char* path) {
    clear_bytes(g_send, 512);
    for (int i = 0; path[i] != 0; ++i) {
        g_send[8 + i] = (unsigned char)path[i];
    }
    return rpc_call_receiving(&g_loadfile_server, 0, 512, 8);
}

static uint32_t g_sound_thread_stack[4096] __attribute__((aligned(16)));

/* The sound modules, the library's start (once the sound thread registered
   the EE server) and a 48 kHz stereo PCM stream filled from the tone. */
static void start_sound(void) {
    if (g_tone_bytes == 0) {
        return;
    }
    if (!rpc_bind(&g_loadfile_server, SERVER_LOADFILE) || load_module("cdrom0:\\LIBSD.IRX;1") < 0 ||
        load_module("cdrom0:\\LIBOZMS2.IRX;1") < 0 || !rpc_bind(&g_sound_server, SERVER_SOUND)) {
        ps2_serial_puts("[demo] no sound library\n");
        return;
    }
    const int32_t thread = ps2_create_thread(demo_sound_thread, g_sound_thread_stack, sizeof g_sound_thread_stack, 32);
    *SOUND_THREAD_ID_WORD = (uint32_t)thread;
    ps2_start_thread(thread, 0);

    /* The start: configuration words sizing the tables, no boot upload. */
    clear_bytes(g_send, 312);
    put_word(g_send + 8, 4);
    put_word(g_send + 24, 8);
    put_word(g_send + 28, 6);
    put_word(g_send + 32, 2);
    put_word(g_send + 36, 1);
    const int32_t started = rpc_call_receiving(&g_sound_server, OZM_START, 312, 4);

    clear_bytes(g_send, 28);
    put_word(g_send + 0, (uint32_t)&demo_sound_fill);
    put_word(g_send + 4, 2);
    put_word(g_send + 8, 2);
    put_word(g_send + 12, PCM_FRAMES);
    put_word(g_send + 16, 4 * PCM_FRAMES);
    put_word(g_send + 20, 48000);
    put_word(g_send + 24, 0x600);
    rpc_call_receiving(&g_sound_server, OZM_PCM_CREATE, 28, 8);
    const uint32_t stream = g_receive[1];

    clear_bytes(g_send, 1988);
    put_word(g_send + 1540 + 4, 0x10000000u);
    put_word(g_send + 1540 + 20, 0x1000u);
    rpc_call_receiving(&g_sound_server, OZM_STREAM_BATCH, 1988, 0);
    ps2_serial_puts("[demo] sound: start=");
    ps2_serial_put_hex((uint32_t)started);
    ps2_serial_puts(" stream=");
    ps2_serial_put_hex(stream);
    ps2_serial_putc('\n');
}

/* ---- the pad ------------------------------------------------------------------------- */

/* Pad 1 through the pad server: its modules from the disc root, then port 0
   slot 0 opened on a 256-byte area into which the host writes a pad frame 60
   times a second, alternating halves (the newer half has the larger counter
   at offset 88). Each new press of a direction moves the player one step. */
enum {
    SERVER_PAD = 0x80000100u,
    PAD_OPEN = 1,
    PAD_UP = 1u << 4,
    PAD_RIGHT = 1u << 5,
    PAD_DOWN = 1u << 6,
    PAD_LEFT = 1u << 7,
};
#define DEMO_PLAYER_STEP 16

static struct rpc_client g_pad_server;
static volatile unsigned char g_pad_area[256] __attribute__((aligned(64)));
static uint32_t g_pad_open = 0;
static uint32_t g_pad_held = 0; /* active high */

static void open_pad(void) {
    if (!rpc_bind(&g_loadfile_server, SERVER_LOADFILE) || load_module("cdrom0:\\SIO2MAN.IRX;1") <= 0 ||
        load_module("cdrom0:\\PADMAN.IRX;1") <= 0 || !rpc_bind(&g_pad_server, SERVER_PAD)) {
        ps2_serial_puts("[demo] no pad\n");
        return;
    }
    clear_bytes(g_send, 128);
    put_word(g_send, PAD_OPEN);
    put_word(g_send + 16, (uint32_t)g_pad_area);
    rpc_header(&g_pad_server, CMD_CALL);
    g_packet[8] = 1;
    g_packet[9] = 128;
    g_packet[10] = (uint32_t)g_pad_reply;
    g_packet[11] = 128;
    g_packet[12] = 1;
    g_packet[13] = g_pad_server.server_block;
    g_pad_open = rpc_send(&g_pad_server, 128) && g_pad_reply[3] == 1;
    ps2_serial_puts(g_pad_open ? "[demo] pad 1 open\n" : "[demo] pad 1 did not open\n");
}

static uint32_t pad_word(uint32_t offset) {
    return (uint32_t)g_pad_area[offset] | ((uint32_t)g_pad_area[offset + 1] << 8) |
           ((uint32_t)g_pad_area[offset + 2] << 16) | ((uint32_t)g_pad_area[offset + 3] << 24);
}

static int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

/* The newest pad frame's buttons; a press that was not held before moves
   the player one step, inside the screen. */
static void read_pad(void) {
    if (!g_pad_open) {
        return;
    }
    const uint32_t base = pad_word(128 + 88) > pad_word(88) ? 128u : 0u;
    const uint32_t held = ~((uint32_t)g_pad_area[base + 2] | ((uint32_t)g_pad_area[base + 3] << 8)) & 0xFFFFu;
    const uint32_t pressed = held & ~g_pad_held;
    g_pad_held = held;
    if ((pressed & (PAD_UP | PAD_RIGHT | PAD_DOWN | PAD_LEFT)) == 0 || !g_world.level_loaded) {
        return;
    }
    const int32_t dx = ((pressed & PAD_RIGHT) ? DEMO_PLAYER_STEP : 0) - ((pressed & PAD_LEFT) ? DEMO_PLAYER_STEP : 0);
    const int32_t dy = ((pressed & PAD_DOWN) ? DEMO_PLAYER_STEP : 0) - ((pressed & PAD_UP) ? DEMO_PLAYER_STEP : 0);
    g_world.player_x = clamp(g_world.player_x + dx, 0, DEMO_WIDTH - DEMO_PLAYER_SIZE);
    g_world.player_y = clamp(g_world.player_y + dy, 0, DEMO_HEIGHT - DEMO_PLAYER_SIZE);
    ps2_serial_puts("[demo] player x=");
    ps2_serial_put_uint((uint32_t)g_world.player_x);
    ps2_serial_puts(" y=");
    ps2_serial_put_uint((uint32_t)g_world.player_y);
    ps2_serial_putc('\n');
}

/* ---- one frame ---------------------------------------------------------------------- */

/* Both chains of the frame at time t into the packets of `buffer`. */
static void build_frame(uint32_t buffer, uint32_t t) {
    struct demo_scene scene;
    demo_scene_at(t, &g_world, &scene);
    build_frame_chain(buffer, &scene);
    build_player_chain(buffer, &scene);
}

static void send_frame(uint32_t buffer) {
    dma_send_chain(g_frame_chain[buffer]);
    if (g_world.level_loaded) {
        vif1_send_chain(g_player_chain[buffer]);
    }
}

static void show_buffer(uint32_t buffer) {
    gs_priv_write(GS_DISPFB1, kFramePage[buffer] | (FRAME_WIDTH_UNITS << 9), 0);
}

/* ---- vertical blank and the builder thread ----------------------------------------- */

static volatile uint32_t g_vblank_count = 0;
static int32_t g_vsync_sema = -1;  /* signalled at every vertical blank */
static int32_t g_build_sema = -1;  /* a frame to build */
static int32_t g_built_sema = -1;  /* the frame is built */
static volatile uint32_t g_build_buffer = 0;
static volatile uint32_t g_build_time = 0;

static int32_t vblank_handler(int32_t cause) {
    (void)cause;
    g_vblank_count = g_vblank_count + 1;
    syscall4(kSyscallISignalSema, (uint32_t)g_vsync_sema, 0, 0, 0);
    return 0;
}

/* The next vertical blank: blanks that came while the frame was drawn are
   dropped, then the thread sleeps on the semaphore until the next one. */
static void wait_vsync(void) {
    while (ps2_poll_sema(g_vsync_sema) >= 0) {
    }
    ps2_wait_sema(g_vsync_sema);
}

static void builder_thread(void* arg) {
    (void)arg;
    for (;;) {
        ps2_wait_sema(g_build_sema);
        build_frame(g_build_buffer, g_build_time);
        ps2_signal_sema(g_built_sema);
    }
}

static uint32_t g_builder_stack[4096] __attribute__((aligned(16)));

/* ---- entry points (called from demo_start.S) ------------------------------------- */

/* Video mode, display, the disc files, the save and the first picture, before
   any interrupt handler or second thread exists: this much runs the same in
   every run with the same disc and card. */
void demo_boot(void) {
    syscall4(kSyscallGsSetCrt, 1, 2, 1, 0); /* interlaced NTSC, frame mode */
    gs_priv_write(GS_PMODE, 0xFF25, 0);     /* read circuit 1, alpha from ALP = 0xFF */
    gs_priv_write(GS_DISPLAY1, 636 | (50u << 12) | (3u << 23), (DEMO_WIDTH * 4 - 1) | ((DEMO_HEIGHT - 1u) << 12));
    gs_priv_write(GS_BGCOLOR, 0, 0);
    REG32(D_CTRL) = 1; /* DMA on */

    read_disc();
    read_save();
    write_save();

    struct demo_scene first;
    demo_scene_at(0, &g_world, &first);
    build_border(&first);
    if (g_texture_loaded) {
        upload_texture(DISC_TEXTURE);
    }
    upload_player_program();
    build_frame(0, 0);
    send_frame(0);
    show_buffer(0);
}

/* The main loop: while the builder thread builds the next frame into the
   hidden buffer's packets, wait for the vertical blank; then send them and
   show that buffer at the following blank. */
void demo_run(void) {
    start_sound();
    open_pad();
    g_vsync_sema = ps2_create_sema(0, 1);
    g_build_sema = ps2_create_sema(0, 1);
    g_built_sema = ps2_create_sema(0, 1);
    const int32_t builder = ps2_create_thread(builder_thread, g_builder_stack, sizeof g_builder_stack, 1);
    ps2_start_thread(builder, 0);

    g_vblank_count = 0;
    syscall4(kSyscallAddIntcHandler, kIntcVblankStart, (uint32_t)vblank_handler, 0, 0);
    syscall4(kSyscallEnableIntc, kIntcVblankStart, 0, 0, 0);
    uint32_t buffer = 1;
    for (;;) {
        read_pad();
        g_build_buffer = buffer;
        g_build_time = g_vblank_count;
        ps2_signal_sema(g_build_sema);
        ps2_wait_sema(g_built_sema);
        send_frame(buffer);
        wait_vsync();
        show_buffer(buffer);
        buffer ^= 1u;
    }
}
