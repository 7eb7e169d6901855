// Message text, built as a DOS program built its messages: in a fixed char array, not on the heap.
// Linux: the names, numbers and strerror() texts of a message line, copied into a buffer of
// its own, so comsend and comrecv need no std::string and so no libstdc++.
// Differs: text past the capacity is cut off, never written past the end.
//
//   Text(s)           the text of s (a C string, nullptr as empty, or a string_view), cut to capacity
//   append(s)         adds s, cut to the room that is left -> *this
//   a + b             a followed by b, cut to capacity -> that text
//   number(n)         n in decimal -> that text
//   view(), c_str()   -> the text, as a string_view or NUL-terminated
//   size(), empty()   -> its length in bytes, whether it has none
//   cut()             -> true if some text given to it did not fit
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace platform {

class Text {
 public:
  static constexpr std::size_t capacity = 511;  // a message line, with a name cut to 200 bytes

  Text() = default;
  Text(std::string_view s) { append(s); }
  Text(const char* s) { append(s != nullptr ? std::string_view(s) : std::string_view()); }

  Text& append(std::string_view s);
  std::string_view view() const { return {chars_.data(), size_}; }
  const char* c_str() const { return chars_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool cut() const { return cut_; }

  friend Text operator+(const Text& a, const Text& b);

 private:
  std::array<char, capacity + 1> chars_{};
  std::size_t size_ = 0;
  bool cut_ = false;
};

Text number(long long n);

}  // namespace platform
