ENTRY(_start)
SECTIONS
{
  . = 0x100000;
  .text : { *(.text*) }
  .data : { *(.data*) *(.rodata*) }
  .bss : { *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.pdr) *(.gnu.attributes) *(.comment) }
}
