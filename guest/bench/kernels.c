/* CPU-bound benchmark kernels, one per build: -DBENCH_KERNEL=<n> picks the
   kernel main runs, -DVANTORRA_GUEST builds it for the runtime (result on the
   EE serial port) and without it the same source is an ordinary host or
   generic MIPS program (result on stdout). Every kernel ends with one line
   "<name> <checksum>", and the three builds of a kernel print the same line.

     1 crc32    CRC-32 over 1 MiB, repeated
     2 sieve    a sieve over 1 MiB, repeated
     3 matmul   a 64x64 integer matrix multiply, repeated
     4 interp   a branchy switch loop interpreting a small byte code
     5 int64    64-bit arithmetic: multiply, shifts, compares, division
     6 memstr   copying memory, string lengths, compares and searches
     7 float    float arithmetic with square roots (guest_sqrtf)
     8 calls    calls through function pointers and deep recursion */
#include <stddef.h>
#include <stdint.h>

#include "guest_math.h"

#ifndef BENCH_KERNEL
#error "build with -DBENCH_KERNEL=<n>"
#endif
#ifndef BENCH_SCALE
/* Multiplies the round or step count of every kernel, so checksums compare only between builds of
   equal scale. The interp budget is a 32-bit product and fits up to a scale of 15. */
#define BENCH_SCALE 1
#endif

/* Volatile makes the compiler load the seed at run time, so it cannot work out in advance a kernel
   that starts from it. */
volatile uint32_t bench_seed = 0x0BE4C400u;

/* A linear congruential generator modulo 2^32. Multiplier and increment are both odd, so the
   lowest bit merely alternates; callers that need bytes or fractions shift the high bits down. */
static uint32_t next_random(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

#ifdef VANTORRA_GUEST
#define SERIAL_TRANSMIT ((volatile unsigned char*)0x1000F180u)
/* Volatile keeps one store per character, in order, although all go to the same address. */
static void put_char(char c) { *SERIAL_TRANSMIT = (unsigned char)c; }
#else
#include <stdio.h>
static void put_char(char c) { putchar(c); }
#endif

/* Prints eight hex digits, highest first and with leading zeros, so 0x1A gives 0000001a. Going
   through put_char alone gives the same line format in each build. */
static void report(const char* name, uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    while (*name != 0) {
        put_char(*name++);
    }
    put_char(' ');
    for (int shift = 28; shift >= 0; shift -= 4) {
        put_char(digits[(value >> shift) & 15]);
    }
    put_char('\n');
}

#define MIB (1u << 20)
/* Not every kernel uses the buffers, and the attribute silences the warning in those builds. */
__attribute__((unused)) static uint8_t buffer[MIB];
__attribute__((unused)) static uint8_t buffer2[MIB];

/* Restarts from the seed on each call, so the contents are the same in every build. */
__attribute__((unused)) static void fill_buffer(uint8_t* p, uint32_t n) {
    uint32_t s = bench_seed;
    for (uint32_t i = 0; i < n; ++i) {
        p[i] = (uint8_t)(next_random(&s) >> 24);
    }
}

#if BENCH_KERNEL == 1
static uint32_t crc_table[256];
static uint32_t kernel(void) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            /* Entry 128 shows the steps: seven shifts bring it to 1, and the eighth shifts out
               that bit and leaves 0xEDB88320. */
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[i] = c;
    }
    fill_buffer(buffer, MIB);
    uint32_t h = 0;
    for (int round = 0; round < 240 * BENCH_SCALE; ++round) {
        /* Undoes the final inversion of the previous round, so the rounds together give the CRC of
           the buffer repeated end to end, and none can be skipped. */
        uint32_t c = 0xFFFFFFFFu ^ h;
        for (uint32_t i = 0; i < MIB; ++i) {
            c = crc_table[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
        }
        h = c ^ 0xFFFFFFFFu;
    }
    return h;
}
#define KERNEL_NAME "crc32"

#elif BENCH_KERNEL == 2
static uint32_t kernel(void) {
    uint32_t total = 0;
    for (int round = 0; round < 170 * BENCH_SCALE; ++round) {
        for (uint32_t i = 0; i < MIB; ++i) {
            buffer[i] = 0;
        }
        uint32_t count = 0;
        for (uint32_t i = 2; i < MIB; ++i) {
            if (!buffer[i]) {
                ++count;
                /* Starting at i * 2 stays below 2^21; i * i would overflow 32 bits from i = 65536. */
                for (uint32_t j = i * 2; j < MIB; j += i) {
                    buffer[j] = 1;
                }
            }
        }
        /* The count is the same each round, so the round number is mixed in as well. */
        total = total * 31 + count + (uint32_t)round;
    }
    return total;
}
#define KERNEL_NAME "sieve"

