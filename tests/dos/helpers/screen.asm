; SCREEN.COM: writes the text on the screen to standard output, a line for each row with its
; trailing blanks left out, each ending in CR LF: what a DOS user sees, for a test to read. The
; first line gives where the cursor is, its row and column in hex: "cursor 18 00".
        cpu     8086
        org     100h

        cld
        mov     di, text
        mov     ax, 40h
        mov     es, ax
        xor     bx, bx
        mov     bl, [es:62h]            ; the page shown
        shl     bx, 1
        mov     dx, [es:50h + bx]       ; its cursor: dh the row, dl the column
        push    es
        push    ds
        pop     es
        mov     si, s_cursor
        mov     cx, 7
        rep     movsb
        mov     al, dh
        call    put_byte
        mov     al, ' '
        stosb
        mov     al, dl
        call    put_byte
        mov     ax, 0A0Dh
        stosw
        pop     es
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

; al as two hex digits at es:di.
put_byte:
        push    ax
        shr     al, 1
        shr     al, 1
        shr     al, 1
        shr     al, 1
        call    put_digit
        pop     ax
put_digit:
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .store
        add     al, 'A' - '9' - 1
.store:
        stosb
        pop     ax
        ret

s_cursor:       db      "cursor "

text:
