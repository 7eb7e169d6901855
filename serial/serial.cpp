/*
 * Sets up the port and sends single bytes through the BIOS serial interrupt.
 */
#include "serial/serial.h"

void inic_ser_port() {
  union REGS in, out;

  in.h.ah = fn_init;
  in.x.dx = ser_port;
  in.h.al = ser_param;
  int86(ser_int, &in, &out);
}

void vysli(signed char znak) {
  union REGS in, out;

  in.h.ah = fn_stat;
  in.x.dx = ser_port;
  // Polls without a time limit until the previous byte has fully left.
  do {
    int86(ser_int, &in, &out);
  } while (!(out.h.ah & st_temt));

  in.h.ah = fn_send;
  in.x.dx = ser_port;
  in.h.al = static_cast<unsigned char>(znak);
  int86(ser_int, &in, &out);
}
