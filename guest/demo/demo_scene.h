/* The demo's scene as plain numbers: where every primitive of the picture at
   time t (vertical blanks since the first frame) lies and what colour it has,
   given what the demo found on the disc and on the memory card (the world).
   The guest turns it into GIF packets; the host model of the scene in
   tests/demo draws the same numbers by the GS drawing rules. Every motion
   repeats after DEMO_PERIOD blanks.

   The code is straight-line on purpose: the frame a guest draws contains no
   loop, so a run of the demo is reproducible dispatch for dispatch up to its
   first wait for a vertical blank. */
#ifndef VANTORRA_DEMO_SCENE_H
#define VANTORRA_DEMO_SCENE_H

#include <stdint.h>

#include "demo_assets.h"

#define DEMO_WIDTH 640
#define DEMO_HEIGHT 448
#define DEMO_PERIOD 256
#define DEMO_ORB_SIZE 64
#define DEMO_FAN_RIM 6
#define DEMO_FLOOR_VERTICES 14
#define DEMO_PLAYER_SIZE 40
#define DEMO_BADGE_RUNS_SHOWN 8

struct demo_vertex {
    int32_t x, y;          /* whole pixels */
    uint8_t r, g, b, a;    /* a = 0x80 is opaque */
    uint16_t u, v;         /* whole texels (textured sprites only) */
};

/* What the demo read before its first frame: the level file (the player's
   start and colour) and the save it found on the memory card. */
struct demo_world {
    uint32_t level_loaded;  /* 0: no level, no player */
    int32_t player_x, player_y;
    uint32_t player_rgb;
    uint32_t save_found;    /* 1: a save of an earlier run was read */
    uint32_t save_runs;     /* the runs that save counted */
};

struct demo_scene {
    uint8_t clear_r, clear_g, clear_b;
    struct demo_vertex floor[DEMO_FLOOR_VERTICES]; /* Gouraud triangle strip of six bands */
    struct demo_vertex fan[DEMO_FAN_RIM + 2];    /* flat triangle fan: centre, rim, rim again */
    struct demo_vertex tri[3];                   /* Gouraud triangle */
    struct demo_vertex panel[2];                 /* translucent flat sprite */
    struct demo_vertex orbs[3][2];               /* textured, blended sprites */
    struct demo_vertex border[5];                /* flat line strip */
    struct demo_vertex badge[2];                 /* flat sprite: green with a save found, red without */
    uint32_t player_shown;
    struct demo_vertex player[2];                /* flat sprite placed by the VU1 program */
};

static inline int32_t demo_sin(uint32_t step) { return demo_sin_table[step & 255u]; }
static inline int32_t demo_cos(uint32_t step) { return demo_sin_table[(step + 64u) & 255u]; }

static inline void demo_set(struct demo_vertex* v, int32_t x, int32_t y, uint32_t rgb, uint8_t a) {
    v->x = x;
    v->y = y;
    v->r = (uint8_t)(rgb >> 16);
    v->g = (uint8_t)(rgb >> 8);
    v->b = (uint8_t)rgb;
    v->a = a;
    v->u = 0;
    v->v = 0;
}

/* A point on a circle of radius r around (cx, cy) at the given angle step. */
static inline void demo_on_circle(struct demo_vertex* v, int32_t cx, int32_t cy, int32_t r, uint32_t step,
                                  uint32_t rgb) {
    demo_set(v, cx + ((r * demo_cos(step)) >> 12), cy + ((r * demo_sin(step)) >> 12), rgb, 0x80);
}

/* A corner (bx, by) of a shape around (cx, cy), turned by the angle step. */
static inline void demo_turned(struct demo_vertex* v, int32_t cx, int32_t cy, int32_t bx, int32_t by,
                               uint32_t step, uint32_t rgb) {
    const int32_t c = demo_cos(step);
    const int32_t s = demo_sin(step);
    demo_set(v, cx + ((bx * c - by * s) >> 12), cy + ((bx * s + by * c) >> 12), rgb, 0x80);
}

/* An orb: its top-left corner follows a Lissajous path. */
static inline void demo_orb(struct demo_vertex* o, uint32_t t, int32_t ax, uint32_t fx, uint32_t px, int32_t ay,
                            uint32_t fy, uint32_t py, uint32_t tint) {
    const int32_t x = 288 + ((ax * demo_sin(t * fx + px)) >> 12);
    const int32_t y = 210 + ((ay * demo_sin(t * fy + py)) >> 12);
    demo_set(&o[0], x, y, tint, 0x80);
    demo_set(&o[1], x + DEMO_ORB_SIZE, y + DEMO_ORB_SIZE, tint, 0x80);
    o[1].u = DEMO_TEXTURE_SIZE;
    o[1].v = DEMO_TEXTURE_SIZE;
}

/* The save badge in the top-right corner: its width grows with the runs the
   save counted (up to DEMO_BADGE_RUNS_SHOWN). */
