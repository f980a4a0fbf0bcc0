/* One picture drawn two ways. Mode 1 draws it only through the GS library,
   the GIF packet builder and the DMA channel library, whose functions below
   are empty stand-ins: the test that runs the program (tests/sdk_gs) binds
   the runtime's host replacements at their addresses. Mode 2 draws the same
   picture through packets built here by hand and sent by writing the GIF
   channel's registers. The two probe frames must be equal. Not a
   differential program: it needs the runtime's GS. */
#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x5CE40001u;
/* 1: through the SDK calls, 2: through hand-built packets (set by the test). */
volatile uint32_t scene_mode = 1;

/* ---- the SDK functions the test replaces ---------------------------------------- */

#define SDK_STUB(name, n)                                   \
    int32_t name(void) __attribute__((noinline, used));     \
    int32_t name(void) { return -(n); }

SDK_STUB(sceGsResetGraph, 101)
SDK_STUB(sceGsSetDefDBuffDc, 102)
SDK_STUB(sceGsSwapDBuffDc, 103)
SDK_STUB(sceGsSetDefLoadImage, 104)
SDK_STUB(sceGsExecLoadImage, 105)
SDK_STUB(sceGsSyncPath, 106)
SDK_STUB(sceGifPkInit, 107)
SDK_STUB(sceGifPkCnt, 108)
SDK_STUB(sceGifPkOpenGifTag, 109)
SDK_STUB(sceGifPkAddGsAD, 110)
SDK_STUB(sceGifPkCloseGifTag, 111)
SDK_STUB(sceGifPkRefLoadImage, 112)
SDK_STUB(sceGifPkEnd, 113)
SDK_STUB(sceGifPkTerminate, 114)
SDK_STUB(sceDmaSend, 115)
SDK_STUB(sceDmaSync, 116)

/* The SDK's calling convention: a0..a3 and t0..t3 as whole 64- or 128-bit
   registers, further words on the stack. sdk_call loads the eight argument
   registers with lq from a 16-byte-aligned block, copies eight stack words
   to the bottom of its frame and calls fn. */
struct sdk_args {
    uint32_t r[8][4]; /* a0..a3, t0..t3: four words each, low first */
    uint32_t stack[8];
} __attribute__((aligned(16)));

int32_t sdk_call(int32_t (*fn)(void), const struct sdk_args* args);
__asm__(
    "    .set push\n"
    "    .set noreorder\n"
    "    .text\n"
    "    .globl sdk_call\n"
    "    .type sdk_call, @function\n"
    "sdk_call:\n"
    "    addiu $sp, $sp, -48\n"
    "    sw $ra, 44($sp)\n"
    "    sw $s0, 40($sp)\n"
    "    move $s0, $a0\n"
    "    move $t9, $a1\n"
    "    lw $t0, 128($t9)\n"
    "    sw $t0, 0($sp)\n"
    "    lw $t0, 132($t9)\n"
    "    sw $t0, 4($sp)\n"
    "    lw $t0, 136($t9)\n"
    "    sw $t0, 8($sp)\n"
    "    lw $t0, 140($t9)\n"
    "    sw $t0, 12($sp)\n"
    "    lw $t0, 144($t9)\n"
    "    sw $t0, 16($sp)\n"
    "    lw $t0, 148($t9)\n"
    "    sw $t0, 20($sp)\n"
    "    lw $t0, 152($t9)\n"
    "    sw $t0, 24($sp)\n"
    "    lw $t0, 156($t9)\n"
    "    sw $t0, 28($sp)\n"
    "    lq $a0, 0($t9)\n"
    "    lq $a1, 16($t9)\n"
    "    lq $a2, 32($t9)\n"
    "    lq $a3, 48($t9)\n"
    "    lq $t0, 64($t9)\n"
    "    lq $t1, 80($t9)\n"
    "    lq $t2, 96($t9)\n"
    "    lq $t3, 112($t9)\n"
    "    jalr $s0\n"
    "    nop\n"
    "    lw $s0, 40($sp)\n"
    "    lw $ra, 44($sp)\n"
    "    jr $ra\n"
    "    addiu $sp, $sp, 48\n"
    "    .size sdk_call, . - sdk_call\n"
    "    .set pop\n");

static struct sdk_args g_args;

