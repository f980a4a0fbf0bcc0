/* Integer and 64-bit arithmetic: wrap-around, signed and unsigned division,
   shifts by variable amounts, comparisons, 64-bit multiply and divide. */
#include "corpus.h"

/* Stores every result in results through the running index n, so the order of the statements fixes
   which slot holds what. Operands come from corpus_next working on s; adding or moving a draw
   changes the operands after it. put64 takes two slots for each 64-bit value, low word first. */
uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x12345678u;

static void put64(int* n, uint64_t v) {
    results[(*n)++] = (uint32_t)v;
    results[(*n)++] = (uint32_t)(v >> 32);
}

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    /* Setting bit 0 keeps b nonzero for the unsigned divisions and remainders below. */
    uint32_t a = corpus_next(&s), b = corpus_next(&s) | 1u;
    /* b >> 8 is at most 0xFFFFFF, so sb runs from -4194304 to 12582911 and can be zero, hence the
       replacement divisor 1 below. */
    int32_t sa = (int32_t)a, sb = (int32_t)(b >> 8) - 0x400000;
    results[n++] = a + b;
    results[n++] = a - b;
    results[n++] = a * b;
    results[n++] = a / b;
    results[n++] = a % b;
    results[n++] = (uint32_t)(sa / (sb == 0 ? 1 : sb));
    results[n++] = (uint32_t)(sa % (sb == 0 ? 1 : sb));
    results[n++] = a << (b & 31);
    results[n++] = a >> (b & 31);
    results[n++] = (uint32_t)(sa >> (b & 31));
    /* Bit 0 is the signed comparison, bit 1 the unsigned one and bit 2 the test against -5. */
    results[n++] = (uint32_t)(sa < sb) | ((uint32_t)(a < b) << 1) | ((uint32_t)(sa <= -5) << 2);
    results[n++] = (uint32_t)(0x7FFFFFFF + (int32_t)(a & 0xFF) * 0) + (a & 0xFF);
    uint64_t x = ((uint64_t)a << 32) | b, y = ((uint64_t)corpus_next(&s) << 20) + corpus_next(&s) + 1;
    /* y >> 3 fits in a signed value, so sy is at most -1 and never a zero divisor. */
    int64_t sx = (int64_t)x, sy = -(int64_t)(y >> 3) - 1;
    put64(&n, x + y);
    put64(&n, x - y);
    put64(&n, x * y);
    put64(&n, x / y);
    put64(&n, x % y);
    put64(&n, (uint64_t)(sx / sy));
    put64(&n, (uint64_t)(sx % sy));
    put64(&n, x << (a & 63));
    put64(&n, x >> (b & 63));
    put64(&n, (uint64_t)(sx >> (a & 63)));
    put64(&n, (uint64_t)a * b);
    put64(&n, (uint64_t)((int64_t)sa * sb));
    uint32_t acc = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
        uint32_t v = corpus_next(&s);
        acc ^= (v >> (i & 15)) + (uint32_t)((int32_t)v / 7) - (v % 13u);
        /* Rotates acc left by 3, so no bits are lost between passes. */
        acc = (acc << 3) | (acc >> 29);
    }
    results[n++] = acc;
    /* The recurrence wraps past 32 bits: computed unsigned, so the host
       build of this file is as well defined as the guest's. */
    uint32_t m = 0xFFFFFFFFu;
    for (int i = 0; i < 40; ++i) {
        m = m * 3u + (corpus_next(&s) & 0xFFFu) - 2048u;
    }
    results[n++] = m;
    results[n++] = (uint32_t)(int8_t)a + (uint32_t)(int16_t)b + (uint32_t)(uint8_t)(a >> 3);
    return (int)(acc & 0x7F);
}