static inline void demo_badge(struct demo_vertex* b, const struct demo_world* w) {
    const uint32_t runs = w->save_found ? (w->save_runs < DEMO_BADGE_RUNS_SHOWN ? w->save_runs : DEMO_BADGE_RUNS_SHOWN) : 0;
    const uint32_t rgb = w->save_found ? 0x40D060u : 0xD04040u;
    demo_set(&b[0], 600 - 16 - 8 * (int32_t)runs, 16, rgb, 0x80);
    demo_set(&b[1], 616, 32, rgb, 0x80);
}

static inline void demo_scene_at(uint32_t t, const struct demo_world* w, struct demo_scene* s) {
    const uint32_t fan_rgb = 0xF0BE3C;
    const uint32_t fan_step = t;
    const uint32_t tri_step = 0u - 2u * t;
    const uint32_t pulse = (uint32_t)(demo_sin(t * 2u) + 4096) >> 7; /* 0..64 */

    s->clear_r = 12;
    s->clear_g = 14;
    s->clear_b = 40;

    /* The floor's bands reach past both screen edges: every triangle of the
       strip is 1024 x 32 pixels, twice its area is 2^15, so its colour
       weights at pixel centres are exact binary fractions. */
    demo_set(&s->floor[0], -192, 256, 0x1E2A6E, 0x80);
    demo_set(&s->floor[1], 832, 256, 0x3A1C5F, 0x80);
    demo_set(&s->floor[2], -192, 288, 0x2D2C78, 0x80);
    demo_set(&s->floor[3], 832, 288, 0x46226B, 0x80);
    demo_set(&s->floor[4], -192, 320, 0x3C2D82, 0x80);
    demo_set(&s->floor[5], 832, 320, 0x522878, 0x80);
    demo_set(&s->floor[6], -192, 352, 0x4B328C, 0x80);
    demo_set(&s->floor[7], 832, 352, 0x603282, 0x80);
    demo_set(&s->floor[8], -192, 384, 0x5A3796, 0x80);
    demo_set(&s->floor[9], 832, 384, 0x6E3C8C, 0x80);
    demo_set(&s->floor[10], -192, 416, 0x693EA0, 0x80);
    demo_set(&s->floor[11], 832, 416, 0x7F4898, 0x80);
    demo_set(&s->floor[12], -192, 448, 0x7846AA, 0x80);
    demo_set(&s->floor[13], 832, 448, 0x9655B4, 0x80);

    demo_set(&s->fan[0], 160, 150, fan_rgb, 0x80);
    demo_on_circle(&s->fan[1], 160, 150, 97, fan_step + 0u, fan_rgb);
    demo_on_circle(&s->fan[2], 160, 150, 97, fan_step + 43u, fan_rgb);
    demo_on_circle(&s->fan[3], 160, 150, 97, fan_step + 85u, fan_rgb);
    demo_on_circle(&s->fan[4], 160, 150, 97, fan_step + 128u, fan_rgb);
    demo_on_circle(&s->fan[5], 160, 150, 97, fan_step + 171u, fan_rgb);
    demo_on_circle(&s->fan[6], 160, 150, 97, fan_step + 213u, fan_rgb);
    demo_on_circle(&s->fan[7], 160, 150, 97, fan_step + 0u, fan_rgb);

    /* Unturned, the triangle spans 128 x 256 pixels (twice its area is 2^15). */
    demo_turned(&s->tri[0], 482, 151, 80, 0, tri_step, 0xFF2A3C);
    demo_turned(&s->tri[1], 482, 151, -48, 128, tri_step, 0x33F248);
    demo_turned(&s->tri[2], 482, 151, -48, -128, tri_step, 0x2D47FD);

    demo_set(&s->panel[0], 40, 378, 0xFFF0D0, (uint8_t)(0x18 + (pulse >> 1)));
    demo_set(&s->panel[1], 600, 430, 0xFFF0D0, (uint8_t)(0x18 + (pulse >> 1)));

    demo_orb(s->orbs[0], t, 210, 1u, 0u, 130, 2u, 64u, 0xFF7878);
    demo_orb(s->orbs[1], t, 230, 2u, 85u, 110, 1u, 20u, 0x78FF8C);
    demo_orb(s->orbs[2], t, 190, 3u, 170u, 120, 1u, 128u, 0x82A0FF);

    demo_set(&s->border[0], 4, 4, 0xC8C8DC, 0x80);
    demo_set(&s->border[1], 635, 4, 0xC8C8DC, 0x80);
    demo_set(&s->border[2], 635, 443, 0xC8C8DC, 0x80);
    demo_set(&s->border[3], 4, 443, 0xC8C8DC, 0x80);
    demo_set(&s->border[4], 4, 4, 0xC8C8DC, 0x80);

    demo_badge(s->badge, w);
    s->player_shown = w->level_loaded;
    demo_set(&s->player[0], w->player_x, w->player_y, w->player_rgb, 0x80);
    demo_set(&s->player[1], w->player_x + DEMO_PLAYER_SIZE, w->player_y + DEMO_PLAYER_SIZE, w->player_rgb, 0x80);
}

#endif
