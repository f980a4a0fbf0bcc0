/* Square roots in guest programs.

   The R5900 takes the operand of SQRT.S from its ft field and leaves fs
   unused; Debian's assembler puts the operand of `sqrt.s fd, fs` in fs, where
   the R5900 does not look, so the translator refuses any SQRT.S word whose fs
   field is not zero. `sqrtf` and `__builtin_sqrtf` compile to that refused
   form. Call guest_sqrtf instead: for the R5900 it emits the hardware's own
   word (operand in ft), elsewhere (the host build of the same source, a
   generic MIPS build) it is the compiler's sqrtf. */
#ifndef VANTORRA_GUEST_MATH_H
#define VANTORRA_GUEST_MATH_H

#if defined(__mips__) && defined(_MIPS_ARCH_R5900)

/* SQRT.S $f0, $f12 in the R5900 form: COP1, fmt S, ft = 12, fs = 0, fd = 0. */
static inline float guest_sqrtf(float x) {
    register float operand __asm__("$f12") = x;
    register float root __asm__("$f0");
    __asm__(".word 0x460C0004" : "=f"(root) : "f"(operand));
    return root;
}

#else

static inline float guest_sqrtf(float x) { return __builtin_sqrtf(x); }

#endif

#endif
