/* Two triangles drawn by a VU1 micro program. The GS is set up over GIF DMA
   (path 3); then one VIF1 DMA chain uploads the micro program (its words are
   data below, so the catalog generator finds the upload), sends an 8x8
   texture to GS memory with DIRECT (path 2), UNPACKs a GIF packet of a
   textured and a Gouraud triangle into VU1 data memory, sets ITOP to it and
   starts the program with MSCAL; the program reads ITOP and XGKICKs the
   packet (path 1). FLUSH waits for its end. The program then returns.
   Not a differential program: it needs the runtime's VIF1, VU1 and GS. */
#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0;

static inline int32_t syscall4(int32_t number, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    register int32_t v1 __asm__("$3") = number;
    register uint32_t r4 __asm__("$4") = a0;
    register uint32_t r5 __asm__("$5") = a1;
    register uint32_t r6 __asm__("$6") = a2;
    register uint32_t r7 __asm__("$7") = a3;
    register int32_t v0 __asm__("$2");
    __asm__ volatile("syscall" : "=r"(v0) : "r"(v1), "r"(r4), "r"(r5), "r"(r6), "r"(r7) : "memory");
    return v0;
}

#define REG32(address) (*(volatile uint32_t*)(address))
#define GS_PMODE 0x12000000u
#define GS_DISPFB1 0x12000070u
#define GS_DISPLAY1 0x12000080u
#define GS_BGCOLOR 0x120000E0u
#define D1_CHCR 0x10009000u
#define D1_QWC 0x10009020u
#define D1_TADR 0x10009030u
#define D2_CHCR 0x1000A000u
#define D2_QWC 0x1000A020u
#define D2_TADR 0x1000A030u
#define D_CTRL 0x1000E000u
#define D_STAT 0x1000E010u
#define UNCACHED(p) ((volatile uint32_t*)(((uint32_t)(p)) | 0x20000000u))
#define PHYSICAL(p) (((uint32_t)(p)) & 0x0FFFFFFFu)

enum {
    GS_TEX0_1 = 0x06, GS_XYOFFSET_1 = 0x18, GS_PRMODECONT = 0x1A, GS_TEX1_1 = 0x14, GS_SCISSOR_1 = 0x40,
    GS_TEST_1 = 0x47, GS_FRAME_1 = 0x4C, GS_ZBUF_1 = 0x4E, GS_BITBLTBUF = 0x50, GS_TRXPOS = 0x51,
    GS_TRXREG = 0x52, GS_TRXDIR = 0x53,
};
enum { PRIM_TRIANGLE = 3, PRIM_SPRITE = 6 };
#define PRIM_IIP (1u << 3)
#define PRIM_TME (1u << 4)
#define PRIM_FST (1u << 8)
enum { GIF_REG_RGBAQ = 0x1, GIF_REG_UV = 0x3, GIF_REG_XYZ2 = 0x5, GIF_REG_AD = 0xE };
enum { DMA_REFE = 0, DMA_CNT = 1, DMA_REF = 3, DMA_END = 7 };

#define VIF_NOP 0x00000000u
#define VIF_STCYCL(cl, wl) (0x01000000u | ((wl) << 8) | (cl))
#define VIF_ITOP(v) (0x04000000u | (v))
#define VIF_FLUSH 0x11000000u
#define VIF_MSCAL(pair) (0x14000000u | (pair))
#define VIF_MPG(num, pair) (0x4A000000u | ((num) << 16) | (pair))
#define VIF_DIRECT(quads) (0x50000000u | (quads))
#define VIF_UNPACK_V4_32(num, address) (0x6C000000u | ((num) << 16) | (address))

#define WIDTH 640
#define HEIGHT 448
#define OFFSET 2048
#define TEXTURE_BLOCK 0x1200u /* past the 640x448 frame */

/* The micro program as its upload: a NOP so the MPG code sits on a 64-bit
   boundary's second word, the MPG code, then (lower, upper) per pair.
     XITOP vi1          -- the packet's address
     NOP
     XGKICK vi1         -- send it on path 1
     NOP with the E bit
     NOP                -- the E bit's delay pair */
