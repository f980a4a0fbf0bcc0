/* Structs and arrays: records copied by value, an insertion sort, a matrix
   transpose and a linked list threaded through an array. */
#include "corpus.h"

/* Fills an array of records with generated values, sorts it by key and then tag, links it in
   sorted order and folds the walk into checksums. A 16 by 16 table is then transposed in place and
   summed by row. The seed state runs through both fills, so adding or reordering draws changes the
   later results. */
uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0xBADC0DE5u;

struct record {
    uint8_t tag;
    int16_t small;
    uint32_t key;
    uint64_t wide;
    struct record* next;
};

static struct record pool[32];
static uint32_t table[16][16];

static struct record make(uint32_t* s, int i) {
    struct record r;
    r.tag = (uint8_t)(corpus_next(s) >> 24);
    r.small = (int16_t)(corpus_next(s) >> 16);
    r.key = corpus_next(s) % 1000u;
    /* The low half holds the creation index, which stays with the record when sorting moves it. */
    r.wide = ((uint64_t)corpus_next(s) << 32) | (uint32_t)i;
    r.next = 0;
    return r;
}

static void sort(struct record* a, int count) {
    for (int i = 1; i < count; ++i) {
        struct record x = a[i];
        int j = i - 1;
        /* Testing j first keeps a[-1] from being read. Records equal in both key and tag are not
           shifted, so they keep their order. */
        while (j >= 0 && (a[j].key > x.key || (a[j].key == x.key && a[j].tag > x.tag))) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = x;
    }
}

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    for (int i = 0; i < 32; ++i) {
        pool[i] = make(&s, i);
    }
    sort(pool, 32);
    for (int i = 0; i < 31; ++i) {
        /* Linking waits until after the sort, which copies next along with the record. The last
           record keeps the null from make, which ends the walk below. */
        pool[i].next = &pool[i + 1];
    }
    uint32_t sum = 0;
    int32_t smalls = 0;
    for (struct record* r = &pool[0]; r != 0; r = r->next) {
        sum = sum * 33 + r->key + r->tag;
        smalls += r->small;
    }
    results[n++] = sum;
    results[n++] = (uint32_t)smalls;
    for (int i = 0; i < 16; ++i) {
        results[n++] = pool[i * 2].key | ((uint32_t)pool[i * 2].tag << 16);
    }
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
            table[i][j] = corpus_next(&s) & 0xFFFF;
        }
    }
    for (int i = 0; i < 16; ++i) {
        /* Starting above the diagonal swaps each pair once; starting at 0 would swap it back. */
        for (int j = i + 1; j < 16; ++j) {
            uint32_t t = table[i][j];
            table[i][j] = table[j][i];
            table[j][i] = t;
        }
    }
    uint64_t wide = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t row = 0;
        for (int j = 0; j < 16; ++j) {
            row += table[i][j] * (uint32_t)(j + 1);
        }
        results[n++] = row;
        wide += pool[i].wide;
    }
    results[n++] = (uint32_t)wide;
    results[n++] = (uint32_t)(wide >> 32);
    struct record copy = pool[5];
    copy.key += 7;
    /* Gives twice the key plus 7, since changing the copy leaves pool[5] alone. */
    results[n++] = copy.key + pool[5].key;
    return 0;
}