#elif BENCH_KERNEL == 3
/* Must stay a power of two, because N - 1 serves as an index mask. */
#define N 64
static int32_t ma[N][N], mb[N][N], mc[N][N];
static uint32_t kernel(void) {
    uint32_t s = bench_seed;
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            /* Entries lie between -100 and 100, so a sum of 64 products starts out within 640000
               either way. */
            ma[i][j] = (int32_t)(next_random(&s) % 201u) - 100;
            mb[i][j] = (int32_t)(next_random(&s) % 201u) - 100;
        }
    }
    uint32_t h = 0;
    for (int round = 0; round < 10000 * BENCH_SCALE; ++round) {
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) {
                int32_t sum = 0;
                for (int k = 0; k < N; ++k) {
                    sum += ma[i][k] * mb[k][j];
                }
                mc[i][j] = sum;
            }
        }
        /* Feeds 0 to 7 from the last product row back into one input entry, so the next product
           differs and must be computed again. The indices reach each entry once in 4096 rounds. */
        ma[round & (N - 1)][(round >> 6) & (N - 1)] += mc[N - 1][round & (N - 1)] & 7;
        h = h * 31 + (uint32_t)mc[round & (N - 1)][N - 1 - (round & (N - 1))];
    }
    return h;
}
#define KERNEL_NAME "matmul"

#elif BENCH_KERNEL == 4
/* A stack machine: each byte an operation, the accumulator and a small stack. */
enum { OP_PUSH, OP_ADD, OP_SUB, OP_XOR, OP_SHL, OP_SHR, OP_DUP, OP_SWAP, OP_JNZ, OP_DEC, OP_MUL, OP_AND, OP_COUNT };
static uint8_t program[4096];
static uint32_t kernel(void) {
    uint32_t s = bench_seed;
    for (uint32_t i = 0; i < sizeof(program); ++i) {
        program[i] = (uint8_t)(next_random(&s) >> 16);
    }
    uint32_t stack[16] = {0};
    uint32_t sp = 0, acc = 1, h = 0;
    uint32_t budget = 270000000u * BENCH_SCALE;
    uint32_t pc = 0;
    /* Only the budget ends the loop, since pc wraps within the program. */
    while (budget-- != 0) {
        const uint8_t byte = program[pc];
        pc = (pc + 1) & (sizeof(program) - 1);
        /* The remainder makes every random byte a valid operation, and the same byte is its
           operand: 43 % 12 is 7, a swap. */
        switch (byte % OP_COUNT) {
        /* The stack is a ring of 16: a further push overwrites the oldest entry. No operation
           lowers sp, and at sp = 0 the top is slot 15. */
        case OP_PUSH: stack[sp] = acc; sp = (sp + 1) & 15; acc = byte; break;
        case OP_ADD: acc += stack[(sp - 1) & 15]; break;
        case OP_SUB: acc -= stack[(sp - 1) & 15]; break;
        case OP_XOR: acc ^= (uint32_t)byte << 8; break;
        case OP_SHL: acc <<= (byte & 3); break;
        case OP_SHR: acc >>= (byte & 7); break;
        case OP_DUP: stack[sp] = acc; sp = (sp + 1) & 15; break;
        case OP_SWAP: { uint32_t t = stack[(sp - 1) & 15]; stack[(sp - 1) & 15] = acc; acc = t; break; }
        /* Taken when acc is odd. The jump goes forward from the already advanced pc, so byte 20
           skips 20 bytes. */
        case OP_JNZ: if (acc & 1) { pc = (pc + byte) & (sizeof(program) - 1); } break;
        case OP_DEC: --acc; break;
        case OP_MUL: acc *= 2654435761u; break;
        /* Only bits 8 to 15 of acc can change. */
        default: acc &= 0xFFFF00FFu | ((uint32_t)byte << 8); break;
        }
        h += acc;
    }
    return h ^ acc;
}
#define KERNEL_NAME "interp"

#elif BENCH_KERNEL == 5
static uint32_t kernel(void) {
    /* The seed alters just the low half, so x starts nonzero, and the xorshift steps never turn a
       nonzero state into zero. */
    uint64_t x = 0x9E3779B97F4A7C15ull ^ bench_seed;
    uint64_t sum = 0, folded = 0;
    for (uint32_t i = 0; i < 120000000u * BENCH_SCALE; ++i) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const uint64_t m = x * 0x2545F4914F6CDD1Dull;
        sum += m;
        if ((int64_t)m < (int64_t)sum) {
            folded ^= m >> 7;
        } else {
            folded += sum << 3;
        }
        if ((i & 1023) == 0) {
            /* The | 1 keeps the divisor from being zero; it stays below 2^24. */
            folded += m / ((x >> 40) | 1);
        }
    }
    return (uint32_t)(sum ^ (sum >> 32) ^ folded ^ (folded >> 32));
}
#define KERNEL_NAME "int64"

