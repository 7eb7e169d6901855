#include "platform/start.h"

#include "platform/signals.h"
#include "platform/text_stream.h"

namespace platform {

void start_runtime() {
  static bool started = false;
  if (started) return;
  started = true;
  start_signals();
  install_text_stream();
}

}  // namespace platform
