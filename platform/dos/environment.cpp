#include "platform/dos/environment.h"

#include "platform/dos/machine.h"

// From the linker script (com.ld): the PSP's word that holds the environment's segment.
extern "C" const uint16_t psp_environment;

namespace platform::dos {

bool setting(const char* name, char* value, uint16_t size) {
  const uint16_t environment = psp_environment;
  if (environment == 0 || size == 0) return false;
  constexpr uint16_t most = 32768;  // DOS's own bound on an environment
  uint16_t at = 0;
  while (at < most && far_byte(environment, at) != 0) {
    uint16_t n = 0;
    while (name[n] != '\0' && far_byte(environment, at + n) == static_cast<uint8_t>(name[n])) ++n;
    const bool found = name[n] == '\0' && far_byte(environment, at + n) == '=';
    at += n;
    if (found) {
      ++at;
      uint16_t copied = 0;
      while (copied + 1 < size && far_byte(environment, at + copied) != 0) {
        value[copied] = static_cast<char>(far_byte(environment, at + copied));
        ++copied;
      }
      value[copied] = '\0';
      return copied > 0;
    }
    while (at < most && far_byte(environment, at) != 0) ++at;
    ++at;
  }
  return false;
}

}  // namespace platform::dos