static void args_reset(void) {
    for (uint32_t i = 0; i < 8; ++i) {
        g_args.r[i][0] = g_args.r[i][1] = g_args.r[i][2] = g_args.r[i][3] = 0;
        g_args.stack[i] = 0;
    }
}

/* Register i := a 64-bit value given as two words. */
static void arg64(uint32_t i, uint32_t lo, uint32_t hi) {
    g_args.r[i][0] = lo;
    g_args.r[i][1] = hi;
}

static void arg(uint32_t i, uint32_t value) { arg64(i, value, 0); }

static int32_t call(int32_t (*fn)(void)) {
    const int32_t result = sdk_call(fn, &g_args);
    args_reset();
    return result;
}

/* ---- the scene ------------------------------------------------------------------ */

#define WIDTH 640
#define HEIGHT 448
#define ORIGIN_X (2048 - WIDTH / 2)
#define ORIGIN_Y (2048 - HEIGHT / 2)
#define PSMCT32 0u

#define IMAGE1_X 64u
#define IMAGE1_Y 48u
#define IMAGE1_SIZE 32u
#define IMAGE2_X 200u
#define IMAGE2_Y 80u
#define IMAGE2_SIZE 16u

enum { GS_PRIM = 0x00, GS_RGBAQ = 0x01, GS_XYZ2 = 0x05, GS_BITBLTBUF = 0x50, GS_TRXPOS = 0x51,
       GS_TRXREG = 0x52, GS_TRXDIR = 0x53 };

struct sprite {
    uint32_t x0, y0, x1, y1, rgba;
};
static const struct sprite kSprites[3] = {
    {300, 200, 420, 300, 0x800000FFu}, /* red */
    {360, 260, 520, 380, 0x8000FF00u}, /* green, over the red */
    {20, 400, 620, 430, 0x80FF8000u},  /* a blue-ish bar */
};

static uint32_t g_image1[IMAGE1_SIZE * IMAGE1_SIZE] __attribute__((aligned(16)));
static uint32_t g_image2[IMAGE2_SIZE * IMAGE2_SIZE] __attribute__((aligned(16)));
static uint32_t g_dbuff[816 / 4] __attribute__((aligned(16)));
static uint32_t g_image_record[4] __attribute__((aligned(16)));
static uint32_t g_builder[4] __attribute__((aligned(16)));
static uint32_t g_packet[4 * 256] __attribute__((aligned(16)));
static uint32_t g_hand[4 * 512] __attribute__((aligned(16)));

static void make_images(void) {
    for (uint32_t y = 0; y < IMAGE1_SIZE; ++y) {
        for (uint32_t x = 0; x < IMAGE1_SIZE; ++x) {
            g_image1[y * IMAGE1_SIZE + x] = (x * 8u) | (y * 8u) << 8 | 0x40u << 16 | 0x80u << 24;
        }
    }
    for (uint32_t i = 0; i < IMAGE2_SIZE * IMAGE2_SIZE; ++i) {
        g_image2[i] = (i * 0x01030507u) | 0x80000000u;
    }
}

static uint32_t xy_lo(uint32_t x, uint32_t y) { return ((ORIGIN_X + x) << 4) | ((ORIGIN_Y + y) << 4) << 16; }

/* ---- mode 1: the SDK calls ------------------------------------------------------ */

static void add_ad(uint32_t reg, uint32_t lo, uint32_t hi) {
    arg(0, (uint32_t)g_builder);
    arg(1, reg);
    arg64(2, lo, hi);
    call(sceGifPkAddGsAD);
}

