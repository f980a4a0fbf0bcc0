# Small R5900 program whose functions exercise every shape of the translated
# function form: entry switch and resume labels, a preempted loop, both
# call-out forms, a recursive call, tail jumps, register jumps, ordinary and
# likely branches, a label on a delay slot, a fall-off end, SYSCALL, BREAK,
# an overflowing ADDI, fast- and slow-path memory accesses, the SDK's
# interrupt enable and disable routines and a BREAK ending a function.
#
# Results go to the words at 0x00180000 + 4*n; main returns through ra = 0.
# Built by build_form_cases.sh; form_cases.dis (its disassembly) is the source
# of the hand translation in tests/translated_form.

        .set    noreorder
        .set    noat
        .text
        .globl  main

        .type   main, @function
main:
        addiu   $sp, $sp, -32
        sw      $ra, 0($sp)
        lui     $s0, 0x18
        jal     leaf_add                # call-out to a function start
        addiu   $a0, $zero, 5           # non-NOP delay slot
        sw      $v0, 0($s0)             # 105
        jal     handled                 # a guest-call handler may replace it
        nop
        sw      $v0, 4($s0)
        jal     count_loop
        addiu   $a0, $zero, 250
        sw      $v0, 8($s0)             # 500
        jal     fact
        addiu   $a0, $zero, 5
        sw      $v0, 12($s0)            # 120
        jal     tail_caller
        addiu   $a0, $zero, 7
        sw      $v0, 16($s0)            # 107
        jal     jumps
        nop
        sw      $v0, 20($s0)            # 211
        jal     branches
        addiu   $a0, $zero, 1
        sw      $v0, 24($s0)            # 27
        jal     branches
        addiu   $a0, $zero, 0
        sw      $v0, 28($s0)            # 101
        jal     slot_label
        addiu   $a0, $zero, 0
        sw      $v0, 32($s0)            # 1011
        jal     slot_label
        addiu   $a0, $zero, 1
        sw      $v0, 36($s0)            # 111
        jal     falls_off
        nop
        sw      $v0, 40($s0)            # 43
        jal     traps
        nop
        sw      $v0, 44($s0)            # 58
        jal     memory_paths
        nop
        sw      $v0, 48($s0)            # 0x1235
        jal     resumable
        nop
        sw      $v0, 52($s0)            # 1101
        jal     jump_into
        nop
        sw      $v0, 56($s0)            # 1005
        lw      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32

        .type   leaf_add, @function
leaf_add:
        jr      $ra
        addiu   $v0, $a0, 100

        .type   handled, @function
handled:
        jr      $ra
        addiu   $v0, $zero, 1

# v0 := 2 * a0; the entry counter at 0x180100 counts entries from the start.
        .type   count_loop, @function
count_loop:
        lui     $t1, 0x18
        lw      $t2, 0x100($t1)
        addiu   $t2, $t2, 1
        sw      $t2, 0x100($t1)
        addu    $v0, $zero, $zero
.Lloop_head:
        addiu   $v0, $v0, 2
        addiu   $a0, $a0, -1
        bne     $a0, $zero, .Lloop_head
        nop
        jr      $ra
        nop

# v0 := a0!, recursing through JAL to its own start.
        .type   fact, @function
fact:
        addiu   $sp, $sp, -16
        sw      $ra, 0($sp)
        sw      $a0, 4($sp)
        slti    $t0, $a0, 2
        beq     $t0, $zero, .Lfact_recurse
        nop
        addiu   $v0, $zero, 1
        b       .Lfact_return
        nop
.Lfact_recurse:
        jal     fact
        addiu   $a0, $a0, -1
        lw      $a0, 4($sp)
        mult    $v0, $v0, $a0
.Lfact_return:
        lw      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16

        .type   tail_caller, @function
tail_caller:
        j       leaf_add
        nop

# JR to an own label, JALR through 0, JALR to an own label, JALR to another function.
        .type   jumps, @function
jumps:
        addiu   $sp, $sp, -16
        sw      $ra, 0($sp)
        addu    $v0, $zero, $zero
        bltz    $v0, .Ljumps_label1       # never taken: makes .Ljumps_label1 a jump label
        nop
        lui     $t0, %hi(.Ljumps_label1)
        addiu   $t0, $t0, %lo(.Ljumps_label1)
        jr      $t0
        nop
        addiu   $v0, $v0, 1000          # not reachable
.Ljumps_label1:
        addiu   $v0, $v0, 1
        jalr    $ra, $zero              # a call through a null pointer does nothing
        nop
        lui     $t1, 0x18
        sw      $ra, 0x104($t1)         # the return address it still wrote
        bltz    $v0, .Ljumps_label2       # never taken: makes .Ljumps_label2 a jump label
        nop
        lui     $t0, %hi(.Ljumps_label2)
        addiu   $t0, $t0, %lo(.Ljumps_label2)
        jalr    $ra, $t0                # own label: a goto that still writes ra
        addiu   $v0, $v0, 10
        addiu   $v0, $v0, 5000          # only reached by returning here
