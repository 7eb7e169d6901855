#include "platform/uart_report.h"

namespace platform {

bool driver_transmitter_empty(int, bool&) { return false; }
bool driver_error_counts(int, ErrorCounts&) { return false; }

}  // namespace platform
