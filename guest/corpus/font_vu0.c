/* The font library and a few VU0 calls end to end. The SDK functions here
   are stubs that fail; the test binds the runtime's host handlers at their
   addresses. The font file is put at FONT_FILE by the test (the bss is
   cleared at start-up); the program sets gp to an area of its own, where the
   font library keeps its settings, draws "Ab 7!\xE9" with sceeFontPrintfAt (its
   fifth argument goes on the stack at sp + 16 in this calling convention)
   and sends the packet itself through the GIF DMA channel. The VU0 calls
   show the float argument of sceVu0ScaleVector arriving in a2, a float
   result in f0, and vectors in the program's own data. Not a differential
   program. */
#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x2026u;

#define STUB __attribute__((noinline, noipa))
#define FONT_FILE ((void*)0x00C00000)

STUB int sceeFontInit(int paletteBlock, int width, int height, int shift) {
    (void)paletteBlock, (void)width, (void)height, (void)shift;
    return -1;
}
STUB int sceeFontLoadFont(void* file, int slot, int spaceAdvance, int textureBlock) {
    (void)file, (void)slot, (void)spaceAdvance, (void)textureBlock;
    return -1;
}
STUB void sceeFontSetColour(uint32_t rgba) { (void)rgba; }
STUB int sceeFontPrintfAt(void* buffer, int x, int y, const char* format, ...) {
    (void)buffer, (void)x, (void)y, (void)format;
    return -1;
}
STUB void sceVu0ScaleVector(float* out, float* v, float scale) { (void)out, (void)v, (void)scale; }
STUB float sceVu0InnerProduct(float* a, float* b) {
    (void)a, (void)b;
    return -1.0f;
}
STUB void sceVu0ApplyMatrix(float* out, float* m, float* v) { (void)out, (void)m, (void)v; }
STUB void sceVu0FTOI4Vector(int* out, float* v) { (void)out, (void)v; }

static uint8_t gp_area[0x8000] __attribute__((aligned(16)));
static uint64_t packet[64] __attribute__((aligned(16)));

float vec_a[4] __attribute__((aligned(16))) = {1.5f, -2.25f, 3.0f, 0.125f};
float vec_b[4] __attribute__((aligned(16))) = {0.5f, 4.0f, -1.0f, 8.0f};
float matrix[16] __attribute__((aligned(16))) = {
    0.5f, 1.0f, 0.0f, 0.0f, -1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 10.0f, 20.0f, 30.0f, 1.0f,
};
float vec_out[3][4] __attribute__((aligned(16)));
int ivec_out[4] __attribute__((aligned(16)));

static void store_float(int index, float value) {
    union {
        float f;
        uint32_t u;
    } bits = {value};
    results[index] = bits.u;
}

int main(void) {
    __asm__ volatile("move $gp, %0" : : "r"(gp_area + 0x8000));

    /* f12 is still zero here: the scale comes from a2 (the handler reads f12
       first, and the font calls below leave their scales there). */
    sceVu0ScaleVector(vec_out[0], vec_a, 2.5f);

    results[0] = (uint32_t)sceeFontInit(0x3000, 128, 64, 0);
    sceeFontSetColour(0xFF40C0F0u);
    results[1] = (uint32_t)sceeFontLoadFont(FONT_FILE, 0, 5 * 16, 0x1000);
    const int qwc = sceeFontPrintfAt(packet, 6, 4, "Ab %d!\xE9", 7);
    results[2] = (uint32_t)qwc;
    if (qwc > 0) {
        *(volatile uint32_t*)0x1000A010 = (uint32_t)(uintptr_t)packet;
        *(volatile uint32_t*)0x1000A020 = (uint32_t)qwc;
        *(volatile uint32_t*)0x1000A000 = 0x101;
    }

    store_float(3, sceVu0InnerProduct(vec_a, vec_b));
    sceVu0ApplyMatrix(vec_out[1], matrix, vec_a);
    sceVu0ApplyMatrix(vec_out[2], matrix, vec_out[1]);
    sceVu0FTOI4Vector(ivec_out, vec_out[2]);
    return 0;
}
