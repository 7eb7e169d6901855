/* The receiver's loop with nothing around it, for comparing with COMRECV.COM in DOSBox: per pass
   one DOS keyboard test (int 21h 0Bh), one BIOS line status (int 14h 03h) and, when a byte is
   ready, one BIOS receive (int 14h 02h) stored in memory; ESC (read with int 21h 07h) writes what
   came to standard output in one call and ends. What COMRECV.COM spends on top of this is the
   cost of our DOS layer (int86, the console calls, printf and its buffer).
   Built with -DBIOS_KEYBOARD, the keyboard is asked through the BIOS (int 16h 01h and 00h)
   instead, which shows what DOS's keyboard test costs in DOSBox. */
        .code16
        .text
        .globl  start
start:
        movw    $0x00E3, %ax            /* initialise COM1: 9600 baud, 8N1 */
        xorw    %dx, %dx
        int     $0x14
        cld
        movw    $buffer, %di
pass:
#ifdef BIOS_KEYBOARD
        movb    $0x01, %ah              /* a key waiting? */
        int     $0x16
        jz      line
        movb    $0x00, %ah              /* read it */
        int     $0x16
#else
        movb    $0x0B, %ah              /* a key waiting? */
        int     $0x21
        testb   %al, %al
        jz      line
        movb    $0x07, %ah              /* read it */
        int     $0x21
#endif
        cmpb    $0x1B, %al
        je      done
line:
        movb    $0x03, %ah              /* line status */
        xorw    %dx, %dx
        int     $0x14
        testb   $0x01, %ah
        jz      pass
        movb    $0x02, %ah              /* receive */
        int     $0x14
        stosb
        cmpw    $0xF000, %di            /* full: stop storing, keep polling */
        jb      pass
        decw    %di
        jmp     pass
done:
        movw    %di, %cx
        subw    $buffer, %cx
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $buffer, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
buffer:
