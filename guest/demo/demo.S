# The bundled guest: for now a program that starts, counts and returns to its
# caller; the drawing demo replaces it.
    .set noreorder
    .text
    .globl _start
_start:
    li      $t0, 0
    li      $t1, 16
1:  addiu   $t0, $t0, 1
    bne     $t0, $t1, 1b
    nop
    jr      $ra
    nop
