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
    # .bss is quadword-aligned at both ends (guest.ld): clear it 16 bytes a store.
    la      $t0, __bss_start
    la      $t1, _end
    beq     $t0, $t1, 2f
    nop
1:  addiu   $t0, $t0, 16
    bne     $t0, $t1, 1b
    sq      $zero, -16($t0)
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