#define VU_UPPER_NOP 0x000002FFu
#define VU_UPPER_NOP_E 0x400002FFu
#define VU_LOWER_NOP 0x8000033Cu
#define VU_XITOP_VI1 0x800106BDu
#define VU_XGKICK_VI1 0x80000EFCu
static const uint32_t g_micro_upload[12] __attribute__((aligned(16))) = {
    VIF_NOP,       VIF_MPG(5, 0),
    VU_XITOP_VI1,  VU_UPPER_NOP,
    VU_LOWER_NOP,  VU_UPPER_NOP,
    VU_XGKICK_VI1, VU_UPPER_NOP,
    VU_LOWER_NOP,  VU_UPPER_NOP_E,
    VU_LOWER_NOP,  VU_UPPER_NOP,
};

static uint32_t g_gif_chain[4 * 64] __attribute__((aligned(16)));
static uint32_t g_vif_chain[4 * 128] __attribute__((aligned(16)));

struct packet {
    volatile uint32_t* p;
};

static void q4(struct packet* k, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    k->p[0] = w0;
    k->p[1] = w1;
    k->p[2] = w2;
    k->p[3] = w3;
    k->p += 4;
}

/* PACKED GIF tag; prim 0xFFFFFFFF for none. */
static void gif_tag(struct packet* k, uint32_t nloop, uint32_t eop, uint32_t prim, uint32_t nreg, uint32_t regs) {
    const uint32_t pre = prim != 0xFFFFFFFFu ? 1u : 0u;
    q4(k, nloop | (eop << 15), (pre << 14) | ((pre ? prim : 0u) << 15) | (nreg << 28), regs, 0);
}

static void ad(struct packet* k, uint32_t reg, uint32_t lo, uint32_t hi) { q4(k, lo, hi, reg, 0); }

static uint32_t xy(int32_t v) { return (uint32_t)((v + OFFSET) << 4); }

/* Texel (u, v) of the 8x8 texture: four 4x4 squares of four colours. */
uint32_t texel(uint32_t u, uint32_t v) {
    static const uint32_t colours[4] = {0xFF2040F0u, 0xFF40C0FFu, 0xFF30D040u, 0xFFE0E0E0u};
    return colours[((u >> 2) & 1u) | (((v >> 2) & 1u) << 1)];
}

static void setup_gs(void) {
    struct packet k = {UNCACHED(g_gif_chain)};
    volatile uint32_t* tag = k.p;
    q4(&k, 0, 0, 0, 0);
    volatile uint32_t* data = k.p;
    gif_tag(&k, 9, 0, 0xFFFFFFFFu, 1, GIF_REG_AD);
    ad(&k, GS_FRAME_1, 0 | (10u << 16), 0);
    ad(&k, GS_ZBUF_1, 0, 1); /* no depth writes */
    ad(&k, GS_XYOFFSET_1, OFFSET << 4, OFFSET << 4);
    ad(&k, GS_SCISSOR_1, (WIDTH - 1) << 16, (HEIGHT - 1) << 16);
    ad(&k, GS_PRMODECONT, 1, 0);
    ad(&k, GS_TEST_1, 0, 0);
    ad(&k, GS_TEX1_1, 0, 0); /* nearest */
    /* TBP0, TBW 1, PSMCT32, TW = TH = 3 (8x8), TCC 0, TFX DECAL. */
    ad(&k, GS_TEX0_1, TEXTURE_BLOCK | (1u << 14) | (3u << 26) | (3u << 30), (1u << 3));
    ad(&k, GS_TEST_1, 0, 0);
    /* The background. */
    gif_tag(&k, 1, 1, PRIM_SPRITE, 3, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4) | (GIF_REG_XYZ2 << 8));
    q4(&k, 16, 24, 56, 0x80);
    q4(&k, xy(0), xy(0), 0, 0);
    q4(&k, xy(WIDTH), xy(HEIGHT), 0, 0);
    tag[0] = ((uint32_t)(k.p - data) / 4u) | ((uint32_t)DMA_END << 28);

    REG32(D2_QWC) = 0;
    REG32(D2_TADR) = PHYSICAL(g_gif_chain);
    REG32(D2_CHCR) = (1u << 2) | (1u << 8); /* chain mode, start */
    while ((REG32(D2_CHCR) & (1u << 8)) != 0) {
    }
}

/* One triangle vertex of the path 1 packet. */
static void vertex(struct packet* k, uint32_t r, uint32_t g, uint32_t b, int32_t x, int32_t y, int textured,
                   int32_t u0, int32_t v0) {
    q4(k, r, g, b, 0x80);
    if (textured) {
        /* 16 pixels a texel across, 8 down: the 8x8 texture covers the
           triangle's 128x64 box once. */
        q4(k, (uint32_t)(x - u0), (uint32_t)(y - v0) * 2u, 0, 0);
    }
    q4(k, xy(x), xy(y), 0, 0);
}

