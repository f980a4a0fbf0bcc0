/* Three worker threads hand a token round with WakeupThread and SleepThread
   10,000 times; each holder folds the hand-over into a checksum and every
   1,000th writes a line to the serial port. The last holder wakes the main
   thread, which wakes every worker once more so each sees the end and
   returns, waits until all are dormant, deletes them and reports.

   The output depends only on the order the token imposes, so the host build
   of this file (with host threads behind the same calls) writes the same
   text. */
#include "corpus.h"
#include "ps2_thread.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x7E11u;

#define WORKERS 3
#define HANDOVERS 10000u
#define STACK_BYTES 4096

static uint8_t stacks[WORKERS][STACK_BYTES] __attribute__((aligned(16)));
static int32_t worker_tids[WORKERS];
static int32_t main_tid;
static uint32_t handovers;
static uint32_t checksum;

static void worker(void* arg) {
    const uint32_t index = (uint32_t)(uintptr_t)arg;
    uint32_t own = 0;
    for (;;) {
        if (ps2_sleep_thread() != 0) {
            results[8 + index] = 0xBAD;
        }
        if (handovers >= HANDOVERS) {
            break;
        }
        ++handovers;
        ++own;
        checksum = checksum * 31u + index * 7u + handovers;
        if (handovers % 1000u == 0) {
            ps2_serial_puts("hand-over ");
            ps2_serial_put_uint(handovers);
            ps2_serial_puts(" worker ");
            ps2_serial_put_uint(index);
            ps2_serial_puts(" checksum ");
            ps2_serial_put_hex(checksum);
            ps2_serial_putc('\n');
        }
        ps2_wakeup_thread(handovers == HANDOVERS ? main_tid : worker_tids[(index + 1) % WORKERS]);
    }
    results[index] = own;
}

int main(void) {
    main_tid = 1;
    ps2_serial_puts("ring of ");
    ps2_serial_put_uint(WORKERS);
    ps2_serial_puts(" workers:");
    for (uint32_t i = 0; i < WORKERS; ++i) {
        worker_tids[i] = ps2_create_thread(worker, stacks[i], STACK_BYTES, 20 + (int32_t)i);
        ps2_serial_puts(" tid ");
        ps2_serial_put_uint((uint32_t)worker_tids[i]);
    }
    ps2_serial_putc('\n');
    for (uint32_t i = 0; i < WORKERS; ++i) {
        if (ps2_start_thread(worker_tids[i], (void*)(uintptr_t)i) != 0) {
            return 1;
        }
    }
    ps2_wakeup_thread(worker_tids[0]);
    ps2_sleep_thread();
    for (uint32_t i = 0; i < WORKERS; ++i) {
        ps2_wakeup_thread(worker_tids[i]);
    }
    for (uint32_t i = 0; i < WORKERS; ++i) {
        while (ps2_thread_status(worker_tids[i]) != PS2_THREAD_DORMANT) {
            ps2_yield();
        }
        if (ps2_delete_thread(worker_tids[i]) != 0) {
            return 2;
        }
    }
    ps2_serial_puts("done: ");
    ps2_serial_put_uint(handovers);
    ps2_serial_puts(" hand-overs, checksum ");
    ps2_serial_put_hex(checksum);
    ps2_serial_puts(", shares");
    for (uint32_t i = 0; i < WORKERS; ++i) {
        ps2_serial_putc(' ');
        ps2_serial_put_uint(results[i]);
    }
    ps2_serial_putc('\n');
    results[3] = handovers;
    results[4] = checksum;
    return 0;
}
