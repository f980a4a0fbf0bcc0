/* Computed gotos whose label addresses the compiler builds in code rather
   than keeping them as data words: a local table of label addresses, a
   static label table that -O2 folds into registers, a label base plus an
   offset read from data, and a difference of two labels worked out in code.
   Every label reached only through such a constant must still be an entry
   of its function. */
#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0xC0DE6070u;

/* The table lives on the stack: each entry is a LUI/ADDIU pair. */
__attribute__((noinline)) static int pick(int i) {
    void* j[] = {&&a, &&b, &&c};
    goto* j[i];
a:
    return 2;
b:
    return 3;
c:
    return 5;
}

/* A state machine over a static table: only constant indexes, so the table
   disappears and its entries are kept in registers across the loop. */
__attribute__((noinline)) static uint32_t machine(uint32_t seed, int steps) {
    static void* const t[] = {&&s0, &&s1, &&s2};
    void* state = t[0];
    uint32_t x = seed;
    while (steps-- > 0) {
        goto* state;
    s0:
        x = x * 3 + 1;
        state = (x & 1) ? t[1] : t[2];
        continue;
    s1:
        x ^= x >> 3;
        state = t[2];
        continue;
    s2:
        x += 7;
        state = (x & 4) ? t[0] : t[1];
        continue;
    }
    return x;
}

/* Offsets from a base label, the only form data holds: no data word points
   at the labels after the first. */
__attribute__((noinline)) static uint32_t offset(int i, uint32_t v) {
    static const int o[] = {&&a - &&a, &&b - &&a, &&c - &&a, &&d - &&a};
    goto* (&&a + o[i]);
a:
    return v + 11;
b:
    return v * 7;
c:
    return v ^ 0x5A5A5A5Au;
d:
    return v >> 2;
}

/* The distance between two labels computed in code and added back to the
   base: a SUBU of two label constants, an ADDU with the base. */
__attribute__((noinline)) static uint32_t span(int i, uint32_t v) {
    int d = i ? &&b - &&a : &&c - &&a;
    goto* (&&a + d);
a:
    return v + 1;
b:
    return v * 5;
c:
    return v - 9;
}

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    uint32_t acc = 0;
    for (int i = 0; i < 3; ++i) {
        results[n++] = (uint32_t)pick(i);
    }
    for (int i = 0; i < 24; ++i) {
        acc = acc * 33 + (uint32_t)pick((int)(corpus_next(&s) % 3u));
    }
    results[n++] = acc;
    for (int steps = 0; steps < 8; ++steps) {
        results[n++] = machine(corpus_seed + (uint32_t)steps, steps * 5);
    }
    for (int i = 0; i < 4; ++i) {
        results[n++] = offset(i, corpus_seed);
    }
    for (int i = 0; i < 40; ++i) {
        const uint32_t r = corpus_next(&s);
        acc = acc * 31 + offset((int)(r & 3u), r);
    }
    results[n++] = acc;
    for (int i = 0; i < 2; ++i) {
        results[n++] = span(i, corpus_seed);
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t r = corpus_next(&s);
        acc = acc * 29 + span((int)(r & 1u), r);
    }
    results[n++] = acc;
    return (int)(acc & 0x3F);
}
