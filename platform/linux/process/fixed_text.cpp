/*
 * Builds message text in fixed buffers, with append() as the one place that enforces the capacity
 * and records a cut.
 */
#include "platform/linux/process/fixed_text.h"

#include <algorithm>
#include <cstring>

namespace platform {

Text& Text::append(std::string_view s) {
  // size_ never passes capacity, so this can't wrap, and the array's extra char holds the NUL.
  const std::size_t n = std::min(s.size(), capacity - size_);
  if (n < s.size()) cut_ = true;
  if (n > 0) std::memcpy(chars_.data() + size_, s.data(), n);
  size_ += n;
  chars_[size_] = '\0';
  return *this;
}

// Out of line: a message joins many pieces, and each join copies a whole buffer.
[[gnu::noinline]] Text operator+(const Text& a, const Text& b) {
  Text joined = a;
  joined.append(b.view());
  // b may have lost text earlier yet fit here whole, which append() can't see.
  joined.cut_ = joined.cut_ || b.cut_;
  return joined;
}

Text number(long long n) {
  std::array<char, 24> digits{};
  std::size_t start = digits.size();
  // Negated as unsigned, since the lowest long long has no positive counterpart.
  unsigned long long left = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  do {
    digits[--start] = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left != 0);
  if (n < 0) digits[--start] = '-';
  return Text(std::string_view(digits.data() + start, digits.size() - start));
}

}  // namespace platform
