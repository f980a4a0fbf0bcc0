// The guest's single-precision math calls, computed with the host C
// library's float functions. Arguments come in f12 (and f13), the result goes
// to f0; atan also reads a0 and answers in v0, and the float library's
// one-step reduction by pi/2 stores into guest memory.
#include "ps2_libc.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "ps2_printf.h"

namespace ps2_stubs {

namespace {

float f12(const R5900Context* ctx) { return ctx->f[12]; }
float f13(const R5900Context* ctx) { return ctx->f[13]; }

// 2/pi and pi/2, each rounded to single precision.
constexpr float kTwoOverPi = 0.636619747f;
constexpr float kPiOverTwo = 1.57079637f;

void storeGuestFloat(std::uint8_t* rdram, std::uint32_t address, float value) {
    if (guestContiguousBytes(address) < 4) {
        return;
    }
    if (std::uint8_t* p = getMemPtr(rdram, address)) {
        std::memcpy(p, &value, 4);
    }
}

}  // namespace

void sqrt(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::sqrtf(f12(ctx)); }
void sin(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::sinf(f12(ctx)); }
void cos(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::cosf(f12(ctx)); }
void tan(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::tanf(f12(ctx)); }
void exp(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::expf(f12(ctx)); }
void log(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::logf(f12(ctx)); }
void log10(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::log10f(f12(ctx)); }
void ceil(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::ceilf(f12(ctx)); }
void floor(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::floorf(f12(ctx)); }

void fabs(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->f[0] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(f12(ctx)) & 0x7FFF'FFFFu);
}

// A zero in f12 means the argument came in a0 as raw bits.
void atan(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const float x = f12(ctx) == 0.0f ? std::bit_cast<float>(getRegU32(ctx, 4)) : f12(ctx);
    const float result = ::atanf(x);
    ctx->f[0] = result;
    setReturnU32(ctx, std::bit_cast<std::uint32_t>(result));
}

void atan2(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::atan2f(f12(ctx), f13(ctx)); }
void pow(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->f[0] = ::powf(f12(ctx), f13(ctx)); }

void __kernel_sinf(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const float tail = getRegU32(ctx, 4) != 0 ? f13(ctx) : 0.0f;
    const float sum = f12(ctx) + tail;
    ctx->f[0] = ::sinf(sum);
}

void __kernel_cosf(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const float sum = f12(ctx) + f13(ctx);
    ctx->f[0] = ::cosf(sum);
}

// x - n * pi/2 in one step, n the nearest integer to x * 2/pi. Where n does
// not fit 32 bits the count is n modulo 2^32 (its low bits, which name the
// quadrant, stay right) and the reduced value is formed with n as a float;
// a NaN or infinite x counts 0 quadrants and reduces to a NaN.
void __ieee754_rem_pio2f(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float x = f12(ctx);
    const float product = x * kTwoOverPi;
    const float t = std::nearbyint(product);
    std::int32_t n = 0;
    if (std::isfinite(t)) {
        if (t >= -2147483648.0f && t < 2147483648.0f) {
            n = static_cast<std::int32_t>(t);
        } else {
            const double wrapped = std::fmod(static_cast<double>(t), 4294967296.0);
            n = static_cast<std::int32_t>(static_cast<std::uint32_t>(
                static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped)));
        }
    }
    const float step = -t * kPiOverTwo;
    const float reduced = x + step;
    const std::uint32_t out = getRegU32(ctx, 4);
    storeGuestFloat(rdram, out, reduced);
    storeGuestFloat(rdram, out + 4, 0.0f);
    setReturnS32(ctx, n);
}

}  // namespace ps2_stubs
