# Start-up of the demo guest, as a game's: the kernel sets up the main
# thread's stack (64 KiB at the top of RAM) and the heap (from the end of the
# program up to that stack), then the boot draws the first picture. The main
# loop is entered through a register jump, so the boot ends one dispatch of
# the runtime and the loop begins the next.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .type _start, @function
_start:
    move    $a0, $zero          # gp: the program uses none (-G0)
    li      $a1, -1             # stack at the top of RAM
    li      $a2, 0x10000        # 64 KiB
    move    $a3, $zero          # no argument block
    li      $v1, 60             # SetupThread
    syscall
    move    $sp, $v0
    la      $a0, _end
    li      $a1, -1             # the heap reaches up to the stack
    li      $v1, 61             # SetupHeap
    syscall
    jal     demo_boot
    nop
    la      $t9, demo_run
    jr      $t9
    nop
    .size _start, . - _start
