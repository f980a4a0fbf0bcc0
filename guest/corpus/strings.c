/* String routines: length, compare, copy, reverse, number formatting and
   parsing, and a byte hash, all written here. */
#include "corpus.h"

/* Builds strings in two fixed buffers with small local routines and stores lengths, hashes,
   comparison results and totals in results. A fixed sentence is copied, reversed and compared
   first; then twelve generated numbers are formatted into one comma-ended list and parsed back
   into a sum; last, a generated 200-letter string is tallied by letter. Later stages reuse the
   buffers, so a stage's results have to be stored before the next one starts. */
uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x600DF00Du;

static char buffer[256];
static char other[256];

static size_t str_len(const char* s) {
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

static int str_cmp(const char* a, const char* b) {
    /* Only a needs the terminator test: if b ends first, the bytes differ and the loop stops.
       "abc" against "abd" gives 'c' - 'd' = -1. */
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

static char* str_cpy(char* d, const char* s) {
    char* r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

static void str_reverse(char* s) {
    size_t n = str_len(s);
    for (size_t i = 0; i < n / 2; ++i) {
        char t = s[i];
        s[i] = s[n - 1 - i];
        s[n - 1 - i] = t;
    }
}

static int format_int(char* out, int32_t v) {
    char tmp[16];
    int n = 0;
    /* Negating after the cast to unsigned keeps INT32_MIN defined, giving 2147483648. Digits come
       out lowest first, so -42 fills tmp with "24" and is copied out backwards as "-42", length 3. */
    uint32_t u = v < 0 ? -(uint32_t)v : (uint32_t)v;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    int len = 0;
    if (v < 0) {
        out[len++] = '-';
    }
    while (n > 0) {
        out[len++] = tmp[--n];
    }
    out[len] = 0;
    return len;
}

static int32_t parse_int(const char* s) {
    int negative = 0;
    int32_t v = 0;
    if (*s == '-') {
        negative = 1;
        ++s;
    }
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s++ - '0');
    }
    return negative ? -v : v;
}

static uint32_t fnv1a(const char* s) {
    uint32_t h = 2166136261u;
    while (*s != 0) {
        h = (h ^ (unsigned char)*s++) * 16777619u;
    }
    return h;
}

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    str_cpy(buffer, "The quick brown fox jumps over the lazy dog");
    results[n++] = (uint32_t)str_len(buffer);
    results[n++] = fnv1a(buffer);
    str_cpy(other, buffer);
    str_reverse(other);
    results[n++] = fnv1a(other);
    results[n++] = (uint32_t)str_cmp(buffer, other);
    results[n++] = (uint32_t)str_cmp("abc", "abd");
    results[n++] = (uint32_t)str_cmp("abc", "abc");
    int pos = 0;
    for (int i = 0; i < 12; ++i) {
        int32_t v = (int32_t)corpus_next(&s) >> (i * 2);
        pos += format_int(buffer + pos, v);
        /* The comma replaces the terminator format_int wrote. An entry takes at most 12 bytes with
           its comma, so twelve need at most 144 of the 256. */
        buffer[pos++] = ',';
    }
    buffer[pos] = 0;
    results[n++] = (uint32_t)pos;
    results[n++] = fnv1a(buffer);
    int32_t total = 0;
    const char* p = buffer;
    while (*p != 0) {
        total += parse_int(p);
        /* parse_int advances only its own copy of the pointer, so the number just read is skipped
           here. */
        while (*p != ',' && *p != 0) {
            ++p;
        }
        if (*p == ',') {
            ++p;
        }
    }
    results[n++] = (uint32_t)total;
    for (int i = 0; i < 200; ++i) {
        other[i] = (char)('a' + corpus_next(&s) % 26);
    }
    other[200] = 0;
    int counts[26] = {0};
    for (const char* q = other; *q != 0; ++q) {
        counts[*q - 'a']++;
    }
    for (int i = 0; i < 26; ++i) {
        results[n++] = (uint32_t)counts[i];
    }
    return (int)str_len(other);
}
