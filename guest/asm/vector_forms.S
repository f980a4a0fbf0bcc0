# 128-bit loads and stores, multimedia instructions, pipeline-1 multiply and
# VU0 macro mode on known values; the expected words are in
# tests/translator/corpus_test.cpp.
# The object names itself, so the linked image does not carry the
# compiler's temporary file name.
	.file "vector_forms.S"
    .set noreorder
    .text
    .globl main
    .type main, @function
main:
    la      $t0, input
    la      $t4, results
    lq      $t1, 0($t0)             # {1, 2, 3, 4}
    lq      $t2, 16($t0)            # {10, 20, 30, 40}
    paddw   $t3, $t1, $t2
    sq      $t3, 0($t4)             # results[0..3]
    psubw   $t3, $t2, $t1
    sq      $t3, 16($t4)            # results[4..7]
    pextlw  $t3, $t2, $t1
    sq      $t3, 32($t4)            # results[8..11]
    pcpyud  $t3, $t1, $t2
    sq      $t3, 48($t4)            # results[12..15]
    psllw   $t3, $t1, 4
    sq      $t3, 64($t4)            # results[16..19]
    lqc2    $vf1, 32($t0)           # {1, 2, 3, 4}
    lqc2    $vf2, 48($t0)           # {0.5, 0.5, 2, -1}
    vadd.xyzw $vf3, $vf1, $vf2
    sqc2    $vf3, 80($t4)           # results[20..23]
    vmulx.xyzw $vf4, $vf1, $vf2x
    sqc2    $vf4, 96($t4)           # results[24..27]
    qmfc2   $t5, $vf3
    sq      $t5, 112($t4)           # results[28..31]
    qmtc2   $t1, $vf6
    vitof0.xyzw $vf7, $vf6
    sqc2    $vf7, 128($t4)          # results[32..35]
    vmula.xyzw $ACC, $vf1, $vf2
    vmadd.xyzw $vf8, $vf1, $vf1
    sqc2    $vf8, 144($t4)          # results[36..39]
    vdiv    $Q, $vf1w, $vf2z
    vwaitq
    vmulq.xyzw $vf9, $vf1, $Q
    sqc2    $vf9, 160($t4)          # results[40..43]
    mult1   $t6, $t1, $t2
    mflo1   $t7
    sw      $t6, 176($t4)           # results[44]
    sw      $t7, 180($t4)           # results[45]
    vadd.xz $vf9, $vf9, $vf2
    sqc2    $vf9, 192($t4)          # results[48..51]
    jr      $ra
    move    $v0, $zero
    .size main, . - main

    .data
    .align 4
input:
    .word   1, 2, 3, 4, 10, 20, 30, 40
    .float  1.0, 2.0, 3.0, 4.0
    .float  0.5, 0.5, 2.0, -1.0

    .bss
    .globl results
    .type results, @object
    .align 4
results:
    .space 256
    .size results, 256
