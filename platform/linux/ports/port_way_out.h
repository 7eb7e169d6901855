// The ports' part of the way out, as a UART goes on shifting out its last byte after a DOS program
// has ended. Linux: two actions registered with the runtime (runtime.h) in the received-data
// phase, before the devices are closed: a way out the platform takes (a signal, a failure) writes
// out what a port the program reads has received; every way out, the program's own end included,
// says how many kept bytes were not sent and waits (within the grace) for a byte still on the line.
// Differs: a DOS program ended by Ctrl-Break loses what its UART received; here nothing is dropped.
//
//   register_way_out()   the two actions registered, once; returns nothing
//   leaving()            -> true once a way out has begun: a port lost then is not waited for
#pragma once

namespace platform::uart {

void register_way_out();
bool leaving();

}  // namespace platform::uart
