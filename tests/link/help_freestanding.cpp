// The two help texts as a freestanding compiler with no C++ library sees them (the DOS build's):
// this file is only compiled, with -ffreestanding -nostdinc++, so a help header that needs a
// library header fails the build. Each help is one text, its blocks joined end to end.
#include "receiver/comrecv_help.h"
#include "sender/comsend_help.h"

namespace {

template <size_t Size>
constexpr bool one_text(const help::Text<Size>& text) {
  for (size_t i = 0; i + 1 < Size; ++i) {
    if (text.chars[i] == '\0') return false;  // a block's own end left inside
  }
  return text.chars[Size - 1] == '\0' && text.chars[Size - 2] == '\n';
}

static_assert(one_text(comsend_help_text), "comsend's help is not one text ending in a newline");
static_assert(one_text(comrecv_help_text), "comrecv's help is not one text ending in a newline");

}  // namespace
