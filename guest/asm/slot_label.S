# A branch that targets the delay slot of another branch: the slot runs once
# on its own (entered by the first branch) and then as the slot of its loop.
# Leaves results[0] = 4 (slot executions) and results[1] = 0 (loop counter).
# The object names itself, so the linked image does not carry the
# compiler's temporary file name.
	.file "slot_label.S"
    .set noreorder
    .text
    .globl main
    .type main, @function
main:
    li      $v0, 0
    li      $t0, 3
    li      $t3, 0
    b       slot
    nop
top:
    addiu   $t0, $t0, -1
    bnez    $t0, top
slot:
    addiu   $v0, $v0, 1
    bnez    $t3, done
    li      $t3, 1
    b       top
    nop
done:
    la      $t1, results
    sw      $v0, 0($t1)
    sw      $t0, 4($t1)
    jr      $ra
    li      $v0, 0
    .size main, . - main

    .bss
    .globl results
    .type results, @object
    .align 4
results:
    .space 256
    .size results, 256
