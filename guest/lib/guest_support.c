/* What GCC calls for the guest that Debian's mipsel libgcc cannot give an
   R5900 link: 64-bit division and the memory primitives. */
#include <stddef.h>
#include <stdint.h>

/* Supplies 64-bit division and the byte-wise memory routines that compiled guest code calls by
   name. The four division entry points share one unsigned shift-and-subtract routine that yields
   quotient and remainder together, and the signed pair passes it magnitudes and restores the sign
   afterwards. */
static uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* remainder) {
    uint64_t q = 0;
    uint64_t r = 0;
    /* A zero divisor does not trap: the quotient is all ones and the remainder is n. */
    if (d == 0) {
        *remainder = n;
        return ~(uint64_t)0;
    }
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= (uint64_t)1 << bit;
        }
    }
    *remainder = r;
    return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return udivmod64(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    udivmod64(n, d, &r);
    return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
    /* Truncates toward zero: -7 / 2 divides 7 by 2, gets 3 and returns -3. */
    const int negative = (n < 0) != (d < 0);
    uint64_t r;
    /* Negating after the cast to unsigned keeps the magnitude of INT64_MIN defined. */
    const uint64_t q = udivmod64(n < 0 ? -(uint64_t)n : (uint64_t)n, d < 0 ? -(uint64_t)d : (uint64_t)d, &r);
    return negative ? -(int64_t)q : (int64_t)q;
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    udivmod64(n < 0 ? -(uint64_t)n : (uint64_t)n, d < 0 ? -(uint64_t)d : (uint64_t)d, &r);
    /* The remainder takes the sign of n, so -7 % 2 gives -1. */
    return n < 0 ? -(int64_t)r : (int64_t)r;
}

void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n-- != 0) {
        *d++ = *s++;
    }
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    if (d < s) {
        while (n-- != 0) {
            *d++ = *s++;
        }
    } else {
        /* When dst lies above src, copying from the end reads overlapped bytes before they are
           overwritten. */
        while (n-- != 0) {
            d[n] = s[n];
        }
    }
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    unsigned char* d = dst;
    while (n-- != 0) {
        *d++ = (unsigned char)value;
    }
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}
