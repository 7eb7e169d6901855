// comsend: every key typed goes out on COM1 and is echoed on the screen; Enter also sends a
// line feed; ESC is sent and ends the program.
#include "platform/console.h"
#include "serial/serial.h"

const int cr = 13;
const int lf = 10;
const int esc = 27;

int main() {
  signed char ch;

  inic_ser_port();
  clrscr();
  do {
    ch = static_cast<signed char>(getche());
    vysli(ch);
    if (ch == cr) {
      vysli(lf);
      putch(lf);
    }
  } while (ch != esc);
  return 0;
}
