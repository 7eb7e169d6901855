; SCREEN.COM: writes the text on the screen to standard output, a line for each row with its
; trailing blanks left out, each ending in CR LF: what a DOS user sees, for a test to read.
        cpu     8086
        org     100h

        cld
        mov     ax, 40h
        mov     es, ax
        mov     bp, [es:4Ah]            ; columns
        mov     si, [es:4Eh]            ; the shown page's start in video memory
        xor     cx, cx
        mov     cl, [es:84h]            ; the last row (EGA and later)
        inc     cx
        test    byte [es:63h], 40h      ; 3D4h: a colour adapter at B800h; 3B4h: mono at B000h
        mov     ax, 0B800h
        jnz     .colour
        mov     ax, 0B000h
.colour:
        push    ds
        pop     es
        mov     ds, ax
        mov     di, text
.row:
        push    cx
        mov     cx, bp
        mov     bx, di                  ; where the row's last non-blank ends
.column:
        lodsw
        stosb
        cmp     al, ' '
        je      .blank
        mov     bx, di
.blank:
        loop    .column
        mov     di, bx
        mov     al, 13
        stosb
        mov     al, 10
        stosb
        pop     cx
        loop    .row

        push    es
        pop     ds
        mov     cx, di
        sub     cx, text
        mov     dx, text
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     ax, 4C00h
        int     21h

text:
