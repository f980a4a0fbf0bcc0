/* The C library end to end: formatted output into guest buffers (register
   and stack arguments, a double in an even register pair, a 64-bit value, a
   va_list the compiler built), the string, block and heap calls, rand, float
   math and a host file written with fprintf and read back with fread. The
   library functions here are stubs that fail; the test binds the runtime's
   host handlers at their addresses, so their bodies run only when nothing is
   bound. Calls keep to four argument words, what a0..a3 carry in this
   compiler's calling convention; longer argument lists reach the handlers
   through the va_list. Not a differential program. */
#include <stdarg.h>

#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x11BC0036u;

/* The texts the program formats, read by the test. */
char text[8][128];
static unsigned char block[64];

typedef struct guest_stream guest_stream;

#define STUB __attribute__((noinline, noipa))

/* The block calls of guest_support.c. */
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);

STUB int sprintf(char* dst, const char* format, ...) {
    (void)dst;
    (void)format;
    return -1;
}
STUB int snprintf(char* dst, size_t size, const char* format, ...) {
    (void)dst;
    (void)size;
    (void)format;
    return -1;
}
STUB int vsprintf(char* dst, const char* format, va_list args) {
    (void)dst;
    (void)format;
    (void)args;
    return -1;
}
STUB int printf(const char* format, ...) {
    (void)format;
    return -1;
}
STUB size_t strlen(const char* s) {
    (void)s;
    return 0;
}
STUB char* strcpy(char* dst, const char* src) {
    (void)src;
    return dst;
}
STUB char* strcat(char* dst, const char* src) {
    (void)src;
    return dst;
}
STUB int strcmp(const char* a, const char* b) {
    (void)a;
    (void)b;
    return 99;
}
STUB char* strchr(const char* s, int c) {
    (void)s;
    (void)c;
    return 0;
}
STUB void* malloc(size_t size) {
    (void)size;
    return 0;
}
STUB void free(void* p) { (void)p; }
STUB void srand(unsigned seed) { (void)seed; }
STUB int rand(void) { return -1; }
STUB float sqrtf(float x) { return x; }
STUB float floorf(float x) { return x; }
STUB float sinf(float x) { return x; }
STUB guest_stream* fopen(const char* path, const char* mode) {
    (void)path;
    (void)mode;
    return 0;
}
STUB int fclose(guest_stream* f) {
    (void)f;
    return -1;
}
STUB int fprintf(guest_stream* f, const char* format, ...) {
    (void)f;
    (void)format;
    return -1;
}
STUB size_t fread(void* dst, size_t size, size_t count, guest_stream* f) {
    (void)dst;
    (void)size;
    (void)count;
    (void)f;
    return 0;
}

/* A formatter of the program's own that hands its arguments on as a va_list. */
static int format_into(char* dst, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsprintf(dst, format, args);
    va_end(args);
    return n;
}

static uint32_t float_bits(float f) {
    union {
        float f;
        uint32_t u;
    } v;
    v.f = f;
    return v.u;
}

int main(void) {
    const int32_t minus = -(int32_t)(corpus_seed & 0xFF); /* -54 */
    results[0] = (uint32_t)sprintf(text[0], "%d|%s", minus, "guest");
    results[1] = (uint32_t)sprintf(text[1], "%.3f", 2.5);
    results[2] = (uint32_t)sprintf(text[2], "%llx", 0x0123456789ABCDEFull);
    results[3] = (uint32_t)snprintf(text[3], 6, "%s", "truncated text");
    results[4] = (uint32_t)format_into(text[4], "%d %s %.2f %lld %x %c|%5s|", 7, "va", 1.25, -5ll, 0xABCu, 'q', "r");

    results[5] = (uint32_t)strlen(text[0]);
    strcpy(text[5], "abc");
    strcat(text[5], "def");
    results[6] = (uint32_t)strcmp(text[5], "abcdef");
    results[7] = (uint32_t)(strchr(text[5], 'd') - text[5]);
    memset(block, 0x5A, 32);
    memcpy(block + 32, block, 32);
    results[8] = (uint32_t)memcmp(block, block + 32, 32);
    block[63] = 0x5B;
    results[9] = (uint32_t)memcmp(block, block + 32, 32);

    void* first = malloc(64);
    results[10] = (uint32_t)first;
    free(first);
    results[11] = (uint32_t)malloc(64);

    srand(36);
    results[12] = (uint32_t)rand();
    results[13] = (uint32_t)rand();
    results[14] = float_bits(sqrtf(2.0f));
    results[15] = float_bits(floorf(-1.5f));
    results[16] = float_bits(sinf(0.5f));

    guest_stream* out = fopen("host0:libc_calls.txt", "w");
    results[17] = (uint32_t)out;
    results[18] = (uint32_t)fprintf(out, "%s %d\n", "line", 36);
    results[19] = (uint32_t)fclose(out);
    guest_stream* in = fopen("host0:libc_calls.txt", "r");
    results[20] = (uint32_t)fread(text[6], 1, 64, in);
    results[21] = (uint32_t)fclose(in);
    results[22] = (uint32_t)printf("%s=%d\n", "printf", 5);
    return 0;
}
