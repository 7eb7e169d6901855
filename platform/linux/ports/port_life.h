// The port's life after it was opened, which a PC's COM1 never had: a USB adapter pulled out and
// plugged in again, a cable program or a port server restarted. Linux: the loop of states below,
// driven by the device's failures and by the waiter's wakes (port_waiter.h); every wait sleeps in
// poll. Differs: a DOS program would see its port's status bits go wrong and nothing more.
//
//        open ── a hang-up, a failure, its name led elsewhere (port_lost) ──> away
//        away ── the waiter wakes (waiter_woke) ──> a try (try_return)
//       a try ── not there, not allowed yet, taken, another kind ──> away (told once a finding)
//       a try ── back: opened, checked, locked, set as last set ──> catching up
// catching up ── the bytes kept meanwhile sent at the line's pace (send_backlog) ──> open
//
// While away or catching up, every byte handed over is kept in order (keep).
//
//   wait_limit()                  COMLINK_WAIT, checked (a wrong one ends the program, status 1)
//                                 -> seconds a lost port is waited for, -1 without end
//   watch_name(p)                 the open port's name watched, from its opening on; returns nothing
//   port_lost(p, err, moved)      the port went away (err, or moved: what became of its name): waited
//                                 for, or the program ends (COMLINK_WAIT=0); returns nothing
//   waiter_woke(p)                what the waiter's wake was for: a try, the next backlog byte, or the
//                                 end of the wait (which ends the program); returns nothing
//   send_backlog(p)               the kept bytes at the line's pace, as far as the line takes them now;
//                                 returns nothing
//   keep(p, byte)                 byte kept for later, or the bell (and the byte counted as not sent)
//                                 if the backlog is full -> line status
#pragma once

#include <cstdint>

#include "platform/linux/ports/port_state.h"

namespace platform::uart {

long wait_limit();
void watch_name(Port& p);
void port_lost(Port& p, int err, const char* moved = nullptr);
void waiter_woke(Port& p);
void send_backlog(Port& p);
std::uint8_t keep(Port& p, std::uint8_t byte);

}  // namespace platform::uart
