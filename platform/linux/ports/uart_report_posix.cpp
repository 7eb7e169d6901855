/*
 * Fixed answers for systems without these reports: outputs stay unwritten, and queues count as
 * present.
 */
#include "platform/linux/ports/uart_report.h"

namespace platform {

bool driver_transmitter_empty(int, bool&) { return false; }
bool driver_has_output_queue(int) { return true; }
bool socket_unsent(int, int&) { return false; }
bool socket_unacknowledged(int, int&) { return false; }

}  // namespace platform
