/* VIF MPG uploads for the VU1 catalog generator's tests (tests/vu1). Never
   run: the generator reads the image. Words are the tests' hand-worked
   encodings (tests/vu1/vu_encoder.h):
     0x01E10000 LQ.xyzw VF1, 0(VI0)      0x01E208E8 ADD.xyzw VF3, VF1, VF2
     0x81E0091E MULi.xyzw VF4, VF1, I with the I bit (lower word = I = 1.0)
     0x10010005 IADDIU VI1, VI0, 5       0x80820BBC DIV Q, VF1x, VF2y
     0x800003BF WAITQ                    0x8000033C / 0x000002FF lower / upper NOP
     0x400002FF upper NOP with the E bit */
/* The object names itself, so the linked image does not carry the
   compiler's temporary file name. */
	.file "mpg_uploads.S"
    .set noreorder
    .text
    .globl _start
_start:
    nop
    vnop            /* 0x4A0002FF: a VU0 macro word with the MPG code's top byte, in code */
    jr $ra
    nop

    .section .rodata
    .balign 16
ref_payload:        /* program C, reached through a DMA REF tag */
    .word 0x80820BBC, 0x000002FF
    .word 0x800003BF, 0x400002FF

    .data
    .balign 16
decoy:              /* an MPG-looking word whose payload would not be 64-bit aligned */
    .word 0x4A010000, 0x11111111, 0x22222222, 0

upload_a:           /* plain VIF stream: NOP, MPG 4 pairs at micro 16 */
    .word 0x00000000, 0x4A040002
    .word 0x01E10000, 0x01E208E8
    .word 0x3F800000, 0x81E0091E
    .word 0x8000033C, 0x400002FF
    .word 0x8000033C, 0x000002FF

    .balign 16
chain_b:            /* DMA CNT tag, 2 quadwords; its VIF words: NOP, MPG 2 pairs at micro 0 */
    .word 0x10000002, 0, 0x00000000, 0x4A020000
    .word 0x10010005, 0x000002FF
    .word 0x8000033C, 0x400002FF
    .word 0, 0, 0, 0
    .balign 16
chain_c:            /* DMA REF tag to ref_payload, 1 quadword; VIF words: NOP, MPG 2 pairs at micro 0x100 */
    .word 0x30000001, ref_payload, 0x00000000, 0x4A020020
    .word 0x70000000, 0, 0, 0     /* END */

    .balign 16
upload_d:           /* NUM 0: 256 no-operation pairs at micro 0x3800, the last slots of VU1 */
    .word 0x00000000, 0x4A000700
    .rept 256
    .word 0x8000033C, 0x000002FF
    .endr
