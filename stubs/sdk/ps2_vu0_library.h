// VU0 vector and matrix library: host forms of the SDK's sceVu0... calls.
// On the console these run on vector unit 0 in macro mode; here each handler
// reads its vectors (16 bytes: x, y, z, w) and matrices (64 bytes, row i at
// byte 16 * i) from guest memory, computes with host single-precision floats
// in a fixed order of operations and writes the result back. Operands are
// read whole before anything is written, so an output may alias an input.
// The members the system does not implement report themselves through
// ps2_stubs::TODO_NAMED.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// Implemented.
void sceVpu0Reset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0AddVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0SubVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ScaleVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0Normalize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0InnerProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0OuterProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ApplyMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0CopyVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0CopyVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0CopyMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0UnitMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0TransposeMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotMatrixX(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotMatrixY(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotMatrixZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0FTOI0Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0FTOI4Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ITOF0Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ITOF4Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ITOF12Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Reported as unimplemented.
void sceVu0ecossin(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0CameraMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ClampVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ClipAll(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ClipScreen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ClipScreen3(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0DivVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0DivVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0DropShadowMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0InterVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0InterVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0InversMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0LightColorMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0MulMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0MulVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0NormalLightMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotTransPers(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotTransPersN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ScaleVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0TransMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ViewScreenMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Float to signed 32-bit integer, truncating toward zero; a NaN or a value
// whose truncation leaves the signed range gives INT32_MIN (no saturation
// toward INT32_MAX), as the console's conversion does.
std::int32_t vu0FloatToInt(float value);

}  // namespace ps2_stubs
