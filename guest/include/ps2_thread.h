/* Guest threads and semaphores for our guest programs, and the EE serial
   port for their text output.

   Built for the guest (__mips__), every call is the kernel's system call with
   the number in v1. Built for the host, the same names are plain functions
   that the host test provides (tests/threads/host_kernel.cpp), so one C
   source runs both ways and both runs can be compared. */
#ifndef VANTORRA_GUEST_PS2_THREAD_H
#define VANTORRA_GUEST_PS2_THREAD_H

#include <stdint.h>

enum {
    PS2_THREAD_DORMANT = 16,
};

#ifdef __mips__

#include "ps2_kernel.h"

enum {
    PS2_SYSCALL_CREATE_THREAD = 32,
    PS2_SYSCALL_DELETE_THREAD = 33,
    PS2_SYSCALL_START_THREAD = 34,
    PS2_SYSCALL_EXIT_THREAD = 35,
    PS2_SYSCALL_ROTATE_THREAD_READY_QUEUE = 43,
    PS2_SYSCALL_REFER_THREAD_STATUS = 48,
    PS2_SYSCALL_SLEEP_THREAD = 50,
    PS2_SYSCALL_WAKEUP_THREAD = 51,
    PS2_SYSCALL_CREATE_SEMA = 64,
    PS2_SYSCALL_DELETE_SEMA = 65,
    PS2_SYSCALL_SIGNAL_SEMA = 66,
    PS2_SYSCALL_WAIT_SEMA = 68,
    PS2_SYSCALL_POLL_SEMA = 69,
};

/* The kernel's thread parameter block (48 bytes). */
struct ps2_thread_param {
    int32_t status;
    uint32_t entry;
    uint32_t stack;
    int32_t stack_size;
    uint32_t gp;
    int32_t init_priority;
    int32_t current_priority;
    uint32_t attr;
    uint32_t option;
    int32_t wait_type;
    int32_t wait_id;
    int32_t wakeup_count;
};

/* The kernel's semaphore parameter block. */
struct ps2_sema_param {
    int32_t count;
    int32_t max_count;
    int32_t init_count;
    int32_t wait_threads;
    uint32_t attr;
    uint32_t option;
};

static inline int32_t ps2_create_thread(void (*entry)(void*), void* stack, int32_t stack_size, int32_t priority) {
    struct ps2_thread_param param = {0};
    param.entry = (uint32_t)entry;
    param.stack = (uint32_t)stack;
    param.stack_size = stack_size;
    param.gp = 0; /* the thread takes the gp of its starter */
    param.init_priority = priority;
    return ps2_syscall(PS2_SYSCALL_CREATE_THREAD, (int32_t)&param, 0, 0, 0);
}

static inline int32_t ps2_start_thread(int32_t tid, void* arg) {
    return ps2_syscall(PS2_SYSCALL_START_THREAD, tid, (int32_t)arg, 0, 0);
}

static inline int32_t ps2_delete_thread(int32_t tid) { return ps2_syscall(PS2_SYSCALL_DELETE_THREAD, tid, 0, 0, 0); }

static inline int32_t ps2_thread_status(int32_t tid) {
    struct ps2_thread_param param = {0};
    const int32_t result = ps2_syscall(PS2_SYSCALL_REFER_THREAD_STATUS, tid, (int32_t)&param, 0, 0);
    return result < 0 ? result : param.status;
}

static inline int32_t ps2_sleep_thread(void) { return ps2_syscall(PS2_SYSCALL_SLEEP_THREAD, 0, 0, 0, 0); }
static inline int32_t ps2_wakeup_thread(int32_t tid) { return ps2_syscall(PS2_SYSCALL_WAKEUP_THREAD, tid, 0, 0, 0); }
static inline int32_t ps2_yield(void) { return ps2_syscall(PS2_SYSCALL_ROTATE_THREAD_READY_QUEUE, 0, 0, 0, 0); }

static inline int32_t ps2_create_sema(int32_t init_count, int32_t max_count) {
    struct ps2_sema_param param = {0};
    param.init_count = init_count;
    param.max_count = max_count;
    return ps2_syscall(PS2_SYSCALL_CREATE_SEMA, (int32_t)&param, 0, 0, 0);
}

static inline int32_t ps2_delete_sema(int32_t sid) { return ps2_syscall(PS2_SYSCALL_DELETE_SEMA, sid, 0, 0, 0); }
static inline int32_t ps2_signal_sema(int32_t sid) { return ps2_syscall(PS2_SYSCALL_SIGNAL_SEMA, sid, 0, 0, 0); }
static inline int32_t ps2_wait_sema(int32_t sid) { return ps2_syscall(PS2_SYSCALL_WAIT_SEMA, sid, 0, 0, 0); }
static inline int32_t ps2_poll_sema(int32_t sid) { return ps2_syscall(PS2_SYSCALL_POLL_SEMA, sid, 0, 0, 0); }

/* One byte out of the EE serial port. */
static inline void ps2_serial_putc(char c) { *(volatile uint8_t*)0x1000F180u = (uint8_t)c; }

#else

#ifdef __cplusplus
extern "C" {
#endif
int32_t ps2_create_thread(void (*entry)(void*), void* stack, int32_t stack_size, int32_t priority);
int32_t ps2_start_thread(int32_t tid, void* arg);
int32_t ps2_delete_thread(int32_t tid);
int32_t ps2_thread_status(int32_t tid);
int32_t ps2_sleep_thread(void);
int32_t ps2_wakeup_thread(int32_t tid);
int32_t ps2_yield(void);
int32_t ps2_create_sema(int32_t init_count, int32_t max_count);
int32_t ps2_delete_sema(int32_t sid);
int32_t ps2_signal_sema(int32_t sid);
int32_t ps2_wait_sema(int32_t sid);
int32_t ps2_poll_sema(int32_t sid);
void ps2_serial_putc(char c);
#ifdef __cplusplus
}
#endif

#endif

/* Text helpers over the serial port. */
static inline void ps2_serial_puts(const char* s) {
    while (*s != 0) {
        ps2_serial_putc(*s++);
    }
}

static inline void ps2_serial_put_uint(uint32_t value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    while (n > 0) {
        ps2_serial_putc(digits[--n]);
    }
}

static inline void ps2_serial_put_hex(uint32_t value) {
    ps2_serial_puts("0x");
    for (int shift = 28; shift >= 0; shift -= 4) {
        ps2_serial_putc("0123456789abcdef"[(value >> shift) & 0xFu]);
    }
}

#endif
