/*
 * Answers false on every call, leaving the caller's flag untouched.
 */
#include "platform/uart_report.h"

namespace platform {

bool driver_transmitter_empty(int, bool&) { return false; }

}  // namespace platform
