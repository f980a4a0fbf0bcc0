/* The GS library's vertical-blank entry points used end to end: the program
   registers a callback with sceGsSyncVCallback, waits for vertical blanks
   with sceGsSyncV, then unregisters the callback. The runtime's host
   replacements are bound at two fixed addresses by the test that runs it
   (tests/sdk); the callback records the tick, sp and gp it ran with. Not a
   differential program: it needs the runtime's vertical-blank worker. */
#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x51CB0001u;

#define LIB_SCE_GS_SYNCV_CALLBACK 0x00F00000u
#define LIB_SCE_GS_SYNCV 0x00F00010u

typedef void (*vblank_fn)(uint32_t tick);
typedef uint32_t (*set_callback_fn)(vblank_fn callback);
typedef int32_t (*sync_fn)(void);

#define SYNC_WAITS 10
#define TICKS_KEPT 8

static volatile uint32_t calls;
static volatile uint32_t seen_tick[TICKS_KEPT];
static volatile uint32_t seen_sp[TICKS_KEPT];
static volatile uint32_t seen_gp[TICKS_KEPT];

static void on_vblank(uint32_t tick) {
    uint32_t sp;
    uint32_t gp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    const uint32_t n = calls;
    if (n < TICKS_KEPT) {
        seen_tick[n] = tick;
        seen_sp[n] = sp;
        seen_gp[n] = gp;
    }
    calls = n + 1;
}

int main(void) {
    const set_callback_fn set_callback = (set_callback_fn)LIB_SCE_GS_SYNCV_CALLBACK;
    const sync_fn sync = (sync_fn)LIB_SCE_GS_SYNCV;

    results[0] = set_callback(on_vblank); /* nothing was registered */
    for (uint32_t i = 0; i < SYNC_WAITS; ++i) {
        results[1 + i] = (uint32_t)sync(); /* the field of each vertical blank */
    }
    results[11] = set_callback(0) == (uint32_t)on_vblank;
    const uint32_t before = calls;
    sync();
    sync();
    results[12] = calls - before; /* none once unregistered */
    results[13] = before;
    for (uint32_t i = 0; i < TICKS_KEPT; ++i) {
        results[16 + i] = seen_tick[i];
        results[24 + i] = seen_sp[i];
        results[32 + i] = seen_gp[i];
    }
    return 0;
}
