/* The receiver's loop with nothing around it, for comparing with COMRECV.COM in DOSBox: per pass
   one keyboard test and, when a byte is ready, one receive, stored in memory; ESC writes what came
   to standard output in one call and ends. What COMRECV.COM spends on top of this is the cost of
   our DOS layer (int86, the console calls, printf and its buffer).
   The line is the BIOS's (int 14h 03h, then 02h). The keys are DOS's (int 21h 0Bh, then 07h), or
   with -DBIOS_KEYBOARD the BIOS's (int 16h 01h and 00h), which shows what DOS's keyboard test
   costs in DOSBox. With -DSCREEN each byte is also written to the screen as it comes (int 21h 40h
   to handle 2, the console, one byte a call, as COMRECV.COM writes to the console), which shows
   what the screen costs. */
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
#ifdef SCREEN
        movb    $0x40, %ah
        movw    $2, %bx
        movw    $1, %cx
        leaw    -1(%di), %dx
        int     $0x21
#endif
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
