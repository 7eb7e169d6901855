/* A DOS .COM program: one flat image loaded at offset 100h of its segment, entered at its first
   byte, its .bss and stack in the same 64 KiB segment above it. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(start)

/* The least room left for the stack between the end of .bss and the top of the segment. */
stack_room = 4096;

SECTIONS
{
  psp_environment = 0x2C;
  psp_command_tail = 0x80;

  . = 0x100;
  .text : {
    *(.text.start)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  image_end = .;

  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.*) *(COMMON)
    bss_end = .;
  }

  /* Nothing may need running before main: there is nothing to run it. */
  .constructors : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.constructors) == 0, "a static object needs a constructor")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }

  ASSERT(bss_end + stack_room <= 0x10000, "the program and its stack do not fit in 64 KiB")
  /* memory_kib: the memory the help says the program needs (--defsym, from CMakeLists.txt). */
  ASSERT(bss_end + stack_room <= memory_kib * 1024, "the program needs more memory than its help says")
}
