/* guest.ld's layout, plus the demo's EE sound server entry and its sound
   thread's entry at the addresses the game's sound driver has them (a third,
   small text segment); the data they touch lies above the image. */
ENTRY(_start)
PHDRS {
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
    fixed PT_LOAD FLAGS(5);
}
SECTIONS {
    . = 0x100000;
    .text : { *(.text.start) *(.text .text.*) } :text
    .rodata : { *(.rodata .rodata.*) } :text
    . = ALIGN(16);
    .data : { *(.data .data.*) *(.sdata .sdata.*) } :data
    .bss (NOLOAD) : {
        . = ALIGN(16);
        __bss_start = .;
        *(.sbss .sbss.* .bss .bss.* COMMON)
        . = ALIGN(16);
        _end = .;
    } :data
    .ozm_server 0x2B91A8 : { KEEP(*(.ozm_server)) } :fixed
    .ozm_thread 0x2B9218 : { KEEP(*(.ozm_thread)) } :fixed
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.comment) *(.pdr) *(.gnu.attributes) *(.mdebug*) }
}
