/* The GS pixel rules the demo does not use, in one picture: a grid of cells,
   one column per alpha-test method (NEVER ... NOTEQUAL against AREF 0x80)
   and one row per failure mode (KEEP, FB_ONLY, ZB_ONLY, RGB_ONLY). Each cell
   is a grey square with a Gouraud quad over it whose alpha climbs by one a
   pixel from 0x64 on the left to 0x9C on the right, through AREF itself, so
   the test splits the quad where its method says, to the pixel. A white overlay blended by destination alpha over the lower
   half of every cell then shows the alpha each pixel kept. The program sets
   the display up like the demo, draws once through GIF DMA and returns. */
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
#define D2_CHCR 0x1000A000u
#define D2_QWC 0x1000A020u
#define D2_TADR 0x1000A030u
#define D_CTRL 0x1000E000u
#define D_STAT 0x1000E010u
#define UNCACHED(p) ((volatile uint32_t*)(((uint32_t)(p)) | 0x20000000u))
#define PHYSICAL(p) (((uint32_t)(p)) & 0x0FFFFFFFu)

enum {
    GS_XYOFFSET_1 = 0x18, GS_PRMODECONT = 0x1A, GS_SCISSOR_1 = 0x40, GS_ALPHA_1 = 0x42, GS_TEST_1 = 0x47,
    GS_PABE = 0x49, GS_FBA_1 = 0x4A, GS_FRAME_1 = 0x4C, GS_ZBUF_1 = 0x4E,
};
enum { PRIM_TRISTRIP = 4, PRIM_SPRITE = 6 };
#define PRIM_IIP (1u << 3)
#define PRIM_ABE (1u << 6)
enum { GIF_PACKED = 0 };
enum { GIF_REG_RGBAQ = 0x1, GIF_REG_XYZ2 = 0x5, GIF_REG_AD = 0xE };
enum { DMA_END = 7 };

#define WIDTH 640
#define HEIGHT 448
#define OFFSET 2048
#define COLUMNS 8
#define ROWS 4
#define CELL_X0 32
#define CELL_Y0 16
#define CELL_STEP_X 72
#define CELL_STEP_Y 104
#define CELL_W 64
#define CELL_H 96

static uint32_t g_chain[4 * 720] __attribute__((aligned(16)));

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

static void gif_tag(struct packet* k, uint32_t nloop, uint32_t eop, uint32_t prim, uint32_t nreg, uint32_t regs) {
    const uint32_t pre = prim != 0xFFFFFFFFu ? 1u : 0u;
    q4(k, nloop | (eop << 15), (pre << 14) | ((pre ? prim : 0u) << 15) | (GIF_PACKED << 26) | (nreg << 28), regs, 0);
}

static void ad(struct packet* k, uint32_t reg, uint32_t lo, uint32_t hi) { q4(k, lo, hi, reg, 0); }

static uint32_t xy(int32_t v) { return (uint32_t)((v + OFFSET) << 4); }

static void vertex(struct packet* k, uint32_t r, uint32_t g, uint32_t b, uint32_t a, int32_t x, int32_t y) {
    q4(k, r, g, b, a);
    q4(k, xy(x), xy(y), 0, 0);
}

static void sprite(struct packet* k, uint32_t prim, uint32_t r, uint32_t g, uint32_t b, uint32_t a, int32_t x0,
                   int32_t y0, int32_t x1, int32_t y1) {
    gif_tag(k, 1, 0, prim, 3, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4) | (GIF_REG_XYZ2 << 8));
    q4(k, r, g, b, a);
    q4(k, xy(x0), xy(y0), 0, 0);
    q4(k, xy(x1), xy(y1), 0, 0);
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

    struct packet k = {UNCACHED(g_chain)};
    volatile uint32_t* tag = k.p;
    q4(&k, 0, 0, 0, 0); /* the end tag, sized below */
    volatile uint32_t* data = k.p;

    gif_tag(&k, 9, 0, 0xFFFFFFFFu, 1, GIF_REG_AD);
    ad(&k, GS_FRAME_1, 0 | (10u << 16), 0);
    ad(&k, GS_ZBUF_1, 0, 1); /* no depth writes */
    ad(&k, GS_XYOFFSET_1, OFFSET << 4, OFFSET << 4);
    ad(&k, GS_SCISSOR_1, (WIDTH - 1) << 16, (HEIGHT - 1) << 16);
    ad(&k, GS_PRMODECONT, 1, 0);
    ad(&k, GS_TEST_1, 0, 0);
    ad(&k, GS_PABE, 0, 0);
    ad(&k, GS_FBA_1, 0, 0);
    ad(&k, GS_ALPHA_1, 0x54, 0); /* (Cs - Cd) * Ad + Cd */

    sprite(&k, PRIM_SPRITE, 16, 24, 56, 0, 0, 0, WIDTH, HEIGHT);
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            const int32_t x0 = CELL_X0 + column * CELL_STEP_X;
            const int32_t y0 = CELL_Y0 + row * CELL_STEP_Y;
            gif_tag(&k, 1, 0, 0xFFFFFFFFu, 1, GIF_REG_AD);
            ad(&k, GS_TEST_1, 0, 0);
            sprite(&k, PRIM_SPRITE, 96, 96, 96, 0, x0, y0, x0 + CELL_W, y0 + CELL_H);
            gif_tag(&k, 1, 0, 0xFFFFFFFFu, 1, GIF_REG_AD);
            /* ATE, the column's method, AREF 0x80, the row's failure mode. */
            ad(&k, GS_TEST_1, 1u | ((uint32_t)column << 1) | (0x80u << 4) | ((uint32_t)row << 12), 0);
            gif_tag(&k, 4, 0, PRIM_TRISTRIP | PRIM_IIP, 2, GIF_REG_RGBAQ | (GIF_REG_XYZ2 << 4));
            vertex(&k, 255, 64, 0, 0x64, x0 + 4, y0 + 8);
            vertex(&k, 255, 64, 0, 0x64, x0 + 4, y0 + CELL_H - 8);
            vertex(&k, 0, 200, 255, 0x9C, x0 + CELL_W - 4, y0 + 8);
            vertex(&k, 0, 200, 255, 0x9C, x0 + CELL_W - 4, y0 + CELL_H - 8);
        }
    }
    /* The overlay shows the kept alpha: nearly white where it is about 0x80,
       none where the background's 0 stayed. */
    gif_tag(&k, 1, 0, 0xFFFFFFFFu, 1, GIF_REG_AD);
    ad(&k, GS_TEST_1, 0, 0);
    for (int row = 0; row < ROWS; ++row) {
        const int32_t y0 = CELL_Y0 + row * CELL_STEP_Y + CELL_H / 2;
        sprite(&k, PRIM_SPRITE | PRIM_ABE, 255, 255, 255, 0x80, CELL_X0, y0,
               CELL_X0 + (COLUMNS - 1) * CELL_STEP_X + CELL_W, y0 + CELL_H / 2);
    }
    gif_tag(&k, 0, 1, 0xFFFFFFFFu, 0, 0);
    tag[0] = ((uint32_t)(k.p - data) / 4u) | ((uint32_t)DMA_END << 28);

    REG32(D_STAT) = 1u << 2;
    REG32(D2_QWC) = 0;
    REG32(D2_TADR) = PHYSICAL(g_chain);
    REG32(D2_CHCR) = (1u << 2) | (1u << 8); /* chain mode, start */
    while ((REG32(D2_CHCR) & (1u << 8)) != 0) {
    }
    results[0] = (uint32_t)(k.p - data) / 4u;
    return 0;
}