#elif BENCH_KERNEL == 6
static uint32_t string_length(const uint8_t* p) {
    const uint8_t* q = p;
    while (*q != 0) {
        ++q;
    }
    return (uint32_t)(q - p);
}
/* With n = 0 it returns 0, so empty words count as equal. */
static int compare(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}
static uint32_t kernel(void) {
    fill_buffer(buffer, MIB);
    /* Words separated by zero bytes: a zero about every 40 bytes. */
    for (uint32_t i = 0; i < MIB; ++i) {
        if (buffer[i] < 6) {
            buffer[i] = 0;
        }
    }
    /* Ends the last word. The shifted copy carries this zero to its own end, which stops
       string_length inside the copied part. */
    buffer[MIB - 1] = 0;
    uint32_t h = 0;
    for (int round = 0; round < 900 * BENCH_SCALE; ++round) {
        /* Runs from 4 in round 0 to 3600 in round 899 at scale 1. */
        const uint32_t shift = (uint32_t)round * 4 + 4;
        /* Word copies, then byte copies at an odd offset. */
        const uint32_t* src = (const uint32_t*)buffer;
        uint32_t* dst = (uint32_t*)buffer2;
        for (uint32_t i = 0; i < MIB / 4; ++i) {
            dst[i] = src[i];
        }
        for (uint32_t i = 0; i + shift < MIB; ++i) {
            buffer2[i] = buffer[i + shift];
        }
        uint32_t words = 0, longest = 0, equal = 0;
        for (uint32_t i = 0; i < MIB - shift;) {
            const uint32_t n = string_length(buffer2 + i);
            longest = n > longest ? n : longest;
            if (compare(buffer2 + i, buffer + i, n) == 0) {
                ++equal;
            }
            ++words;
            i += n + 1;
        }
        h = h * 31 + words + longest * 7 + equal;
    }
    return h;
}
#define KERNEL_NAME "memstr"

#elif BENCH_KERNEL == 7
/* Each step depends on the one before (no vector form natively either). */
#define POINTS 256
static float weight[POINTS];
static uint32_t kernel(void) {
    uint32_t s = bench_seed;
    for (int i = 0; i < POINTS; ++i) {
        /* Twelve random bits give weights from 0.5 to just under 1.5, all exact in a float. */
        weight[i] = (float)(next_random(&s) >> 20) * (1.0f / 4096.0f) + 0.5f;
    }
    uint32_t h = 0;
    float x = 1.0f, y = 2.0f;
    for (uint32_t i = 0; i < 40000000u * BENCH_SCALE; ++i) {
        const float w = weight[i & (POINTS - 1)];
        /* All terms are positive, so the root's argument stays above 1, as does the divisor below. */
        x = guest_sqrtf(x * w + y * 0.25f + 1.0f);
        y = (y + x * w) / (1.0f + x * 0.125f);
        if ((i & 0xFFFF) == 0) {
            /* Samples every 65536th step, keeping ten fraction bits of x and y. */
            h = h * 31 + (uint32_t)(int32_t)(x * 1024.0f) + (uint32_t)(int32_t)(y * 1024.0f);
        }
    }
    return h;
}
#define KERNEL_NAME "float"

#elif BENCH_KERNEL == 8
typedef uint32_t (*step_fn)(uint32_t, uint32_t);
static uint32_t step_add(uint32_t a, uint32_t b) { return a + b; }
static uint32_t step_xor(uint32_t a, uint32_t b) { return (a ^ b) * 3u; }
static uint32_t step_rot(uint32_t a, uint32_t b) { return (a << 5 | a >> 27) + b; }
static uint32_t step_sub(uint32_t a, uint32_t b) { return a - (b >> 1); }
/* Volatile elements force a fresh load of the pointer for each call, so the compiler cannot
   replace it with a direct call. */
static step_fn volatile steps[4] = {step_add, step_xor, step_rot, step_sub};

/* The first call goes one level down and its result is still needed, so frames pile up to depth +
   1. Depths divisible by 8 recurse again from half the depth: walk(8) also runs walk(4). */
__attribute__((noinline)) static uint32_t walk(uint32_t depth, uint32_t value) {
    if (depth == 0) {
        return value;
    }
    const step_fn f = steps[value & 3];
    const uint32_t left = walk(depth - 1, f(value, depth));
    return (depth & 7) == 0 ? walk(depth / 2, left) ^ left : left + 1;
}

__attribute__((noinline)) static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static uint32_t kernel(void) {
    uint32_t h = bench_seed;
    for (int round = 0; round < 2 * BENCH_SCALE; ++round) {
        /* fib(27) is 196418, reached through 635621 calls. */
        h = h * 31 + fib(27);
        for (uint32_t i = 0; i < 4000; ++i) {
            /* Depths run from 200 to 263, and h feeds each walk into the next. */
            h ^= walk(200 + (i & 63), h + i);
        }
    }
    return h;
}
#define KERNEL_NAME "calls"

#else
#error "unknown BENCH_KERNEL"
#endif

int main(void) {
    report(KERNEL_NAME, kernel());
    return 0;
}
