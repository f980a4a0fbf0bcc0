/* Dense switch statements compiled to jump tables (this file is built with
   -fjump-tables): the register jump through the table reaches case labels
   that only the table names. */
#include "corpus.h"

/* Drives two switch functions over many inputs and records what they return. The first loop feeds
   generated values to dense and folds the answers into an order-dependent accumulator, saved at
   intervals; the second sorts the characters of a fixed text into classes and stores the tallies. */
uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x5EED1234u;

__attribute__((noinline)) static uint32_t dense(uint32_t v, uint32_t k) {
    switch (k) {
    case 0: return v + 1;
    case 1: return v * 3;
    case 2: return v ^ 0xA5A5A5A5u;
    case 3: return v >> 3;
    case 4: return v << 5;
    case 5: return ~v;
    case 6: return v - 12345;
    case 7: return (v << 16) | (v >> 16);
    case 8: return v & 0x0F0F0F0Fu;
    case 9: return v | 0x80000001u;
    case 10: return v * v;
    case 11: return v / 7;
    default: return 0xDEADBEEFu;
    }
}

__attribute__((noinline)) static int letter_class(char c) {
    switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return 1;
    case 'b': case 'c': case 'd': case 'f': case 'g': return 2;
    case 'h': case 'j': case 'k': case 'l': return 3;
    case 'm': case 'n': case 'p': case 'q': return 4;
    case 'r': case 's': case 't': return 5;
    case 'v': case 'w': case 'x': case 'y': case 'z': return 6;
    default: return 0;
    }
}

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    uint32_t acc = 0;
    for (int i = 0; i < 400; ++i) {
        uint32_t v = corpus_next(&s);
        /* The remainder runs from 0 to 13, so 12 and 13 reach the default as well as the twelve
           cases being covered. */
        acc = acc * 31 + dense(v, v % 14u);
        /* True at i = 0, 32, up to 384, which saves 13 intermediate values before the final one. */
        if ((i & 31) == 0) {
            results[n++] = acc;
        }
    }
    results[n++] = acc;
    const char* text = "the quick brown fox jumps over the lazy dog 0123";
    int counts[7] = {0};
    for (const char* p = text; *p != 0; ++p) {
        /* letter_class returns 0 to 6, matching the seven counters; spaces and digits land in
           class 0, 13 of them in this text. */
        counts[letter_class(*p)]++;
    }
    for (int i = 0; i < 7; ++i) {
        results[n++] = (uint32_t)counts[i];
    }
    return (int)(acc & 0x3F);
}