static void draw_with_sdk(void) {
    arg(0, 0); arg(1, 1); arg(2, 2); arg(3, 1);
    results[0] = (uint32_t)call(sceGsResetGraph);

    /* Double buffer with clear packets; ztest 0 (always, Z writes off). */
    arg(0, (uint32_t)g_dbuff); arg(1, PSMCT32); arg(2, WIDTH); arg(3, HEIGHT);
    arg(4, 0); arg(5, 0x30); arg(6, 1);
    results[1] = (uint32_t)call(sceGsSetDefDBuffDc);
    arg(0, (uint32_t)g_dbuff); arg(1, 0);
    results[2] = (uint32_t)call(sceGsSwapDBuffDc); /* draw to page 0 */

    /* Image 1 straight into the frame: x, y, w, h in t0..t3; base, width, psm in a1..a3. */
    arg(0, (uint32_t)g_image_record); arg(1, 0); arg(2, WIDTH / 64); arg(3, PSMCT32);
    arg(4, IMAGE1_X); arg(5, IMAGE1_Y); arg(6, IMAGE1_SIZE); arg(7, IMAGE1_SIZE);
    results[3] = (uint32_t)call(sceGsSetDefLoadImage);
    arg(0, (uint32_t)g_image_record); arg(1, (uint32_t)g_image1);
    results[4] = (uint32_t)call(sceGsExecLoadImage);

    /* The sprites and image 2 through the packet builder, sent as one chain. */
    arg(0, (uint32_t)g_builder); arg(1, (uint32_t)g_packet);
    call(sceGifPkInit);
    arg(0, (uint32_t)g_builder);
    call(sceGifPkCnt);
    arg(0, (uint32_t)g_builder);
    arg64(1, 0x00008000u, 0x10000000u); /* NLOOP 0, EOP, PACKED, NREG 1 */
    g_args.r[1][2] = 0xE;               /* A+D */
    call(sceGifPkOpenGifTag);
    for (uint32_t i = 0; i < 3; ++i) {
        const struct sprite* s = &kSprites[i];
        add_ad(GS_PRIM, 6, 0);
        add_ad(GS_RGBAQ, s->rgba, 0);
        add_ad(GS_XYZ2, xy_lo(s->x0, s->y0), 0);
        add_ad(GS_XYZ2, xy_lo(s->x1, s->y1), 0);
    }
    arg(0, (uint32_t)g_builder);
    call(sceGifPkCloseGifTag);
    arg(0, (uint32_t)g_builder); arg(1, 0); arg(2, PSMCT32); arg(3, WIDTH / 64);
    arg(4, (uint32_t)g_image2); arg(5, IMAGE2_SIZE * IMAGE2_SIZE * 4 / 16); arg(6, IMAGE2_X); arg(7, IMAGE2_Y);
    g_args.stack[0] = IMAGE2_SIZE;
    g_args.stack[2] = IMAGE2_SIZE;
    call(sceGifPkRefLoadImage);
    arg(0, (uint32_t)g_builder);
    call(sceGifPkEnd);
    arg(0, (uint32_t)g_builder);
    results[5] = (uint32_t)call(sceGifPkTerminate) - (uint32_t)g_packet;
    arg(0, 2); arg(1, (uint32_t)g_packet);
    results[6] = (uint32_t)call(sceDmaSend);
    arg(0, 2); arg(1, 0);
    results[7] = (uint32_t)call(sceDmaSync);
    arg(0, 0);
    results[8] = (uint32_t)call(sceGsSyncPath);

    arg(0, (uint32_t)g_dbuff); arg(1, 1);
    results[9] = (uint32_t)call(sceGsSwapDBuffDc); /* show page 0 */
}

/* ---- mode 2: hand-built packets --------------------------------------------------- */

#define REG32(address) (*(volatile uint32_t*)(address))
#define D2_CHCR 0x1000A000u
#define D2_MADR 0x1000A010u
#define D2_QWC 0x1000A020u

struct packet {
    uint32_t* p;
};

static void q4(struct packet* k, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    k->p[0] = w0;
    k->p[1] = w1;
    k->p[2] = w2;
    k->p[3] = w3;
    k->p += 4;
}

static void ad(struct packet* k, uint32_t reg, uint32_t lo, uint32_t hi) { q4(k, lo, hi, reg, 0); }
static void ad_tag(struct packet* k, uint32_t nloop) { q4(k, nloop | 0x8000u, 0x10000000u, 0xE, 0); }

static void gs_priv_write(uint32_t address, uint32_t lo, uint32_t hi) {
    REG32(address) = lo;
    REG32(address + 4) = hi;
}

static void send(const uint32_t* begin, const struct packet* k) {
    REG32(D2_MADR) = (uint32_t)begin & 0x0FFFFFFFu;
    REG32(D2_QWC) = (uint32_t)(k->p - begin) / 4u;
    REG32(D2_CHCR) = 0x101u;
    while ((REG32(D2_CHCR) & 0x100u) != 0) {
    }
}

