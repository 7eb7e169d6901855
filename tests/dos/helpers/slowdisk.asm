; SLOWDISK.COM: stays resident and makes every write to a file (int 21h function 40h on a handle
; that is no device) wait 4 ticks of the timer first, with interrupts enabled: 165 to 220 ms, as
; long as a floppy disk takes to write a sector or two. Writes to devices go on at once.
        cpu     8086
        org     100h

        jmp     install

old_int21:      dd      0

int21:
        cmp     ah, 40h
        jne     .pass_on
        push    ax
        push    bx
        push    cx
        push    dx
        push    ds
        mov     ax, 4400h               ; the handle's device information
        pushf
        call    far [cs:old_int21]
        jc      .go                     ; no such handle: DOS says so itself
        test    dl, 80h
        jnz     .go                     ; a device
        mov     ax, 40h
        mov     ds, ax
        sti
        mov     bx, [6Ch]               ; the timer's ticks, 18.2 a second
.wait:
        hlt
        mov     cx, [6Ch]
        sub     cx, bx
        cmp     cx, 4
        jb      .wait
.go:
        pop     ds
        pop     dx
        pop     cx
        pop     bx
        pop     ax
.pass_on:
        jmp     far [cs:old_int21]

resident_end:

install:
        mov     ax, 3521h
        int     21h
        mov     [old_int21], bx
        mov     [old_int21 + 2], es
        mov     dx, int21
        mov     ax, 2521h
        int     21h
        mov     dx, installed
        mov     ah, 09h
        int     21h
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

installed:      db      "Writes to files are slow", 13, 10, "$"
