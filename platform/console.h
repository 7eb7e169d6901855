// The DOS console: keys from the standard input device, characters on a text screen.
// Linux: keys from standard input (raw mode when it is a terminal, escape sequences decoded to
// PC codes), the screen is the controlling terminal (/dev/tty), never standard output.
// Differs: with no terminal the screen draws nothing; at the end of piped input getche ends the
// program as ESC would (status 0); the terminal's interrupt key at kbhit ends it cleanly (status 130).
// A thin layer over the keyboard (keyboard.h) and the screen (display.h); the first call of any of
// these starts the runtime (start.h) and makes both, so the terminal is raw from then on.
//
//   clrscr()   clears the screen, cursor to the top-left corner
//   putch(c)   draws c at the cursor (CR, LF, BS, BEL move or ring; every other code is a glyph) -> c
//   getche()   waits for the next code and echoes it with putch -> the code, 0-255
//   getch()    waits for the next code, no echo -> the code, 0-255
//   kbhit()    whether a code is waiting -> non-zero if so; may sleep until a key or a byte on an
//              open serial port arrives, so a loop polling it and the serial port does not spin
#pragma once

void clrscr();
int putch(int c);
int getche();
int getch();
int kbhit();
