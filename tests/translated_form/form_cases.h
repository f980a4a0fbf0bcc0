// Hand translation of guest/asm/form_cases.s: one translated function per
// guest function, named and shaped exactly as the translator emits them, and
// the registry that registers every start and resume label.
#pragma once

#include <cstdint>

#include "ps2_runtime.h"

void sub_00100000_0x100000(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // main
void sub_001000CC_0x1000cc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // leaf_add
void sub_001000D4_0x1000d4(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // handled
void sub_001000DC_0x1000dc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // count_loop
void sub_00100108_0x100108(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // fact
void sub_00100148_0x100148(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // tail_caller
void sub_00100150_0x100150(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // jumps
void sub_001001CC_0x1001cc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // branches
void sub_00100208_0x100208(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // slot_label
void sub_00100228_0x100228(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // falls_off
void sub_0010022C_0x10022c(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // after_fall
void sub_00100238_0x100238(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // traps
void sub_00100270_0x100270(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // memory_paths
void sub_001002A0_0x1002a0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // resumable
void sub_001002C0_0x1002c0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // jump_into
void sub_001002D0_0x1002d0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // interrupts_off
void sub_00100308_0x100308(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // interrupts_on
void sub_00100320_0x100320(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // break_end
void sub_00100328_0x100328(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // end_of_program
