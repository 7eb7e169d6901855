; BREAK.COM: stays resident and makes Ctrl+Pause do what a PC's BIOS does on Ctrl-Break, which
; DOSBox leaves undone (its keyboard handler takes Ctrl+Pause for a plain Pause): set bit 7 of
; 0040:0071, empty the key buffer, call int 1Bh, then put the key 0000h in the buffer.
; The Pause key comes as E1 1D 45 E1 9D C5; with Ctrl held, those six bytes are taken here and
; never reach the BIOS. Any other key goes on to the int 9 handler there was.
        cpu     8086
        org     100h

        jmp     install

old_int9:       dd      0
to_take:        db      0       ; bytes of a Pause sequence still to take

int9:
        sti
        push    ax
        push    ds
        in      al, 60h
        cmp     byte [cs:to_take], 0
        jne     .taking
        cmp     al, 0E1h
        jne     .pass_on
        mov     ax, 40h
        mov     ds, ax
        test    byte [17h], 04h         ; Ctrl held
        jz      .pass_on
        mov     byte [cs:to_take], 2
        jmp     .done
.taking:
        dec     byte [cs:to_take]
        jnz     .done
        cmp     al, 45h                 ; the end of the press (C5h ends the release)
        jne     .done
        mov     ax, 40h
        mov     ds, ax
        or      byte [71h], 80h
        cli
        mov     ax, [1Ah]               ; the buffer's head: the tail made the same, it is empty
        mov     [1Ch], ax
        sti
        int     1Bh
        push    cx
        xor     cx, cx
        mov     ah, 05h                 ; the key 0000h into the buffer
        int     16h
        pop     cx
.done:
        cli
        mov     al, 20h                 ; end of interrupt, to the master PIC
        out     20h, al
        pop     ds
        pop     ax
        iret
.pass_on:
        pop     ds
        pop     ax
        jmp     far [cs:old_int9]

resident_end:

install:
        mov     ax, 3509h
        int     21h
        mov     [old_int9], bx
        mov     [old_int9 + 2], es
        mov     dx, int9
        mov     ax, 2509h
        int     21h
        mov     dx, installed
        mov     ah, 09h
        int     21h
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

installed:      db      "Ctrl+Pause is Ctrl-Break", 13, 10, "$"
