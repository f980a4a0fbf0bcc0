// The R5900 instruction semantics that translated code calls: one inline
// helper per mnemonic (dots become underscores: ADD_S, CVT_W_S), all in
// namespace r5900, with internal linkage so every generated file has its own
// copy. Include this one header; it pulls in the classes:
//
//   r5900_access.h    register views, effective addresses, load/store paths, delay slots
//   r5900_integer.h   integer, shift, moves, loads, stores, unaligned, traps
//   r5900_multiply.h  multiply, multiply-add, divide, HI1/LO1
//   r5900_fpu.h       COP1
//   r5900_cop0.h      COP0, EI/DI, ERET, SA moves, SYSCALL, BREAK
//
// The multimedia and VU0 macro-mode instructions live in their own headers.
//
// Fields are passed as translation-time constants, so after inlining each
// helper is the handful of host instructions of its operation. Only the slow
// paths call the runtime: Load*/Store* for special addresses, SignalException
// for an overflowing trapping add, handleTrap, handleSyscall, handleBreak and
// clearLLBit.
#pragma once

#include "r5900_access.h"
#include "r5900_cop0.h"
#include "r5900_fpu.h"
#include "r5900_integer.h"
#include "r5900_multiply.h"
