/* Differential corpus programs: each one fills `results` and returns a
   status from main. The same source is built for the guest (translated and
   run by the runtime) and for the host, and both must leave the same words. */
#ifndef VANTORRA_GUEST_CORPUS_H
#define VANTORRA_GUEST_CORPUS_H

#include <stddef.h>
#include <stdint.h>

#define CORPUS_RESULT_WORDS 64

extern uint32_t results[CORPUS_RESULT_WORDS];

/* Inputs the compiler cannot fold away. */
extern volatile uint32_t corpus_seed;

static inline uint32_t corpus_next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

#endif
