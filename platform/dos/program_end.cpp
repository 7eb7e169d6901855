/*
 * Flushes before exiting, because DOS knows nothing of the program's own buffer.
 */
#include "platform/dos/program_end.h"

#include "platform/dos/dos_services.h"
#include "platform/dos/standard_output.h"

namespace platform::dos {

void end_program(int status) {
  flush_standard_output();
  // Only the low byte survives: 256 ends as 0.
  exit_program(static_cast<uint8_t>(status));
}

}  // namespace platform::dos
