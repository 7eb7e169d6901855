// Serial line access shared by both programs: port 0 (COM1) through the BIOS serial services,
// set to 9600 baud, 8 data bits, no parity, one stop bit.
#pragma once

#include "platform/bios_serial.h"

// clang-format off
const int ser_int = 0x14;      // the BIOS serial services' interrupt
const int ser_port = 0;        // COM1
const int ser_param = 0xE3;    // 111 00 0 11: 9600 baud, no parity, one stop bit, 8 data bits

const int fn_init = 0x00;      // initialise the port with the parameter byte in al
const int fn_send = 0x01;      // send the character in al
const int fn_recv = 0x02;      // receive a character into al
const int fn_stat = 0x03;      // line status into ah

const int st_data = 0x01;      // line status: a received character is waiting
const int st_temt = 0x40;      // line status: transmitter shift register empty
// clang-format on

void inic_ser_port();
void vysli(signed char znak);

// The receiver's name for the same routine.
inline constexpr auto& inic_sport = inic_ser_port;
