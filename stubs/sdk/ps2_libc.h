// Guest-call handlers of the guest's C library, printf family, host file
// streams, float math and the SDK's scePrintf. Each stands for the guest
// function of its name and is bound at a guest address by name; it works on
// guest memory in place and answers in v0 (f0 for the math).
//
// These names hide the host C library's inside namespace ps2_stubs: code in
// the namespace reaches the host functions as std:: or :: names.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// Heap (the guest heap; alignment 16).
void malloc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void free(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void calloc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void realloc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void malloc_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void free_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void calloc_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void malloc_trim_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Immediate returns: these set the program counter to ra themselves.
void ret0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ret1(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void reta0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Memory blocks.
void memcpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memmove(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memcmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Strings, used in place in guest memory.
void strlen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strrchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strstr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcasecmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Other.
void abs(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void rand(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void srand(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mbtowc_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Formatted output (LibCStreams.cpp).
void printf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void printf_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void snprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vsprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vfprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void puts(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Host file streams (LibCStreams.cpp).
void fopen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fclose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fwrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ftell(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fflush(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Single-precision math (FloatMath.cpp).
void sqrt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sin(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void cos(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void tan(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void atan(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void atan2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void pow(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void exp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void log(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void log10(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ceil(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void floor(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fabs(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __kernel_sinf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __kernel_cosf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __ieee754_rem_pio2f(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// TTY (TTY.cpp).
void scePrintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Open guest streams: the handles fopen has given out and not yet closed.
std::uint32_t openGuestStreamCount();

}  // namespace ps2_stubs
