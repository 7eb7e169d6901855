// Fuzzes KeyDecoder with terminal input split anywhere and with pauses anywhere: every pause is
// an expire(), as the console calls it when the lone-ESC delay runs out. A checker follows the
// bytes alongside the decoder and aborts on the first answer that breaks the decoder's rules.
//
// The input is a list of steps, each a control byte c and what the step needs:
//   c & 3 == 0  a burst: the next (c >> 2) + 1 bytes fed one by one, with no pause between them
//   c & 3 == 1  a pause: expire()
//   c & 3 == 2  one known key: all of key_sequences[next byte % count] fed
//   c & 3 == 3  the start of a known key: the first (c >> 2) % size + 1 bytes of key_sequences[next byte % count]
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/key_decoder.h"

namespace {

using platform::key_sequences;
using platform::KeyCodes;
using platform::KeyDecoder;

constexpr std::uint8_t esc = KeyDecoder::esc;
constexpr std::size_t key_count = std::size(key_sequences);

void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "key decoder: %s\n", rule);
  std::abort();
}

// The scan code of the key whose sequence is exactly bytes, or -1.
int scan_of(std::string_view bytes) {
  for (const auto& key : key_sequences) {
    if (key.bytes == bytes) return key.scan;
  }
  return -1;
}

bool starts_a_key(std::string_view bytes) {
  return !bytes.empty() && std::any_of(std::begin(key_sequences), std::end(key_sequences), [&](const auto& key) {
    return bytes.size() < key.bytes.size() && key.bytes.substr(0, bytes.size()) == bytes;
  });
}

bool in_range(std::uint8_t b, std::uint8_t low, std::uint8_t high) { return b >= low && b <= high; }

// Every sequence must read the way the decoder reads: ESC, '[' or 'O', parameter bytes (or the
// one extra '[' of the Linux console's F-keys), one final byte; and none may be the start of another,
// or that one could never be told apart.
void check_table() {
  for (const auto& key : key_sequences) {
    const std::string_view s = key.bytes;
    check(s.size() >= 3 && s[0] == '\x1b' && (s[1] == '[' || s[1] == 'O'), "a key sequence starts ESC [ or ESC O");
    for (std::size_t i = 2; i + 1 < s.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(s[i]);
      check(in_range(b, 0x20, 0x3F) || (i == 2 && b == '['), "a key sequence has only parameter bytes inside");
    }
    check(in_range(static_cast<std::uint8_t>(s.back()), 0x40, 0x7E), "a key sequence ends with a final byte");
    check(key.scan != 0 && key.scan != esc, "a scan code is neither 0 nor ESC");
    check(!starts_a_key(s), "no key sequence is the start of another");
  }
}

class Checker {
 public:
  void feed(std::uint8_t byte) {
    const bool was_pending = decoder_.pending();
    const KeyCodes got = decoder_.feed(byte);
    check(got.count <= 2, "at most two codes per byte");

    if (byte == esc) {
      since_esc_.assign(1, static_cast<char>(esc));
    } else if (!since_esc_.empty()) {
      since_esc_ += static_cast<char>(byte);
    }

    if (got.count == 1) check(got.code[0] == byte, "a one-code key is the byte just read");
    if (!was_pending && byte != esc) check(got.count == 1, "outside a sequence every byte is a key of its own");
    if (byte == esc) {
      // An ESC ends whatever came before; it is a key of its own only when it cut off another ESC.
      check(got.count == (last_was_esc_ ? 1 : 0), "ESC reads as a key only when a second ESC follows it");
      check(decoder_.pending(), "an ESC opens a sequence");
    }

    const int scan = scan_of(since_esc_);
    if (got.count == 2) {
      check(got.code[0] == 0, "an extended key is 0 and its scan code");
      check(scan >= 0 && got.code[1] == scan, "an extended key comes from exactly its sequence");
    } else {
      check(scan < 0, "a complete key sequence is decoded");
    }
    if (got.count != 2 && starts_a_key(since_esc_)) {
      check(decoder_.pending(), "the decoder waits for the rest of a key sequence");
    }
    check(!decoder_.pending() || !since_esc_.empty(), "the decoder is inside a sequence only after an ESC");

    if (!decoder_.pending()) since_esc_.clear();
    last_was_esc_ = byte == esc;
  }

  void pause() {
    const KeyCodes got = decoder_.expire();
    if (last_was_esc_) {
      check(got.count == 1 && got.code[0] == esc, "an ESC followed by a pause is the ESC key");
    } else {
      check(got.count == 0, "a pause gives no key except after a lone ESC");
    }
    check(!decoder_.pending(), "nothing is pending after a pause");
    since_esc_.clear();
    last_was_esc_ = false;
  }

 private:
  KeyDecoder decoder_;
  std::string since_esc_;  // what came since the last ESC, that ESC first, while a sequence is open
  bool last_was_esc_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Checker checker;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t c = data[i++];
    const std::size_t n = (c >> 2U) + 1U;
    switch (c & 3U) {
      case 0:
        for (std::size_t k = 0; k < n && i < size; ++k) checker.feed(data[i++]);
        break;
      case 1:
        checker.pause();
        break;
      default: {
        if (i == size) break;
        const std::string_view key = key_sequences[data[i++] % key_count].bytes;
        const std::size_t length = (c & 3U) == 2 ? key.size() : (c >> 2U) % key.size() + 1;
        for (std::size_t k = 0; k < length; ++k) checker.feed(static_cast<std::uint8_t>(key[k]));
      }
    }
  }
  return 0;
}
