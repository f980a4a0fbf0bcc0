# A loop whose whole body before its branch is one load, and whose delay slot
# another branch enters: the slot test at the head of the branch must run the
# slot on its own only when control arrives at the slot, never on a trip
# through the loop. Walks a four-node list: the slot counts once on its own,
# then once per load. Leaves results[0] = 5.
# The object names itself, so the linked image does not carry the
# compiler's temporary file name.
	.file "slot_reentry.S"
    .set noreorder
    .text
    .globl main
    .type main, @function
main:
    la      $t1, list
    li      $v0, 0
    b       slot
    li      $t3, 0
top:
    lw      $t1, 0($t1)
    bnez    $t1, top
slot:
    addiu   $v0, $v0, 1
    bnez    $t3, done
    li      $t3, 1
    b       top
    nop
done:
    la      $t1, results
    sw      $v0, 0($t1)
    jr      $ra
    li      $v0, 0
    .size main, . - main

    .data
    .align 2
list:
    .word node1
node1:
    .word node2
node2:
    .word node3
node3:
    .word 0

    .bss
    .globl results
    .type results, @object
    .align 4
results:
    .space 256
    .size results, 256