static uint32_t run_vif1(void) {
    struct packet k = {UNCACHED(g_vif_chain)};
    /* The upload, by reference. */
    q4(&k, (sizeof g_micro_upload / 16u) | ((uint32_t)DMA_REF << 28), PHYSICAL(g_micro_upload), 0, 0);

    volatile uint32_t* tag = k.p;
    q4(&k, 0, 0, 0, 0);
    volatile uint32_t* data = k.p;
    /* The texture through DIRECT: transfer registers, then the image. */
    q4(&k, VIF_NOP, VIF_NOP, VIF_NOP, VIF_DIRECT(22));
    gif_tag(&k, 4, 0, 0xFFFFFFFFu, 1, GIF_REG_AD);
    ad(&k, GS_BITBLTBUF, 0, TEXTURE_BLOCK | (1u << 16));
    ad(&k, GS_TRXPOS, 0, 0);
    ad(&k, GS_TRXREG, 8, 8);
    ad(&k, GS_TRXDIR, 0, 0);
    q4(&k, 16 | (1u << 15), 2u << 26, 0, 0); /* IMAGE, 16 quadwords */
    for (uint32_t v = 0; v < 8; ++v) {
        for (uint32_t u = 0; u < 8; u += 4) {
            q4(&k, texel(u, v), texel(u + 1, v), texel(u + 2, v), texel(u + 3, v));
        }
    }
    /* The triangles' packet into data memory at quadword 0x40. */
    q4(&k, VIF_STCYCL(1, 1), VIF_ITOP(0x40), VIF_NOP, VIF_UNPACK_V4_32(17, 0x40));
    gif_tag(&k, 3, 0, PRIM_TRIANGLE | PRIM_TME | PRIM_FST, 3,
            GIF_REG_RGBAQ | (GIF_REG_UV << 4) | (GIF_REG_XYZ2 << 8));
    vertex(&k, 0x80, 0x80, 0x80, 100, 100, 1, 100, 100);
    vertex(&k, 0x80, 0x80, 0x80, 228, 100, 1, 100, 100);
    vertex(&k, 0x80, 0x80, 0x80, 100, 164, 1, 100, 100);
    gif_tag(&k, 3, 1, PRIM_TRIANGLE | PRIM_IIP, 2, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4));
    vertex(&k, 255, 0, 0, 340, 200, 0, 0, 0);
    vertex(&k, 0, 255, 0, 468, 200, 0, 0, 0);
    vertex(&k, 0, 0, 255, 340, 264, 0, 0, 0);
    /* Start the program at pair 0 and wait for its end. */
    q4(&k, VIF_MSCAL(0), VIF_FLUSH, VIF_NOP, VIF_NOP);
    tag[0] = ((uint32_t)(k.p - data) / 4u) | ((uint32_t)DMA_END << 28);

    REG32(D1_QWC) = 0;
    REG32(D1_TADR) = PHYSICAL(g_vif_chain);
    REG32(D1_CHCR) = 1u | (1u << 2) | (1u << 8); /* from memory, chain mode, start */
    while ((REG32(D1_CHCR) & (1u << 8)) != 0) {
    }
    return (REG32(D_STAT) >> 1) & 1u; /* CIS1 */
}

int main(void) {
    syscall4(2, 1, 2, 1, 0); /* GsSetCrt: interlaced NTSC, frame mode */
    REG32(GS_PMODE) = 0xFF25;
    REG32(GS_PMODE + 4) = 0;
    REG32(GS_DISPLAY1) = 636 | (50u << 12) | (3u << 23);
    REG32(GS_DISPLAY1 + 4) = (WIDTH * 4 - 1) | ((HEIGHT - 1u) << 12);
    REG32(GS_DISPFB1) = 0 | (10u << 9);
    REG32(GS_DISPFB1 + 4) = 0;
    REG32(GS_BGCOLOR) = 0;
    REG32(GS_BGCOLOR + 4) = 0;
    REG32(D_CTRL) = 1;

    setup_gs();
    results[0] = run_vif1();
    REG32(D_STAT) = 1u << 1; /* clears CIS1 */
    results[1] = (REG32(D_STAT) >> 1) & 1u;
    return 0;
}
