# The forms that take a register's doubleword to be the sign extension of its
# word: LW's value, from the inline path (main RAM) and the out-of-line one
# (the kseg0 view of the same word); MULT's factors after a word load, after
# a 64-bit result whose upper half is not its word's extension, and after a
# join of a path of each kind. Leaves results[0..9] =
#   ffffffff ffffffff                 upper words of the two loads
#   7ffffffd 00000001                 lo, hi of 0x80000001 * -3 (after loads)
#   fffffff1 ffffffff                 lo, hi of 5 * -3 (a factor 0x7_00000005)
#   7ffffffd 00000001 (twice)         the same product after the join, first
#                                     from the 64-bit path, then the word path
	.file "word_forms.S"
    .set noreorder
    .set noat
    .text
    .globl main
    .type main, @function
main:
    la      $t0, words
    la      $t1, results
    lw      $t2, 0($t0)           # 0x80000001
    dsrl32  $t3, $t2, 0
    sw      $t3, 0($t1)
    lui     $t4, 0x8000
    or      $t4, $t4, $t0         # the same word through kseg0
    lw      $t5, 0($t4)
    dsrl32  $t6, $t5, 0
    sw      $t6, 4($t1)

    lw      $t7, 4($t0)           # -3
    mult    $t8, $t2, $t7
    mfhi    $t9
    sw      $t8, 8($t1)
    sw      $t9, 12($t1)

    li      $a0, 7
    dsll32  $a1, $a0, 0
    daddiu  $a1, $a1, 5           # 0x00000007_00000005: the word is 5
    mult    $a2, $a1, $t7
    mfhi    $a3
    sw      $a2, 16($t1)
    sw      $a3, 20($t1)

    li      $s1, 2
    move    $s2, $t1
1:  andi    $at, $s1, 1
    beqz    $at, 2f
    nop
    lw      $s0, 8($t0)           # 0x80000001 from a word load
    b       3f
    nop
2:  dsll32  $s0, $a0, 0
    daddu   $s0, $s0, $t2         # 0x00000006_80000001: the same word
3:  mult    $s3, $s0, $t7
    mfhi    $s4
    sw      $s3, 24($s2)
    sw      $s4, 28($s2)
    addiu   $s1, $s1, -1
    bnez    $s1, 1b
    addiu   $s2, $s2, 8
    jr      $ra
    move    $v0, $zero
    .size main, . - main

    .data
    .align 2
words:
    .word 0x80000001, 0xFFFFFFFD, 0x80000001

    .bss
    .globl results
    .type results, @object
    .align 4
results:
    .space 64
    .size results, 64
