/* Handlers bound by name: the program carries working strlen and sprintf of
   its own and calls them by address, directly and through a function
   pointer, then writes what they made to the serial port. The test runs it
   as it is and again with the runtime's handlers bound by name at the two
   addresses: the serial text must be the same, and the counters below show
   which code ran (the guest bodies count their calls; the handlers do not).
   sprintf understands %d %u %x %s %c and %%, and every call keeps to four
   argument words, what a0..a3 carry in this compiler's calling convention.
   Not a differential program. */
#include <stdarg.h>

#include "corpus.h"
#include "ps2_thread.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0xB1D0C0DEu;

/* Calls that reached the guest's own bodies. */
volatile uint32_t guest_strlen_calls;
volatile uint32_t guest_sprintf_calls;

/* Kept out of line and out of interprocedural analysis: every call must be
   a call to the function's address. */
#define LIBRARY __attribute__((noinline, noipa))

LIBRARY size_t strlen(const char* s) {
    ++guest_strlen_calls;
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

static char* put_unsigned(char* out, uint32_t value, uint32_t base) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    while (n > 0) {
        *out++ = digits[--n];
    }
    return out;
}

LIBRARY int sprintf(char* dst, const char* format, ...) {
    ++guest_sprintf_calls;
    va_list args;
    va_start(args, format);
    char* out = dst;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            *out++ = *p;
            continue;
        }
        ++p;
        switch (*p) {
            case 'd': {
                const int32_t v = va_arg(args, int32_t);
                if (v < 0) {
                    *out++ = '-';
                    out = put_unsigned(out, -(uint32_t)v, 10);
                } else {
                    out = put_unsigned(out, (uint32_t)v, 10);
                }
                break;
            }
            case 'u':
                out = put_unsigned(out, va_arg(args, uint32_t), 10);
                break;
            case 'x':
                out = put_unsigned(out, va_arg(args, uint32_t), 16);
                break;
            case 's':
                for (const char* s = va_arg(args, const char*); *s != 0; ++s) {
                    *out++ = *s;
                }
                break;
            case 'c':
                *out++ = (char)va_arg(args, int);
                break;
            case '%':
                *out++ = '%';
                break;
            default:
                *out++ = '%';
                *out++ = *p;
                break;
        }
    }
    *out = 0;
    va_end(args);
    return (int)(out - dst);
}

/* The same two functions reached through a pointer (a register jump). */
typedef size_t (*length_fn)(const char*);
typedef int (*format_fn)(char*, const char*, ...);
static length_fn volatile length_by_pointer = strlen;
static format_fn volatile format_by_pointer = sprintf;

static char line[128];
static char word[32];

/* One line out: the text, its length as strlen reports it, and a line end. */
static void emit(uint32_t slot, int formatted) {
    const size_t length = strlen(line);
    results[slot] = (uint32_t)formatted;
    results[slot + 1] = (uint32_t)length;
    ps2_serial_puts(line);
    ps2_serial_puts(" |len=");
    ps2_serial_put_uint((uint32_t)length);
    ps2_serial_putc('\n');
}

int main(void) {
    const int32_t minus = -(int32_t)(corpus_seed & 0xFFu); /* -222 */
    emit(0, sprintf(line, "signed %d unsigned %u", minus, corpus_seed >> 24));
    emit(2, sprintf(line, "hex %x char %c", corpus_seed, 'q'));
    emit(4, sprintf(line, "text [%s] 100%%", "bound by name"));

    format_by_pointer(word, "%s-%d", "ptr", 36);
    results[6] = (uint32_t)length_by_pointer(word);
    emit(7, format_by_pointer(line, "through a pointer: %s (%u)", word, (uint32_t)results[6]));

    emit(9, sprintf(line, "%s", ""));
    return 0;
}
