# Linking conditional branches (calls when taken, ra written either way) and
# a conditional branch whose target is another function (a tail call when
# taken). Leaves results[0..3] = 15, 9, 9, 101.
# The object names itself, so the linked image does not carry the
# compiler's temporary file name.
	.file "cross_branches.S"
    .set noreorder
    .text
    .globl main
    .type main, @function
main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    li      $a0, 5
    bgezal  $a0, add_ten
    nop
    move    $s0, $v0
    li      $a0, -1
    bltzal  $a0, add_ten
    nop
    move    $s1, $v0
    li      $a0, 3
    bltzal  $a0, add_ten
    nop
    move    $s2, $v0
    li      $a0, 7
    jal     check
    nop
    la      $t0, results
    sw      $s0, 0($t0)
    sw      $s1, 4($t0)
    sw      $s2, 8($t0)
    sw      $v0, 12($t0)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra
    move    $v0, $zero
    .size main, . - main

    .type add_ten, @function
add_ten:
    jr      $ra
    addiu   $v0, $a0, 10
    .size add_ten, . - add_ten

    .type check, @function
check:
    bgtz    $a0, positive
    li      $v0, 100
    jr      $ra
    nop
    .size check, . - check

    .type positive, @function
positive:
    jr      $ra
    addiu   $v0, $v0, 1
    .size positive, . - positive

    .bss
    .globl results
    .type results, @object
    .align 4
results:
    .space 256
    .size results, 256
