/* A producer and two consumer threads pass 100,000 items through a 16-slot
   ring guarded by three semaphores (free slots, filled slots, and a lock on
   the ring indices). Each consumer folds what it takes into sums of its own;
   which consumer takes which item is up to the scheduler, so the program
   reports only what does not depend on it: the item count and order-free
   checksums over all items. Each worker signals a done semaphore when it
   ends; the main thread waits for all three, deletes everything and reports.

   The host build of this file runs the same logic on host threads. */
#include "corpus.h"
#include "ps2_thread.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x5E3Au;

#define ITEMS 100000u
#define SLOTS 16u
#define CONSUMERS 2
#define STACK_BYTES 4096
#define STOP_ITEM 0xFFFFFFFFu

static uint8_t stacks[CONSUMERS + 1][STACK_BYTES] __attribute__((aligned(16)));
static uint32_t ring[SLOTS];
static uint32_t head;
static uint32_t tail;
static int32_t free_slots;
static int32_t filled_slots;
static int32_t ring_lock;
static int32_t done;
static uint32_t taken[CONSUMERS];
static uint32_t sum[CONSUMERS];
static uint32_t mix[CONSUMERS];
static uint32_t failures;

static uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

static void put(uint32_t item) {
    if (ps2_wait_sema(free_slots) != 0 || ps2_wait_sema(ring_lock) != 0) {
        ++failures;
    }
    ring[head] = item;
    head = (head + 1) % SLOTS;
    ps2_signal_sema(ring_lock);
    ps2_signal_sema(filled_slots);
}

static uint32_t take(void) {
    if (ps2_wait_sema(filled_slots) != 0 || ps2_wait_sema(ring_lock) != 0) {
        ++failures;
    }
    const uint32_t item = ring[tail];
    tail = (tail + 1) % SLOTS;
    ps2_signal_sema(ring_lock);
    ps2_signal_sema(free_slots);
    return item;
}

static void producer(void* arg) {
    uint32_t state = (uint32_t)(uintptr_t)arg;
    for (uint32_t i = 0; i < ITEMS; ++i) {
        put(corpus_next(&state) >> 1);
    }
    for (uint32_t i = 0; i < CONSUMERS; ++i) {
        put(STOP_ITEM);
    }
    ps2_signal_sema(done);
}

static void consumer(void* arg) {
    const uint32_t index = (uint32_t)(uintptr_t)arg;
    for (;;) {
        const uint32_t item = take();
        if (item == STOP_ITEM) {
            break;
        }
        ++taken[index];
        sum[index] += item;
        mix[index] ^= hash(item);
    }
    ps2_signal_sema(done);
}

int main(void) {
    free_slots = ps2_create_sema((int32_t)SLOTS, (int32_t)SLOTS);
    filled_slots = ps2_create_sema(0, (int32_t)SLOTS);
    ring_lock = ps2_create_sema(1, 1);
    done = ps2_create_sema(0, CONSUMERS + 1);
    if (free_slots <= 0 || filled_slots <= 0 || ring_lock <= 0 || done <= 0) {
        return 1;
    }
    int32_t tids[CONSUMERS + 1];
    tids[0] = ps2_create_thread(producer, stacks[0], STACK_BYTES, 30);
    for (uint32_t i = 0; i < CONSUMERS; ++i) {
        tids[1 + i] = ps2_create_thread(consumer, stacks[1 + i], STACK_BYTES, 31);
    }
    for (uint32_t i = 0; i <= CONSUMERS; ++i) {
        void* arg = i == 0 ? (void*)(uintptr_t)corpus_seed : (void*)(uintptr_t)(i - 1);
        if (tids[i] <= 0 || ps2_start_thread(tids[i], arg) != 0) {
            return 2;
        }
    }
    for (uint32_t i = 0; i <= CONSUMERS; ++i) {
        ps2_wait_sema(done);
    }
    for (uint32_t i = 0; i <= CONSUMERS; ++i) {
        while (ps2_thread_status(tids[i]) != PS2_THREAD_DORMANT) {
            ps2_yield();
        }
        if (ps2_delete_thread(tids[i]) != 0) {
            return 3;
        }
    }
    /* Every slot is free again and nothing is left to take. */
    const int32_t leftover = ps2_poll_sema(filled_slots);
    const int32_t deleted = ps2_delete_sema(free_slots) | ps2_delete_sema(filled_slots) | ps2_delete_sema(ring_lock) |
                            ps2_delete_sema(done);

    uint32_t count = 0, total = 0, folded = 0;
    for (uint32_t i = 0; i < CONSUMERS; ++i) {
        count += taken[i];
        total += sum[i];
        folded ^= mix[i];
    }
    ps2_serial_puts("items ");
    ps2_serial_put_uint(count);
    ps2_serial_puts(" sum ");
    ps2_serial_put_hex(total);
    ps2_serial_puts(" mix ");
    ps2_serial_put_hex(folded);
    ps2_serial_puts(" failures ");
    ps2_serial_put_uint(failures);
    ps2_serial_puts(leftover == -419 ? " ring empty" : " ring not empty");
    ps2_serial_puts(deleted == 0 ? ", semaphores deleted\n" : ", delete failed\n");
    results[0] = count;
    results[1] = total;
    results[2] = folded;
    results[3] = failures;
    return 0;
}
