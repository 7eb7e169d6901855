// comrecv: every byte that arrives on COM1 goes to standard output, until ESC is pressed here.
#include <cstdio>

#include "platform/console.h"
#include "platform/program_info.h"
#include "receiver/comrecv_help.h"
#include "serial/serial.h"

const unsigned char no_key = 0;
const unsigned char esc = 27;

int main(int argc, char* argv[]) {
  platform::answer_help_and_version(argc, argv, comrecv_help);
  unsigned char c = no_key;
  unsigned char prijmi;
  union REGS in, out;

  clrscr();
  inic_sport();
  do {
    if (kbhit()) c = static_cast<unsigned char>(getch());
    in.h.ah = fn_stat;
    in.x.dx = ser_port;
    int86(ser_int, &in, &out);
    if (out.h.ah & st_data) {
      in.h.ah = fn_recv;
      in.x.dx = ser_port;
      int86(ser_int, &in, &out);
      prijmi = out.h.al;
      printf("%c", prijmi);
    }
  } while (c != esc);
  return 0;
}
