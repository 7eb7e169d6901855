// comsend: every key typed goes out on COM1 and is echoed on the screen; Enter also sends a
// line feed; ESC is sent and ends the program.
#include "platform/console.h"
#include "platform/program_info.h"
#include "sender/comsend_help.h"
#include "serial/serial.h"

const int cr = 13;
const int lf = 10;
const int esc = 27;

int main(int argc, char* argv[]) {
  platform::answer_help_and_version(argc, argv, comsend_help);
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
