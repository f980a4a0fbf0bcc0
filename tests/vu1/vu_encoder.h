// A small VU micro-instruction encoder for the tests: binutils assembles no
// VU1 micro code, so test programs are built from the instruction formats
// here, and encoder_test.cpp checks its words against hand-worked examples.
//
// Upper word: dest 21-24 (x = bit 24), ft 16-20, fs 11-15, fd 6-10, op 0-5;
// the extended group puts its 11-bit operation in bits 0-10. Lower word:
// operation 25-31; group 0x40 as the upper layout with bit 31 set.
#pragma once

#include <cstdint>

namespace vu_enc {

using u32 = std::uint32_t;

// Dest masks.
inline constexpr u32 X = 8, Y = 4, Z = 2, W = 1, XYZ = 14, XYZW = 15;
// Broadcast fields.
inline constexpr u32 BX = 0, BY = 1, BZ = 2, BW = 3;

constexpr u32 ibit(u32 upper) { return upper | 0x8000'0000u; }
// The E bit stops the program after one more instruction pair has run. ORing leaves the other
// fields alone, so the flags can be nested: ebit(NOP()) gives 0x400002FF.
constexpr u32 ebit(u32 upper) { return upper | 0x4000'0000u; }

// ---- upper ----
constexpr u32 upper(u32 op6, u32 dest, u32 fd, u32 fs, u32 ft) {
    // Fields are ORed in without masks, so registers must stay in 0-31, dest in 0-15 and op6 in
    // 0-63; a larger value corrupts the field above it. ADD(XYZW, 1, 2, 3) works out as 0x01E00000
    // | 0x30000 | 0x1000 | 0x40 | 0x28 = 0x01E31068.
    return dest << 21 | ft << 16 | fs << 11 | fd << 6 | op6;
}
// The operation also fills the fd bits, so these instructions have no fd: they write ft, the
// accumulator or flags.
constexpr u32 upper_ext(u32 op11, u32 dest, u32 fs, u32 ft) { return dest << 21 | ft << 16 | fs << 11 | op11; }

constexpr u32 NOP() { return upper_ext(0x2FF, 0, 0, 0); }
constexpr u32 ADD(u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x28, dest, fd, fs, ft); }
// The broadcast field is added to the operation, whose low two bits are zero. It must be BX to BW:
// a bc of 4 would give 0x04, which is SUBbc.
constexpr u32 ADDbc(u32 bc, u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x00 + bc, dest, fd, fs, ft); }
constexpr u32 ADDi(u32 dest, u32 fd, u32 fs) { return upper(0x22, dest, fd, fs, 0); }
constexpr u32 ADDq(u32 dest, u32 fd, u32 fs) { return upper(0x20, dest, fd, fs, 0); }
constexpr u32 SUB(u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x2C, dest, fd, fs, ft); }
constexpr u32 SUBbc(u32 bc, u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x04 + bc, dest, fd, fs, ft); }
constexpr u32 SUBi(u32 dest, u32 fd, u32 fs) { return upper(0x26, dest, fd, fs, 0); }
constexpr u32 MUL(u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x2A, dest, fd, fs, ft); }
constexpr u32 MULbc(u32 bc, u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x18 + bc, dest, fd, fs, ft); }
constexpr u32 MULi(u32 dest, u32 fd, u32 fs) { return upper(0x1E, dest, fd, fs, 0); }
constexpr u32 MULq(u32 dest, u32 fd, u32 fs) { return upper(0x1C, dest, fd, fs, 0); }
constexpr u32 MADDbc(u32 bc, u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x08 + bc, dest, fd, fs, ft); }
constexpr u32 MAXi(u32 dest, u32 fd, u32 fs) { return upper(0x1D, dest, fd, fs, 0); }
constexpr u32 MAXbc(u32 bc, u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x10 + bc, dest, fd, fs, ft); }
constexpr u32 MINIi(u32 dest, u32 fd, u32 fs) { return upper(0x1F, dest, fd, fs, 0); }
constexpr u32 MINIbc(u32 bc, u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x14 + bc, dest, fd, fs, ft); }
constexpr u32 MINI(u32 dest, u32 fd, u32 fs, u32 ft) { return upper(0x2F, dest, fd, fs, ft); }
// Completes a cross product begun by OPMULA. For a x b, emit OPMULA(a, b) first and then OPMSUB(d,
// b, a), with the sources swapped.
constexpr u32 OPMSUB(u32 fd, u32 fs, u32 ft) { return upper(0x2E, XYZ, fd, fs, ft); }
constexpr u32 MADDAbc(u32 bc, u32 dest, u32 fs, u32 ft) { return upper_ext(0x0BC + bc, dest, fs, ft); }
constexpr u32 MULAbc(u32 bc, u32 dest, u32 fs, u32 ft) { return upper_ext(0x1BC + bc, dest, fs, ft); }
// Conversions take the destination first, but it is encoded in the ft field, hence the swapped
// order in the call.
constexpr u32 ITOF0(u32 dest, u32 ft, u32 fs) { return upper_ext(0x13C, dest, fs, ft); }
constexpr u32 FTOI0(u32 dest, u32 ft, u32 fs) { return upper_ext(0x17C, dest, fs, ft); }
// Keeps four fraction bits: 1.5 becomes 24.
constexpr u32 FTOI4(u32 dest, u32 ft, u32 fs) { return upper_ext(0x17D, dest, fs, ft); }
constexpr u32 ABS(u32 dest, u32 ft, u32 fs) { return upper_ext(0x1FD, dest, fs, ft); }
constexpr u32 CLIP(u32 fs, u32 ft) { return upper_ext(0x1FF, XYZ, fs, ft); }
constexpr u32 OPMULA(u32 fs, u32 ft) { return upper_ext(0x2FE, XYZ, fs, ft); }