/* A drawing environment of one context: frame page fbp, Z at page 280 (masked). */
static void draw_env(struct packet* k, uint32_t context, uint32_t fbp) {
    ad(k, 0x4C + context, fbp | 10u << 16, 0);               /* FRAME */
    ad(k, 0x4E + context, 280u, 1);                          /* ZBUF: ZMSK */
    ad(k, 0x18 + context, ORIGIN_X << 4, ORIGIN_Y << 4);     /* XYOFFSET */
    ad(k, 0x40 + context, (WIDTH - 1) << 16, (HEIGHT - 1) << 16); /* SCISSOR */
    ad(k, 0x1A, 1, 0);                                       /* PRMODECONT */
    ad(k, 0x46, 1, 0);                                       /* COLCLAMP */
    ad(k, 0x45, 0, 0);                                       /* DTHE */
    ad(k, 0x47 + context, 0x30000u, 0);                      /* TEST: ZTE, always */
}

static void clear(struct packet* k, uint32_t context) {
    ad(k, 0x47 + context, 0x30000u, 0);
    ad(k, GS_PRIM, 6 | context << 9, 0);
    ad(k, GS_RGBAQ, 0, 0);
    ad(k, GS_XYZ2, xy_lo(0, 0), 0);
    ad(k, GS_XYZ2, xy_lo(WIDTH, HEIGHT), 0);
    ad(k, 0x47 + context, 0x30000u, 0);
}

static void display(uint32_t fbp) {
    gs_priv_write(0x12000000u, 0x8007u, 0);                              /* PMODE */
    gs_priv_write(0x12000020u, 3u, 0);                                   /* SMODE2 */
    gs_priv_write(0x12000070u, fbp | 10u << 9, 0);                        /* DISPFB1 */
    gs_priv_write(0x12000090u, fbp | 10u << 9, 0);                        /* DISPFB2 */
    const uint32_t lo = 636u | 32u << 12, hi = (WIDTH - 1) | (uint32_t)(HEIGHT - 1) << 12;
    gs_priv_write(0x12000080u, lo, hi);                                  /* DISPLAY1 */
    gs_priv_write(0x120000A0u, lo, hi);                                  /* DISPLAY2 */
    gs_priv_write(0x120000E0u, 0, 0);                                    /* BGCOLOR */
}

static void image(struct packet* k, const uint32_t* pixels, uint32_t x, uint32_t y, uint32_t size) {
    ad_tag(k, 4);
    ad(k, GS_BITBLTBUF, 0, 10u << 16);
    ad(k, GS_TRXPOS, 0, x | y << 16);
    ad(k, GS_TRXREG, size, size);
    ad(k, GS_TRXDIR, 0, 0);
    const uint32_t qwc = size * size / 4u;
    q4(k, qwc | 0x8000u, 0x08000000u, 0, 0); /* IMAGE */
    for (uint32_t i = 0; i < size * size; ++i) {
        *k->p++ = pixels[i];
    }
}

static void draw_by_hand(void) {
    struct packet k = {g_hand};
    ad_tag(&k, 22);
    draw_env(&k, 0, 0);
    draw_env(&k, 1, 0);
    clear(&k, 0);
    display(280);
    send(g_hand, &k);

    k.p = g_hand;
    image(&k, g_image1, IMAGE1_X, IMAGE1_Y, IMAGE1_SIZE);
    send(g_hand, &k);

    k.p = g_hand;
    ad_tag(&k, 12);
    for (uint32_t i = 0; i < 3; ++i) {
        const struct sprite* s = &kSprites[i];
        ad(&k, GS_PRIM, 6, 0);
        ad(&k, GS_RGBAQ, s->rgba, 0);
        ad(&k, GS_XYZ2, xy_lo(s->x0, s->y0), 0);
        ad(&k, GS_XYZ2, xy_lo(s->x1, s->y1), 0);
    }
    image(&k, g_image2, IMAGE2_X, IMAGE2_Y, IMAGE2_SIZE);
    send(g_hand, &k);

    k.p = g_hand;
    ad_tag(&k, 22);
    draw_env(&k, 0, 280);
    draw_env(&k, 1, 280);
    clear(&k, 1);
    send(g_hand, &k);
    display(0);
}

int main(void) {
    args_reset();
    make_images();
    if (scene_mode == 1) {
        draw_with_sdk();
    } else {
        draw_by_hand();
    }
    return 0;
}
