/* The bundled demo: a guest program that uses the console the way a game
   does. It sets the video mode through the kernel, programs the GS display
   for a 640x448 PSMCT32 picture in two frame buffers, uploads a texture with
   an IMAGE transfer, and every frame sends one GIF DMA chain that clears the
   back buffer and draws flat, Gouraud and textured blended primitives. A
   vertical-blank interrupt handler counts the blanks; the main loop shows
   the finished buffer at the next blank and draws the following frame with
   the scene of the current blank count (guest/demo/demo_scene.h).

   The demo reads no pad: the console's pad services are not offered to
   guests yet. */
#include <stdint.h>

#include "demo_scene.h"

/* ---- kernel calls ------------------------------------------------------------ */

enum {
    kSyscallGsSetCrt = 2,
    kSyscallAddIntcHandler = 16,
    kSyscallEnableIntc = 20,
};
enum { kIntcVblankStart = 2 };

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

/* Packet memory: one chain per frame, sent and finished before the next. */
static uint32_t g_frame_chain[4 * 160] __attribute__((aligned(16)));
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

/* The texture: BITBLTBUF, TRXPOS, TRXREG and TRXDIR, then an IMAGE tag whose
   data a refe tag takes straight from the texture array. */
static void upload_texture(void) {
    struct packet k = {UNCACHED(g_upload_chain)};
    const uint32_t qwords = DEMO_TEXTURE_SIZE * DEMO_TEXTURE_SIZE * 4u / 16u;
    dma_tag(&k, DMA_CNT, 6, 0);
    gif_tag(&k, 4, 0, 0xFFFFFFFFu, GIF_PACKED, 1, GIF_REG_AD);
    ad(&k, GS_BITBLTBUF, 0, TEXTURE_BLOCK | (1u << 16) | (0u << 24));
    ad(&k, GS_TRXPOS, 0, 0);
    ad(&k, GS_TRXREG, DEMO_TEXTURE_SIZE, DEMO_TEXTURE_SIZE);
    ad(&k, GS_TRXDIR, 0, 0);
    gif_tag(&k, qwords, 1, 0xFFFFFFFFu, GIF_IMAGE, 0, 0);
    dma_tag(&k, DMA_REFE, qwords, PHYSICAL(demo_orb_texture));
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

/* One frame into the frame buffer `buffer`: a cnt tag with the settings and the
   opaque primitives, a ref tag to the border packet, an end tag with the
   blended ones. */
static void draw_frame(uint32_t buffer, uint32_t t) {
    struct demo_scene scene;
    demo_scene_at(t, &scene);
    const struct demo_scene* s = &scene;

    struct packet k = {UNCACHED(g_frame_chain)};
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
    gif_tag(&k, 0, 1, 0xFFFFFFFFu, GIF_PACKED, 0, 0); /* end of packet */

    last_tag[0] = ((uint32_t)(k.p - last_data) / 4u) | ((uint32_t)DMA_END << 28);
    dma_send_chain(g_frame_chain);
}

static void show_buffer(uint32_t buffer) {
    gs_priv_write(GS_DISPFB1, kFramePage[buffer] | (FRAME_WIDTH_UNITS << 9), 0);
}

/* ---- vertical blank --------------------------------------------------------------- */

static volatile uint32_t g_vblank_count = 0;

static int32_t vblank_handler(int32_t cause) {
    (void)cause;
    g_vblank_count = g_vblank_count + 1;
    return 0;
}

static void wait_vblank(void) {
    const uint32_t seen = g_vblank_count;
    while (g_vblank_count == seen) {
    }
}

/* ---- entry points (called from demo_start.S) ------------------------------------- */

/* Video mode, display, texture and the first picture, before any interrupt
   handler exists: this much runs the same in every run. */
void demo_boot(void) {
    syscall4(kSyscallGsSetCrt, 1, 2, 1, 0); /* interlaced NTSC, frame mode */
    gs_priv_write(GS_PMODE, 0xFF25, 0);     /* read circuit 1, alpha from ALP = 0xFF */
    gs_priv_write(GS_DISPLAY1, 636 | (50u << 12) | (3u << 23), (DEMO_WIDTH * 4 - 1) | ((DEMO_HEIGHT - 1u) << 12));
    gs_priv_write(GS_BGCOLOR, 0, 0);
    REG32(D_CTRL) = 1; /* DMA on */

    struct demo_scene first;
    demo_scene_at(0, &first);
    build_border(&first);
    upload_texture();
    draw_frame(0, 0);
    show_buffer(0);
}

/* The main loop: draw the next frame into the hidden buffer, then show it at
   the next vertical blank. */
void demo_run(void) {
    g_vblank_count = 0;
    syscall4(kSyscallAddIntcHandler, kIntcVblankStart, (uint32_t)vblank_handler, 0, 0);
    syscall4(kSyscallEnableIntc, kIntcVblankStart, 0, 0, 0);
    uint32_t buffer = 1;
    for (;;) {
        draw_frame(buffer, g_vblank_count);
        wait_vblank();
        show_buffer(buffer);
        buffer ^= 1u;
    }
}
