/* Emotion Engine hardware registers that guest programs touch, as addresses
   and volatile accessors. */
#ifndef VANTORRA_GUEST_PS2_HW_H
#define VANTORRA_GUEST_PS2_HW_H

#include <stdint.h>

#define PS2_REG32(address) (*(volatile uint32_t*)(address))
#define PS2_REG64(address) (*(volatile uint64_t*)(address))

/* Timer 0. */
#define PS2_T0_COUNT 0x10000000u
#define PS2_T0_MODE 0x10000010u
/* DMA channel 2 (GIF) and the controller. */
#define PS2_D2_CHCR 0x1000A000u
#define PS2_D2_MADR 0x1000A010u
#define PS2_D2_QWC 0x1000A020u
#define PS2_D2_TADR 0x1000A030u
#define PS2_D_CTRL 0x1000E000u
#define PS2_D_STAT 0x1000E010u
/* GS privileged registers. */
#define PS2_GS_PMODE 0x12000000u
#define PS2_GS_DISPFB1 0x12000070u
#define PS2_GS_DISPLAY1 0x12000080u
#define PS2_GS_DISPFB2 0x12000090u
#define PS2_GS_DISPLAY2 0x120000A0u
#define PS2_GS_BGCOLOR 0x120000E0u
#define PS2_GS_CSR 0x12001000u
/* Scratchpad RAM. */
#define PS2_SCRATCHPAD 0x70000000u

#endif
