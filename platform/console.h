// The contract: the DOS console as the programs call it: keys from the standard input device,
// characters at the cursor of a text screen whose window is the whole screen. Each platform
// provides these in a folder of its own (linux/, dos/); a key with an extended code arrives as 0,
// then its scan code.
//
//   clrscr()   clears the screen, cursor to the top-left corner
//   putch(c)   draws c at the cursor (CR, LF, BS, BEL move or ring; every other code is a glyph) -> c
//   getche()   waits for the next code and echoes it with putch -> the code, 0-255
//   getch()    waits for the next code, no echo -> the code, 0-255
//   kbhit()    whether a code is waiting, without taking it -> non-zero if so
#pragma once

void clrscr();
int putch(int c);
int getche();
int getch();
int kbhit();
