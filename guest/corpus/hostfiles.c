/* File calls end to end: writes a file under "host0:", patches it in place,
   reads parts of it back with seeks and lists what it read on the EE serial
   port. The file calls are the guest library's entry points; the runtime
   binds its own handlers at their addresses, so the bodies here run only
   when nothing is bound (and then every call fails). */
#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x5EED1234u;

/* The bytes the file must hold when the program ends. */
unsigned char written[96];
static unsigned char readback[32];

enum {
    FIO_READ = 0x1,
    FIO_WRITE = 0x2,
    FIO_CREATE = 0x200,
    FIO_TRUNCATE = 0x400,
    SEEK_FROM_START = 0,
    SEEK_FROM_HERE = 1,
    SEEK_FROM_END = 2,
};

__attribute__((noinline, noipa)) int sceOpen(const char* name, int flags) {
    (void)name;
    (void)flags;
    return -1;
}
__attribute__((noinline, noipa)) int sceClose(int fd) {
    (void)fd;
    return -1;
}
__attribute__((noinline, noipa)) int sceRead(int fd, void* buffer, int count) {
    (void)fd;
    (void)buffer;
    (void)count;
    return -1;
}
__attribute__((noinline, noipa)) int sceWrite(int fd, const void* buffer, int count) {
    (void)fd;
    (void)buffer;
    (void)count;
    return -1;
}
__attribute__((noinline, noipa)) int sceLseek(int fd, int offset, int whence) {
    (void)fd;
    (void)offset;
    (void)whence;
    return -1;
}

#define SERIAL_TRANSMIT ((volatile unsigned char*)0x1000F180u)

static void serial_putc(char c) { *SERIAL_TRANSMIT = (unsigned char)c; }

static void serial_puts(const char* s) {
    while (*s != 0) {
        serial_putc(*s++);
    }
}

static void serial_hex(const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        serial_putc(digits[bytes[i] >> 4]);
        serial_putc(digits[bytes[i] & 15]);
    }
}

static void serial_dec(int value) {
    char tmp[12];
    int n = 0;
    unsigned int u = value < 0 ? -(unsigned int)value : (unsigned int)value;
    if (value < 0) {
        serial_putc('-');
    }
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (n > 0) {
        serial_putc(tmp[--n]);
    }
}

static void serial_field(const char* name, int value) {
    serial_puts(name);
    serial_putc('=');
    serial_dec(value);
    serial_putc('\n');
}

int main(void) {
    static const char path[] = "host0:hostfiles.bin";
    static const char patch[] = "PATCH";
    uint32_t state = corpus_seed;
    for (int i = 0; i < 96; ++i) {
        written[i] = (unsigned char)(corpus_next(&state) >> 24);
    }

    /* Create it in two writes. */
    int fd = sceOpen(path, FIO_WRITE | FIO_CREATE | FIO_TRUNCATE);
    results[0] = (uint32_t)fd;
    if (fd < 0) {
        return 1;
    }
    results[1] = (uint32_t)sceWrite(fd, written, 40);
    results[2] = (uint32_t)sceWrite(fd, written + 40, 56);
    results[3] = (uint32_t)sceClose(fd);

    /* Patch five bytes in place through a read-write open. */
    fd = sceOpen(path, FIO_READ | FIO_WRITE | FIO_CREATE);
    results[4] = (uint32_t)fd;
    results[5] = (uint32_t)sceLseek(fd, 10, SEEK_FROM_START);
    results[6] = (uint32_t)sceWrite(fd, patch, 5);
    for (int i = 0; i < 5; ++i) {
        written[10 + i] = (unsigned char)patch[i];
    }
    results[7] = (uint32_t)sceClose(fd);

    /* Read it back: the size, 16 bytes at 8, the last 8 (a short read of 16),
       and 4 bytes 12 back from the end. */
    fd = sceOpen(path, FIO_READ);
    results[8] = (uint32_t)fd;
    const int size = sceLseek(fd, 0, SEEK_FROM_END);
    results[9] = (uint32_t)sceLseek(fd, 8, SEEK_FROM_START);
    results[10] = (uint32_t)sceRead(fd, readback, 16);
    results[11] = (uint32_t)sceLseek(fd, -8, SEEK_FROM_END);
    results[12] = (uint32_t)sceRead(fd, readback + 16, 16);
    const int back = sceLseek(fd, -12, SEEK_FROM_HERE);
    results[13] = (uint32_t)sceRead(fd, readback + 24, 4);
    results[14] = (uint32_t)sceClose(fd);
    results[15] = (uint32_t)size;

    serial_puts("hostfiles\n");
    serial_field("size", size);
    serial_puts("at8:");
    serial_hex(readback, 16);
    serial_putc('\n');
    serial_puts("end8:");
    serial_hex(readback + 16, 8);
    serial_putc('\n');
    serial_field("back", back);
    serial_puts("at84:");
    serial_hex(readback + 24, 4);
    serial_putc('\n');
    return 0;
}
