; VECTORS.COM: writes to standard output what a program that drives a serial port may change and
; must leave as it found it, one line each: the interrupt vectors it may take, the master PIC's
; mask, and for each serial port the BIOS knows, its interrupt enable register, whether its FIFO
; is on (the interrupt identification register's bits 6 and 7) and its modem control register's
; DTR, RTS, OUT1 and OUT2 (OUT2 lets the UART's interrupt through to the PIC).
;   int 0C 0070:0123
;   pic B8
;   com1 03F8 ier 00 fifo 0 mcr 3
        cpu     8086
        org     100h

        cld
        mov     di, text
        mov     si, vectors
.vector:
        lodsb
        cmp     al, 0FFh
        je      .pic
        mov     bx, s_int
        call    put_string
        push    ax
        call    put_byte
        mov     al, ' '
        stosb
        pop     ax
        xor     ah, ah
        mov     bx, ax
        shl     bx, 1
        shl     bx, 1
        push    ds
        xor     ax, ax
        mov     ds, ax
        mov     dx, [bx]
        mov     cx, [bx + 2]
        pop     ds
        mov     ax, cx
        call    put_word
        mov     al, ':'
        stosb
        mov     ax, dx
        call    put_word
        call    put_newline
        jmp     .vector

.pic:
        mov     bx, s_pic
        call    put_string
        in      al, 21h
        call    put_byte
        call    put_newline

        xor     cx, cx                  ; COM1 to COM4: their bases at 0040:0000
.port:
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     bx, cx
        shl     bx, 1
        mov     dx, [bx]
        pop     ds
        test    dx, dx
        jz      .next_port
        mov     bx, s_com
        call    put_string
        mov     al, cl
        add     al, '1'
        stosb
        mov     al, ' '
        stosb
        mov     ax, dx
        call    put_word
        mov     bx, s_ier
        inc     dx
        call    put_string
        in      al, dx
        call    put_byte
        mov     bx, s_fifo
        call    put_string
        inc     dx
        in      al, dx
        rol     al, 1
        rol     al, 1
        call    put_digit_of_3
        mov     bx, s_mcr
        call    put_string
        add     dx, 2
        in      al, dx
        call    put_digit
        call    put_newline
.next_port:
        inc     cx
        cmp     cx, 4
        jb      .port

        mov     cx, di
        sub     cx, text
        mov     dx, text
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     ax, 4C00h
        int     21h

; al as two hex digits.
put_byte:
        push    cx
        push    ax
        mov     cl, 4
        shr     al, cl
        call    put_digit
        pop     ax
        pop     cx
        push    ax
        call    put_digit
        pop     ax
        ret
put_digit_of_3:
        and     al, 03h
put_digit:
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .store
        add     al, 'A' - '9' - 1
.store:
        stosb
        ret
; ax as four hex digits.
put_word:
        push    ax
        mov     al, ah
        call    put_byte
        pop     ax
        jmp     put_byte
; The NUL-ended string at bx.
put_string:
        push    ax
.next:
        mov     al, [bx]
        test    al, al
        jz      .end
        stosb
        inc     bx
        jmp     .next
.end:
        pop     ax
        ret
put_newline:
        mov     al, 13
        stosb
        mov     al, 10
        stosb
        ret

vectors:        db      08h, 09h, 0Bh, 0Ch, 14h, 16h, 1Bh, 1Ch, 21h, 23h, 24h, 28h, 2Fh, 0FFh
s_int:          db      "int ", 0
s_pic:          db      "pic ", 0
s_com:          db      "com", 0
s_ier:          db      " ier ", 0
s_fifo:         db      " fifo ", 0
s_mcr:          db      " mcr ", 0

text:
