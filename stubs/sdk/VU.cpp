// VU0 vector and matrix library (ps2_vu0_library.h). Every computing handler
// reads its operands whole into host temporaries, computes in single
// precision with each operation rounded to f32 in the order written here
// (sums left to right), then writes the result; a record is read or written
// only when all its bytes lie in one mapped region. v0 is 0 afterwards
// whether or not the operands could be reached, except for the inner
// product, which answers its value.
#include "ps2_vu0_library.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "capped_log.h"
#include "guest_pointers.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sdk_guest_records.h"

namespace ps2_stubs {

namespace {

constexpr std::uint32_t kVecBytes = 16;
constexpr std::uint32_t kMatBytes = 64;
// Lengths at or below this normalise to the zero vector.
constexpr float kNormalizeMinLength = 1e-6f;
// Pins the exact bits of the threshold, so a change to the constant that alters which lengths
// count as zero fails at build time.
static_assert(std::bit_cast<std::uint32_t>(kNormalizeMinLength) == 0x3586'37BDu);
// sceVu0UnitMatrix reports at most this many failed writes per process.
constexpr int kUnitMatrixWarnLimit = 8;

int warnCount = 0;  // guarded by the guest execution lock

// Index 0 is a0. By the convention of these handlers it is the destination and the operands
// follow, except in sceVu0InnerProduct, which has no destination.
std::uint32_t arg(const R5900Context* ctx, int index) { return getRegU32(ctx, 4 + index); }

// Takes a private copy, which is why the callers can write a result over one of their own
// operands. On failure out is left unset, so it may be used only after true.
bool readVuVec4f(const std::uint8_t* rdram, std::uint32_t address, float (&out)[4]) {
    const std::uint8_t* p = guestRecordConstPtr(rdram, address, kVecBytes);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(out, p, kVecBytes);
    return true;
}

// The same 16 bytes taken as signed integers, with no conversion; intToFloat converts them
// afterwards.
bool readVuVec4i(const std::uint8_t* rdram, std::uint32_t address, std::int32_t (&out)[4]) {
    const std::uint8_t* p = guestRecordConstPtr(rdram, address, kVecBytes);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(out, p, kVecBytes);
    return true;
}

// The handlers ignore the result, so an unreachable destination just drops the write.
bool writeVuVec4f(std::uint8_t* rdram, std::uint32_t address, const float (&v)[4]) {
    std::uint8_t* p = guestRecordPtr(rdram, address, kVecBytes);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, v, kVecBytes);
    return true;
}

bool writeVuVec4i(std::uint8_t* rdram, std::uint32_t address, const std::int32_t (&v)[4]) {
    std::uint8_t* p = guestRecordPtr(rdram, address, kVecBytes);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, v, kVecBytes);
    return true;
}

// Element (i, j) is at index 4 * i + j, four floats to a row. The other matrix code here relies on
// that layout.
bool readVuMatrix4f(const std::uint8_t* rdram, std::uint32_t address, float (&out)[16]) {
    const std::uint8_t* p = guestRecordConstPtr(rdram, address, kMatBytes);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(out, p, kMatBytes);
    return true;
}

bool writeVuMatrix4f(std::uint8_t* rdram, std::uint32_t address, const float (&m)[16]) {
    std::uint8_t* p = guestRecordPtr(rdram, address, kMatBytes);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, m, kMatBytes);
    return true;
}

void makeIdentityMatrix(float (&m)[16]) {
    for (int i = 0; i < 16; ++i) {
        // The diagonal of a 4 by 4 matrix sits at indexes 0, 5, 10 and 15, the multiples of 5.
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
}

// out(i, j) = sum over k of a(i, k) * b(k, j), from +0.0, k = 0..3 in turn.
void mulVuMatrix(const float (&a)[16], const float (&b)[16], float (&out)[16]) {
    // out must be a different array from a and b, because its elements are stored while the inputs
    // are still being read.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Starting from +0.0 is visible in the result: a sum made up only of -0.0 products
            // comes out as +0.0.
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum = sum + a[4 * i + k] * b[4 * k + j];
            }
            out[4 * i + j] = sum;
        }
    }
}

// Bytes one at a time through host pointers; if any has none, all of them
// again from the first through the machine's byte writes.
bool writeGuestBytes(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, const std::uint8_t* bytes,
                     std::uint32_t length) {
    if (bytes == nullptr || length == 0) {
        return true;
    }
    bool direct = true;
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint8_t* p = getMemPtr(rdram, address + i);
        // address + i wraps in 32 bits, so a pointer may be found even past the top of guest
        // memory. The 64-bit sum catches that: from 0xFFFFFFF0 the byte at i = 16 is refused.
        if (p == nullptr || std::uint64_t{address} + i > 0xFFFF'FFFFu) {
            direct = false;
            break;
        }
        *p = bytes[i];
    }
    if (direct) {
        return true;
    }
    if (runtime == nullptr) {
        return false;
    }
    try {
        for (std::uint32_t i = 0; i < length; ++i) {
            // The same limit holds on the machine route. Bytes below it have been written by the
            // time false is returned.
            if (std::uint64_t{address} + i > 0xFFFF'FFFFu) {
                return false;
            }
            runtime->memory().write8(address + i, bytes[i]);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Copies n raw bytes between two records when both are mapped; overlapping
// records copy as if through a temporary.
void copyRecord(std::uint8_t* rdram, std::uint32_t dst, std::uint32_t src, std::uint32_t n) {
    // Both pointers are found before anything moves, so when only one record is mapped the
    // destination stays as it was.
    std::uint8_t* d = guestRecordPtr(rdram, dst, n);
    const std::uint8_t* s = guestRecordConstPtr(rdram, src, n);
    if (d != nullptr && s != nullptr) {
        std::memmove(d, s, n);
    }
}

// Applies op to matching components of the vectors at a1 and a2 and stores at a0. All four
// components, w included, go through op, and the destination may be either operand because both
// have been copied.
template <typename Op>
void componentWise(std::uint8_t* rdram, R5900Context* ctx, Op op) {
    float a[4], b[4];
    if (readVuVec4f(rdram, arg(ctx, 1), a) && readVuVec4f(rdram, arg(ctx, 2), b)) {
        float out[4];
        for (int i = 0; i < 4; ++i) {
            out[i] = op(a[i], b[i]);
        }
        writeVuVec4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

// Selects which pair of axes rotate turns; the third axis and w keep their identity rows.
enum class Axis { X, Y, Z };

// Multiplies the matrix at a1 by a rotation of f12 radians and stores the product at a0.
// sceVu0ApplyMatrix treats vectors as rows, so with the rotation on the right a vector goes
// through the old matrix first and is turned afterwards.
void rotate(std::uint8_t* rdram, R5900Context* ctx, Axis axis) {
    const float theta = ctx->f[12];
    float m[16];
    if (readVuMatrix4f(rdram, arg(ctx, 1), m)) {
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        float r[16];
        makeIdentityMatrix(r);
        // The signs follow from row vectors. About Z, the x axis (1, 0, 0, 0) picks row 0 and
        // becomes (c, s, 0, 0), so a quarter turn carries x to y. Likewise X carries y to z, and Y
        // carries z to x, which is why its minus sign sits in row 0.
        switch (axis) {
            case Axis::X: r[5] = c, r[6] = s, r[9] = -s, r[10] = c; break;
            case Axis::Y: r[0] = c, r[2] = -s, r[8] = s, r[10] = c; break;
            case Axis::Z: r[0] = c, r[1] = s, r[4] = -s, r[5] = c; break;
        }
        // A third array is needed because mulVuMatrix cannot work in place.
        float out[16];
        mulVuMatrix(m, r, out);
        writeVuMatrix4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

// Converts the vector at a1 with the given scaling rule and stores integers at a0. The rule must
// handle every float, NaN and infinity too, since nothing is filtered here.
template <typename Convert>
void floatToInt(std::uint8_t* rdram, R5900Context* ctx, Convert convert) {
    float v[4];
    if (readVuVec4f(rdram, arg(ctx, 1), v)) {
        std::int32_t out[4];
        for (int i = 0; i < 4; ++i) {
            out[i] = convert(v[i]);
        }
        writeVuVec4i(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

template <typename Convert>
void intToFloat(std::uint8_t* rdram, R5900Context* ctx, Convert convert) {
    std::int32_t v[4];
    if (readVuVec4i(rdram, arg(ctx, 1), v)) {
        float out[4];
        for (int i = 0; i < 4; ++i) {
            // The integer is rounded to a float before the scaling, so beyond 24 bits low digits
            // are lost: 16777217 becomes 16777216.
            out[i] = convert(static_cast<float>(v[i]));
        }
        writeVuVec4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

}  // namespace

std::int32_t vu0FloatToInt(float value) {
    // Written as a negated range test so that NaN, which fails every comparison, is caught too.
    // The cast below is undefined in C++ outside this range, and 2147483648.0f is the first float
    // past it. Everything outside gives INT32_MIN, large positive values included.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
        return INT32_MIN;
    }
    // The cast drops the fraction towards zero, so 1.9 gives 1 and -1.9 gives -1.
    return static_cast<std::int32_t>(value);
}

// Touches neither memory nor registers, so v0 keeps its value here.
void sceVpu0Reset(std::uint8_t*, R5900Context*, PS2Runtime*) {}

void sceVu0AddVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    componentWise(rdram, ctx, [](float a, float b) { return a + b; });
}

void sceVu0SubVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    componentWise(rdram, ctx, [](float a, float b) { return a - b; });
}

// A zero scale in f12 falls back to the bits of a2 as a float, and a zero
// there to a2 as an unsigned integer: callers that pass the scale in an
// integer register still scale.
void sceVu0ScaleVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float scale = ctx->f[12];
    // The comparison also holds for -0.0 but not for NaN, which is used as the scale. With f12 at
    // zero, a2 = 0x40000000 gives 2.0; with both at zero the scale stays 0 and so do finite
    // components.
    if (scale == 0.0f) {
        scale = std::bit_cast<float>(arg(ctx, 2));
        if (scale == 0.0f) {
            scale = static_cast<float>(arg(ctx, 2));
        }
    }
    float v[4];
    if (readVuVec4f(rdram, arg(ctx, 1), v)) {
        float out[4];
        for (int i = 0; i < 4; ++i) {
            // w is scaled along with x, y and z.
            out[i] = v[i] * scale;
        }
        writeVuVec4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

void sceVu0Normalize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float v[4];
    if (readVuVec4f(rdram, arg(ctx, 1), v)) {
        // The length covers all four components, so a w of 1 on a position changes the result. For
        // (3, 0, 4, 0) it is 5, inv is 0.2 and the result is about (0.6, 0, 0.8, 0).
        const float length = std::sqrt(((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) + v[3] * v[3]);
        float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // A NaN length fails this test as well and yields the zero vector. Components near 1e20
        // overflow the squares to infinity, which passes, makes inv 0 and also ends in zeros.
        if (length > kNormalizeMinLength) {
            // One reciprocal and four products round differently from four divisions, so replacing
            // them can change the last bit of a component.
            const float inv = 1.0f / length;
            for (int i = 0; i < 4; ++i) {
                out[i] = v[i] * inv;
            }
        }
        writeVuVec4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

// The operands are in a0 and a1, as there is no destination. The value goes to f0 as a float and
// to v0 as the same bits, so a caller may take it from either; it is 0.0 when an operand cannot be
// read.
void sceVu0InnerProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float a[4], b[4];
    float dot = 0.0f;
    if (readVuVec4f(rdram, arg(ctx, 0), a) && readVuVec4f(rdram, arg(ctx, 1), b)) {
        dot = ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3];
    }
    ctx->f[0] = dot;
    setReturnU32(ctx, std::bit_cast<std::uint32_t>(dot));
}

void sceVu0OuterProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float a[4], b[4];
    if (readVuVec4f(rdram, arg(ctx, 1), a) && readVuVec4f(rdram, arg(ctx, 2), b)) {
        // Only x, y and z take part, and w is set to 0 whatever the operands held. The x and y
        // axes, (1, 0, 0) and (0, 1, 0), give (0, 0, 1).
        const float out[4] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0],
                              0.0f};
        writeVuVec4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

// out = v.x * row 0 + v.y * row 1 + v.z * row 2 + v.w * row 3.
void sceVu0ApplyMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The matrix is at a1 and the vector at a2. Row 3 is weighted by w, so a translation kept
    // there moves points with w = 1 and leaves directions with w = 0 alone.
    float m[16], v[4];
    if (readVuMatrix4f(rdram, arg(ctx, 1), m) && readVuVec4f(rdram, arg(ctx, 2), v)) {
        float out[4];
        for (int j = 0; j < 4; ++j) {
            out[j] = ((m[j] * v[0] + m[4 + j] * v[1]) + m[8 + j] * v[2]) + m[12 + j] * v[3];
        }
        writeVuVec4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

void sceVu0CopyVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    copyRecord(rdram, arg(ctx, 0), arg(ctx, 1), kVecBytes);
    setReturnS32(ctx, 0);
}

void sceVu0CopyVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Twelve bytes are x, y and z; the destination's w keeps its value. Only those twelve have to
    // be mapped.
    copyRecord(rdram, arg(ctx, 0), arg(ctx, 1), 12);
    setReturnS32(ctx, 0);
}

void sceVu0CopyMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    copyRecord(rdram, arg(ctx, 0), arg(ctx, 1), kMatBytes);
    setReturnS32(ctx, 0);
}

// Alone among the matrix calls it writes through writeGuestBytes, so a destination that is not one
// mapped region can still be reached byte by byte or through the machine.
void sceVu0UnitMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    float m[16];
    makeIdentityMatrix(m);
    std::uint8_t bytes[kMatBytes];
    std::memcpy(bytes, m, kMatBytes);
    const std::uint32_t out = arg(ctx, 0);
    // The write stands first in the condition so that it is tried on every call. With the counter
    // tested first, matrices would no longer be written once the limit was reached.
    if (!writeGuestBytes(rdram, runtime, out, bytes, kMatBytes) && warnCount < kUnitMatrixWarnLimit) {
        ++warnCount;
        vantorra::writeLine(stderr, "sceVu0UnitMatrix: failed to write matrix at " + vantorra::hex(out));
    }
    setReturnS32(ctx, 0);
}

void sceVu0TransposeMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float m[16];
    if (readVuMatrix4f(rdram, arg(ctx, 1), m)) {
        // Writing into a second array allows the destination to be the source. In place, the
        // elements above the diagonal would be overwritten before they were read.
        float out[16];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                out[4 * i + j] = m[4 * j + i];
            }
        }
        writeVuMatrix4f(rdram, arg(ctx, 0), out);
    }
    setReturnS32(ctx, 0);
}

void sceVu0RotMatrixX(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotate(rdram, ctx, Axis::X); }
void sceVu0RotMatrixY(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotate(rdram, ctx, Axis::Y); }
void sceVu0RotMatrixZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotate(rdram, ctx, Axis::Z); }

void sceVu0FTOI0Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    floatToInt(rdram, ctx, [](float v) { return vu0FloatToInt(v); });
}

void sceVu0FTOI4Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Leaves four fraction bits: 1.5 becomes 24. The range test sees the scaled value, so inputs
    // from 2 to the 27th upwards already give INT32_MIN.
    floatToInt(rdram, ctx, [](float v) { return vu0FloatToInt(v * 16.0f); });
}

void sceVu0ITOF0Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    intToFloat(rdram, ctx, [](float v) { return v; });
}

void sceVu0ITOF4Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Undoes the four fraction bits: 24 becomes 1.5. Dividing by a power of two adds no rounding
    // here, so only the integer conversion before it can lose digits.
    intToFloat(rdram, ctx, [](float v) { return v / 16.0f; });
}

void sceVu0ITOF12Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Twelve fraction bits, so 4096 stands for 1.0 and 6144 becomes 1.5.
    intToFloat(rdram, ctx, [](float v) { return v / 4096.0f; });
}

// ---- reported as unimplemented ---------------------------------------------

void sceVu0ecossin(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0ecossin", rdram, ctx, runtime);
}
void sceVu0CameraMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0CameraMatrix", rdram, ctx, runtime);
}
void sceVu0ClampVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0ClampVector", rdram, ctx, runtime);
}
void sceVu0ClipAll(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0ClipAll", rdram, ctx, runtime);
}
void sceVu0ClipScreen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0ClipScreen", rdram, ctx, runtime);
}
void sceVu0ClipScreen3(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0ClipScreen3", rdram, ctx, runtime);
}
void sceVu0DivVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0DivVector", rdram, ctx, runtime);
}
void sceVu0DivVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0DivVectorXYZ", rdram, ctx, runtime);
}
void sceVu0DropShadowMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0DropShadowMatrix", rdram, ctx, runtime);
}
void sceVu0InterVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0InterVector", rdram, ctx, runtime);
}
void sceVu0InterVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0InterVectorXYZ", rdram, ctx, runtime);
}
void sceVu0InversMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0InversMatrix", rdram, ctx, runtime);
}
void sceVu0LightColorMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0LightColorMatrix", rdram, ctx, runtime);
}
void sceVu0MulMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0MulMatrix", rdram, ctx, runtime);
}
void sceVu0MulVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0MulVector", rdram, ctx, runtime);
}
void sceVu0NormalLightMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0NormalLightMatrix", rdram, ctx, runtime);
}
void sceVu0RotMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0RotMatrix", rdram, ctx, runtime);
}
void sceVu0RotTransPers(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0RotTransPers", rdram, ctx, runtime);
}
void sceVu0RotTransPersN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0RotTransPersN", rdram, ctx, runtime);
}
void sceVu0ScaleVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0ScaleVectorXYZ", rdram, ctx, runtime);
}
void sceVu0TransMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0TransMatrix", rdram, ctx, runtime);
}
void sceVu0ViewScreenMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceVu0ViewScreenMatrix", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