.Ljumps_label2:
        sw      $ra, 0x108($t1)
        addiu   $v0, $v0, 100
        lui     $t9, %hi(leaf_add)
        addiu   $t9, $t9, %lo(leaf_add)
        jalr    $ra, $t9                # another function: call and post-call check
        addu    $a0, $v0, $zero
        lw      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16

# Ordinary branches always run their slot; likely branches only when taken.
# Conditions are read before the slot runs.
        .type   branches, @function
branches:
        addu    $v0, $zero, $zero
        beq     $a0, $zero, .Lbr_skip1
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 2
.Lbr_skip1:
        beql    $a0, $zero, .Lbr_skip2
        addiu   $v0, $v0, 4
        addiu   $v0, $v0, 8
.Lbr_skip2:
        bnel    $a0, $zero, .Lbr_skip3
        addiu   $v0, $v0, 16
        addiu   $v0, $v0, 32
.Lbr_skip3:
        bne     $a0, $zero, .Lbr_skip4
        addiu   $a0, $a0, 1
        addiu   $v0, $v0, 64
.Lbr_skip4:
        jr      $ra
        nop

# A branch into the delay slot of another branch.
        .type   slot_label, @function
slot_label:
        beq     $a0, $zero, .Lsl_slot
        addiu   $v0, $zero, 1
        addiu   $v0, $v0, 100
        b       .Lsl_end
.Lsl_slot:
        addiu   $v0, $v0, 10
        addiu   $v0, $v0, 1000
.Lsl_end:
        jr      $ra
        nop

        .type   falls_off, @function
falls_off:
        addiu   $v0, $zero, 42

        .type   after_fall, @function
after_fall:
        addiu   $v0, $v0, 1
        jr      $ra
        nop

# Execution goes on after SYSCALL, BREAK and an overflowing ADDI; the last
# BREAK stands in a delay slot.
        .type   traps, @function
traps:
        addiu   $v1, $zero, 0x7E
        syscall
        addiu   $t5, $zero, 1
        break
        addiu   $t5, $t5, 2
        lui     $t0, 0x7fff
        ori     $t0, $t0, 0xffff
        addiu   $t1, $zero, 55
        addi    $t1, $t0, 1
        addu    $t5, $t5, $t1
        b       .Ltraps_end
        break
.Ltraps_end:
        jr      $ra
        addu    $v0, $t5, $zero

# Main RAM on the fast path, the scratchpad on the slow path.
        .type   memory_paths, @function
memory_paths:
        lui     $t0, 0x18
        addiu   $t1, $zero, 0x1234
        sw      $t1, 0x200($t0)
        lw      $t2, 0x200($t0)
        lui     $t3, 0x7000
        sb      $t2, 0($t3)
        sw      $t2, 4($t3)
        lw      $v0, 4($t3)
        lbu     $t4, 0($t3)
        sb      $t4, 0x204($t0)
        jr      $ra
        addiu   $v0, $v0, 1

        .type   resumable, @function
resumable:
        addiu   $sp, $sp, -16
        sw      $ra, 0($sp)
        jal     leaf_add
        addiu   $a0, $zero, 1
        addiu   $v0, $v0, 1000
        lw      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16

# A jump to a resume label of another function: that function's frame is
# built first, then it continues from the label.
        .type   jump_into, @function
jump_into:
        addiu   $sp, $sp, -16
        sw      $ra, 0($sp)
        j       resumable + 16
        addiu   $v0, $zero, 5

# Interrupt disable as the SDK writes it: DI until Status shows EIE clear;
# returns whether interrupts were enabled.
        .type   interrupts_off, @function
interrupts_off:
        mfc0    $v0, $12
        lui     $v1, 1
        and     $v0, $v0, $v1
        beq     $v0, $zero, .Loff_done
        nop
.Loff_loop:
        di
        sync.p
        mfc0    $v0, $12
        and     $v0, $v0, $v1
        bne     $v0, $zero, .Loff_loop
        nop
        addiu   $v0, $zero, 1
.Loff_done:
        jr      $ra
        nop

# Interrupt enable: returns whether they were enabled before.
        .type   interrupts_on, @function
interrupts_on:
        mfc0    $v0, $12
        lui     $v1, 1
        and     $v0, $v0, $v1
        ei
        jr      $ra
        sltu    $v0, $zero, $v0

# A BREAK as the last instruction: the function ends after it.
        .type   break_end, @function
break_end:
        addiu   $v0, $zero, 9
        break

        .type   end_of_program, @function
end_of_program:
        jr      $ra
        nop
