# Guest start-up: clear .bss, call main, keep its result in guest_exit_code
# and return through the caller's ra. Under the runtime, ra is 0 at the entry
# point, so returning ends the dispatch loop at pc 0.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .type _start, @function
_start:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    la      $t0, __bss_start
    la      $t1, _end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    la      $t0, guest_exit_code
    sw      $v0, 0($t0)
    lw      $ra, 12($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .size _start, . - _start

    .data
    .globl guest_exit_code
    .type guest_exit_code, @object
    .align 2
guest_exit_code:
    .word 0xFFFFFFFF
    .size guest_exit_code, 4
