/* Single-precision float math: arithmetic, comparisons, conversions both
   ways, square roots, a Mandelbrot iteration count and a polynomial. */
#include "corpus.h"
#include "guest_math.h"

/* Keeps float results as raw bit patterns through bits, so a difference in the last place shows up
   when results are compared. Conversions to integer and packed comparisons are stored as plain
   words. Rounding depends on the order of operations, so regrouping an expression can change the
   expected words. */
uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x3F800001u;

static uint32_t bits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

/* Newton's square root, beside guest_sqrtf (the R5900's own SQRT.S form; the
   compiler's sqrt.s puts its operand where the R5900 does not read it). */
static float root(float x) {
    if (x <= 0.0f) {
        return 0.0f;
    }
    /* Starting at the larger of x and 1 puts r at or above the root, and the steps then close in
       from above: for x = 4, r goes 4, 2.5, 2.05. */
    float r = x > 1.0f ? x : 1.0f;
    for (int i = 0; i < 30; ++i) {
        r = 0.5f * (r + x / r);
    }
    return r;
}

static float poly(float x) { return ((0.25f * x - 1.5f) * x + 2.0f) * x - 0.75f; }

static int mandel(float cr, float ci) {
    float zr = 0.0f, zi = 0.0f;
    int i = 0;
    while (i < 64 && zr * zr + zi * zi <= 4.0f) {
        /* t holds the new real part because the next line still needs the old zr. */
        float t = zr * zr - zi * zi + cr;
        zi = 2.0f * zr * zi + ci;
        zr = t;
        ++i;
    }
    return i;
}

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    float a = (float)(int32_t)(corpus_next(&s) >> 12) / 1024.0f;
    float b = (float)(int32_t)(corpus_next(&s) >> 14) / -512.0f + 0.5f;
    results[n++] = bits(a + b);
    results[n++] = bits(a - b);
    results[n++] = bits(a * b);
    results[n++] = bits(a / b);
    results[n++] = bits(root(a < 0 ? -a : a));
    /* a < b gives 3, a == b gives 6 and a > b gives 0. */
    results[n++] = (uint32_t)(a < b) | ((uint32_t)(a <= b) << 1) | ((uint32_t)(a == b) << 2);
    results[n++] = (uint32_t)(int32_t)(a * 3.0f);
    results[n++] = (uint32_t)(int32_t)(-b * 7.25f);
    results[n++] = bits(poly(a / 100.0f));
    results[n++] = bits(a < b ? a : b);
    results[n++] = bits(-a);
    results[n++] = bits(a < 0 ? -a : a);
    uint32_t count = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            /* Multiplying count by 3 before adding makes the total depend on the position of each
               point as well as its iteration count. */
            count = count * 3 + (uint32_t)mandel(-2.0f + (float)x * 0.1875f, -1.125f + (float)y * 0.1875f);
        }
    }
    results[n++] = count;
    float sum = 0.0f;
    for (int i = 1; i <= 100; ++i) {
        sum += 1.0f / (float)i;
    }
    results[n++] = bits(sum);
    results[n++] = bits(guest_sqrtf(a < 0 ? -a : a));
    results[n++] = bits(guest_sqrtf(sum * sum + 2.0f));
    float v = 1.0f;
    for (int i = 0; i < 20; ++i) {
        /* Each step feeds the next, so a rounding difference carries forward; storing every v
           shows where it began. The first values are 1.5, 2.0 and 2.5. */
        v = v * 1.5f - 0.25f * (float)i;
        results[n++] = bits(v);
    }
    return (int)(sum * 10.0f);
}
