/* EE kernel calls for guest programs: the call number goes in v1, the
   arguments in a0..a3, the result comes back in v0. */
#ifndef VANTORRA_GUEST_PS2_KERNEL_H
#define VANTORRA_GUEST_PS2_KERNEL_H

#include <stdint.h>

enum {
    PS2_SYSCALL_EXIT = 4,
    PS2_SYSCALL_GET_THREAD_ID = 47,
    PS2_SYSCALL_FLUSH_CACHE = 100,
};

static inline int32_t ps2_syscall(int32_t number, int32_t a0, int32_t a1, int32_t a2, int32_t a3) {
    register int32_t v1 __asm__("$3") = number;
    register int32_t r4 __asm__("$4") = a0;
    register int32_t r5 __asm__("$5") = a1;
    register int32_t r6 __asm__("$6") = a2;
    register int32_t r7 __asm__("$7") = a3;
    register int32_t v0 __asm__("$2");
    __asm__ volatile("syscall" : "=r"(v0) : "r"(v1), "r"(r4), "r"(r5), "r"(r6), "r"(r7) : "memory");
    return v0;
}

static inline void ps2_exit(int32_t status) { ps2_syscall(PS2_SYSCALL_EXIT, status, 0, 0, 0); }
static inline int32_t ps2_get_thread_id(void) { return ps2_syscall(PS2_SYSCALL_GET_THREAD_ID, 0, 0, 0, 0); }
static inline void ps2_flush_cache(int32_t mode) { ps2_syscall(PS2_SYSCALL_FLUSH_CACHE, mode, 0, 0, 0); }

#endif