// ---- lower ----
constexpr u32 imm11(int v) { return static_cast<u32>(v) & 0x7FF; }
// low11 is not masked here. Signed offsets must go through imm11 first, or the sign bits of a
// negative one would overwrite every field: -1 has to arrive as 0x7FF.
constexpr u32 lower(u32 op7, u32 dest, u32 t, u32 s, u32 low11) { return op7 << 25 | dest << 21 | t << 16 | s << 11 | low11; }
constexpr u32 special(u32 op6, u32 dest, u32 t, u32 s, u32 d) {
    return 0x8000'0000u | dest << 21 | t << 16 | s << 11 | d << 6 | op6;
}
constexpr u32 special_ext(u32 op11, u32 dest, u32 t, u32 s) { return 0x8000'0000u | dest << 21 | t << 16 | s << 11 | op11; }

// Same operation as MOVE with an empty dest mask, so nothing is written.
constexpr u32 LNOP() { return special_ext(0x33C, 0, 0, 0); }
constexpr u32 LQ(u32 dest, u32 ft, u32 is, int imm) { return lower(0x00, dest, ft, is, imm11(imm)); }
// The s field holds the stored float register and t the address register, the reverse of LQ.
constexpr u32 SQ(u32 dest, u32 fs, u32 it, int imm) { return lower(0x01, dest, it, fs, imm11(imm)); }
constexpr u32 ILW(u32 dest, u32 it, u32 is, int imm) { return lower(0x04, dest, it, is, imm11(imm)); }
constexpr u32 ISW(u32 dest, u32 it, u32 is, int imm) { return lower(0x05, dest, it, is, imm11(imm)); }
// The 15-bit unsigned immediate is split: its top four bits go in the dest field, the rest in bits
// 0-10. 0x1234 becomes 2 and 0x234. Bits above the fifteenth are dropped.
constexpr u32 IADDIU(u32 it, u32 is, u32 imm15) { return lower(0x08, (imm15 >> 11) & 0xF, it, is, imm15 & 0x7FF); }
constexpr u32 ISUBIU(u32 it, u32 is, u32 imm15) { return lower(0x09, (imm15 >> 11) & 0xF, it, is, imm15 & 0x7FF); }
// The 24-bit immediate runs through the register and dest fields, so the word is built without
// lower().
constexpr u32 FCSET(u32 imm24) { return 0x11u << 25 | (imm24 & 0xFF'FFFF); }
constexpr u32 FCAND(u32 imm24) { return 0x12u << 25 | (imm24 & 0xFF'FFFF); }
constexpr u32 FCOR(u32 imm24) { return 0x13u << 25 | (imm24 & 0xFF'FFFF); }
constexpr u32 FMAND(u32 it, u32 is) { return lower(0x1A, 0, it, is, 0); }
constexpr u32 FCGET(u32 it) { return lower(0x1C, 0, it, 0, 0); }
// The offset counts 8-byte instruction pairs from the delay slot, so -1 branches to itself. imm11
// wraps values outside -1024 to 1023 without an error.
constexpr u32 B(int imm) { return lower(0x20, 0, 0, 0, imm11(imm)); }
constexpr u32 BAL(u32 it, int imm) { return lower(0x21, 0, it, 0, imm11(imm)); }
constexpr u32 JR(u32 is) { return lower(0x24, 0, 0, is, 0); }
constexpr u32 JALR(u32 it, u32 is) { return lower(0x25, 0, it, is, 0); }
constexpr u32 IBEQ(u32 it, u32 is, int imm) { return lower(0x28, 0, it, is, imm11(imm)); }
constexpr u32 IBNE(u32 it, u32 is, int imm) { return lower(0x29, 0, it, is, imm11(imm)); }
constexpr u32 IBLTZ(u32 is, int imm) { return lower(0x2C, 0, 0, is, imm11(imm)); }
constexpr u32 IBGTZ(u32 is, int imm) { return lower(0x2D, 0, 0, is, imm11(imm)); }
constexpr u32 IADD(u32 id, u32 is, u32 it) { return special(0x30, 0, it, is, id); }
// The signed immediate sits in the d field and covers -16 to 15; -1 is encoded as 0x1F.
constexpr u32 IADDI(u32 it, u32 is, int imm5) { return special(0x32, 0, it, is, static_cast<u32>(imm5) & 0x1F); }
constexpr u32 IAND(u32 id, u32 is, u32 it) { return special(0x34, 0, it, is, id); }
constexpr u32 IOR(u32 id, u32 is, u32 it) { return special(0x35, 0, it, is, id); }
constexpr u32 MOVE(u32 dest, u32 ft, u32 fs) { return special_ext(0x33C, dest, ft, fs); }
constexpr u32 MR32(u32 dest, u32 ft, u32 fs) { return special_ext(0x33D, dest, ft, fs); }
constexpr u32 LQI(u32 dest, u32 ft, u32 is) { return special_ext(0x37C, dest, ft, is); }
constexpr u32 SQI(u32 dest, u32 fs, u32 it) { return special_ext(0x37D, dest, it, fs); }
// Decrements the address register before storing, while SQI increments it afterwards.
constexpr u32 SQD(u32 dest, u32 fs, u32 it) { return special_ext(0x37F, dest, it, fs); }
// The dest bits carry two component selectors instead of a mask. They take BX to BW, not X to W:
// fsf = BW and ftf = BY give 1 << 2 | 3 = 7.
constexpr u32 DIV(u32 fs, u32 fsf, u32 ft, u32 ftf) { return special_ext(0x3BC, ftf << 2 | fsf, ft, fs); }
constexpr u32 SQRT(u32 ft, u32 ftf) { return special_ext(0x3BD, ftf << 2, ft, 0); }
constexpr u32 RSQRT(u32 fs, u32 fsf, u32 ft, u32 ftf) { return special_ext(0x3BE, ftf << 2 | fsf, ft, fs); }
constexpr u32 WAITQ() { return special_ext(0x3BF, 0, 0, 0); }
// fsf is a component number from BX to BW, placed in the low two dest bits.
constexpr u32 MTIR(u32 it, u32 fs, u32 fsf) { return special_ext(0x3FC, fsf, it, fs); }
constexpr u32 MFIR(u32 dest, u32 ft, u32 is) { return special_ext(0x3FD, dest, ft, is); }
constexpr u32 ILWR(u32 dest, u32 it, u32 is) { return special_ext(0x3FE, dest, it, is); }
constexpr u32 ISWR(u32 dest, u32 it, u32 is) { return special_ext(0x3FF, dest, it, is); }
constexpr u32 MFP(u32 dest, u32 ft) { return special_ext(0x67C, dest, ft, 0); }
constexpr u32 XTOP(u32 it) { return special_ext(0x6BC, 0, it, 0); }
constexpr u32 XITOP(u32 it) { return special_ext(0x6BD, 0, it, 0); }
constexpr u32 XGKICK(u32 is) { return special_ext(0x6FC, 0, 0, is); }
constexpr u32 WAITP() { return special_ext(0x7BF, 0, 0, 0); }

}  // namespace vu_enc
