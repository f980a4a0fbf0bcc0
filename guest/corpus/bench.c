/* CPU-bound benchmark: CRC-32 over 1 MiB, a sieve of Eratosthenes and a
   small matrix multiply. Also a corpus program: its results are checked. */
#include "corpus.h"

/* Fills data and two matrices from one corpus_next sequence, then stores a checksum, a prime count
   and a hash of the matrix product. crc_init must run before crc32, which would otherwise read a
   table of zeros. */
uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x0BE4C400u;

#define DATA_BYTES (1u << 20)
#define SIEVE_LIMIT 400000u
#define MATRIX 48

static uint8_t data[DATA_BYTES];
static uint8_t composite[SIEVE_LIMIT];
static int32_t ma[MATRIX][MATRIX], mb[MATRIX][MATRIX], mc[MATRIX][MATRIX];
static uint32_t crc_table[256];

static void crc_init(void) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            /* The constant is XORed in only when the bit shifted out is 1. Entry 128 shifts down
               to 1 in seven steps, and the eighth makes it 0xEDB88320. */
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[i] = c;
    }
}

static uint32_t crc32(const uint8_t* p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

static uint32_t sieve(void) {
    uint32_t count = 0;
    for (uint32_t i = 2; i < SIEVE_LIMIT; ++i) {
        /* A composite number was already marked by a smaller prime factor, so whatever is still
           unmarked here is prime. */
        if (!composite[i]) {
            ++count;
            for (uint32_t j = i * 2; j < SIEVE_LIMIT; j += i) {
                composite[j] = 1;
            }
        }
    }
    return count;
}

static uint32_t matmul(void) {
    for (int i = 0; i < MATRIX; ++i) {
        for (int j = 0; j < MATRIX; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < MATRIX; ++k) {
                /* Entries lie between -100 and 100, so a sum of 48 products stays within 480000
                   either way and cannot overflow. */
                sum += ma[i][k] * mb[k][j];
            }
            mc[i][j] = sum;
        }
    }
    uint32_t h = 0;
    for (int i = 0; i < MATRIX; ++i) {
        for (int j = 0; j < MATRIX; ++j) {
            /* Multiplying before adding makes the hash depend on element order; unsigned
               arithmetic lets it wrap. */
            h = h * 31 + (uint32_t)mc[i][j];
        }
    }
    return h;
}

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    for (uint32_t i = 0; i < DATA_BYTES; i += 4) {
        uint32_t v = corpus_next(&s);
        /* Shifts store the low byte first whatever the machine's byte order: 0x11223344 becomes 44
           33 22 11. */
        data[i] = (uint8_t)v;
        data[i + 1] = (uint8_t)(v >> 8);
        data[i + 2] = (uint8_t)(v >> 16);
        data[i + 3] = (uint8_t)(v >> 24);
    }
    for (int i = 0; i < MATRIX; ++i) {
        for (int j = 0; j < MATRIX; ++j) {
            ma[i][j] = (int32_t)(corpus_next(&s) % 201u) - 100;
            mb[i][j] = (int32_t)(corpus_next(&s) % 201u) - 100;
        }
    }
    crc_init();
    results[n++] = crc32(data, DATA_BYTES);
    results[n++] = sieve();
    results[n++] = matmul();
    return 0;
}
