/* Control flow: loops, recursion, switch statements, function pointers and a
   deep chain of calls. */
#include "corpus.h"

/* Runs recursive, switched, indirect and nested calls, writing one result for each, then a list of
   primes and the end value of a loop. The accumulator v carries over from the function-pointer
   loop into the final do loop, so changing the first also changes the last. */
uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0xC0FFEE11u;

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) {
        return n + 1;
    }
    if (n == 0) {
        return ackermann(m - 1, 1);
    }
    /* The inner call lowers n and the outer one lowers m, so the recursion ends; ackermann(2, 3)
       gives 9. */
    return ackermann(m - 1, ackermann(m, n - 1));
}

static uint32_t classify(uint32_t v) {
    switch (v % 11u) {
    case 0: return 17;
    case 1: return v * 3;
    case 2: return v ^ 0x5A5A;
    case 3: return v >> 2;
    case 4: return 99;
    case 5: return v + 1000;
    case 7: return ~v;
    case 9: return v & 0xFFF;
    /* Remainders 6, 8 and 10 land here, so v = 17 returns 1. */
    default: return 1;
    }
}

typedef uint32_t (*op_fn)(uint32_t, uint32_t);
static uint32_t op_add(uint32_t a, uint32_t b) { return a + b; }
static uint32_t op_xor(uint32_t a, uint32_t b) { return a ^ b; }
static uint32_t op_mul(uint32_t a, uint32_t b) { return a * b; }
/* The second mask covers a rotation by 0: 32 - 0 would be an undefined shift by 32, but it becomes
   0 and the result is a. */
static uint32_t op_rot(uint32_t a, uint32_t b) { return (a << (b & 31)) | (a >> ((32 - (b & 31)) & 31)); }
static op_fn const ops[4] = {op_add, op_xor, op_mul, op_rot};

__attribute__((noinline)) static uint32_t chain(uint32_t depth, uint32_t v) {
    if (depth == 0) {
        return v;
    }
    /* The XOR follows the recursive call, so depth must survive it at each level. */
    return chain(depth - 1, v * 31 + depth) ^ depth;
}

__attribute__((noinline)) static uint32_t level3(uint32_t v) { return v * 7 + 1; }
__attribute__((noinline)) static uint32_t level2(uint32_t v) { return level3(v) + level3(v + 1); }
__attribute__((noinline)) static uint32_t level1(uint32_t v) { return level2(v) ^ level2(v >> 1); }

int main(void) {
    int n = 0;
    uint32_t s = corpus_seed;
    results[n++] = fib(20);
    results[n++] = ackermann(2, 3);
    uint32_t acc = 0;
    for (int i = 0; i < 500; ++i) {
        acc += classify(corpus_next(&s));
    }
    results[n++] = acc;
    uint32_t v = 1;
    for (int i = 0; i < 64; ++i) {
        v = ops[corpus_next(&s) & 3](v, corpus_next(&s));
    }
    results[n++] = v;
    results[n++] = chain(200, corpus_seed);
    results[n++] = level1(corpus_seed);
    /* Nested loops with early exits. */
    uint32_t found = 0;
    for (uint32_t i = 2; i < 200 && found < 20; ++i) {
        uint32_t j = 2;
        while (j * j <= i) {
            if (i % j == 0) {
                break;
            }
            ++j;
        }
        /* A break leaves j * j <= i, so only primes pass. For 9, j stops at 3 and 9 > 9 fails. The
           twentieth prime is 71, so found ends the search well before 200. */
        if (j * j > i) {
            results[n++] = i;
            ++found;
        }
    }
    do {
        v = v * 5 + 1;
    } while ((v & 0xFF) != 0x3D && v != 0);
    results[n++] = v;
    return (int)(fib(10));
}
