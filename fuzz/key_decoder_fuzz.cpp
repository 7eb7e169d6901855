// Fuzzes KeyDecoder with terminal input split anywhere and with pauses anywhere: every pause is
// an expire(), as the console calls it when the lone-ESC delay runs out. A checker follows the
// bytes alongside the decoder and aborts on the first answer that breaks the decoder's rules.
//
// Every form a key is read from is made once, from the decoder's tables: each key in xterm's,
// rxvt's and the Linux console's forms with every modifier, Alt with every main key, each also
// after an ESC (Alt). So are forms that must be swallowed whole: mouse reports, focus events,
// paste markers, Alt with a UTF-8 character, unknown sequences.
//
// The first byte picks the terminal: bit 0 set, keys come as UTF-8; clear, one byte per character.
// The rest is a list of steps, each a control byte c and what the step needs:
//   c & 3 == 0  a burst: the next (c >> 2) + 1 bytes fed one by one, with no pause between them
//   c & 3 == 1  a pause: expire()
//   c & 3 == 2  one known key: the form forms[next two bytes % count] fed whole
//   c & 3 == 3  a form to swallow: swallowed[next byte % count] fed whole, its blanks filled from the
//               next bytes of the input (0xFF: a mouse report's raw byte, 0xFE: a digit)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/console/key_decoder.h"

namespace {

using platform::KeyCodes;
using platform::KeyDecoder;

constexpr std::uint8_t esc = KeyDecoder::esc;
constexpr char raw_blank = '\xff';
constexpr char digit_blank = '\xfe';

void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "key decoder: %s\n", rule);
  std::abort();
}

struct Form {
  std::string bytes;
  std::uint8_t scan;
};

std::vector<Form> forms;
std::vector<std::string> swallowed;
// Alt with a character of several bytes (UTF-8), or of one byte (any other character set).
const std::vector<std::string> swallowed_utf8{"\x1b\xc3\xa9", "\x1b\xe4\xb8\xad", "\x1b\xf0\x9f\x98\x80"};
const std::vector<std::string> swallowed_one_byte{"\x1b\xc3", "\x1b\xe9", "\x1b\xfd", "\x1b\x80"};

std::uint8_t scan_code(platform::PcKey key, unsigned held) {
  for (const auto& k : platform::pc_key_codes) {
    if (k.key != key) continue;
    if ((held & (platform::alt_key | 8U)) != 0) return k.alt;
    if ((held & platform::ctrl_key) != 0) return k.ctrl;
    if ((held & platform::shift_key) != 0) return k.shift;
    return k.plain;
  }
  return 0;
}

void add(const std::string& bytes, std::uint8_t scan, std::uint8_t alt_scan) {
  if (scan != 0) forms.push_back({bytes, scan});
  if (alt_scan != 0) forms.push_back({"\x1b" + bytes, alt_scan});
}

void make_forms() {
  for (const auto& k : platform::csi_letter_keys) {
    add(std::string("\x1b[") + k.final, scan_code(k.key, k.modifiers), scan_code(k.key, platform::alt_key));
    for (unsigned m = 2; m <= 16; ++m) {
      const std::uint8_t scan = scan_code(k.key, k.modifiers | (m - 1));
      add("\x1b[1;" + std::to_string(m) + k.final, scan, scan_code(k.key, platform::alt_key));
    }
  }
  for (const auto& k : platform::ss3_letter_keys) {
    add(std::string("\x1bO") + k.final, scan_code(k.key, k.modifiers), scan_code(k.key, platform::alt_key));
  }
  for (const auto& k : platform::linux_letter_keys) {
    add(std::string("\x1b[[") + k.final, scan_code(k.key, 0), scan_code(k.key, platform::alt_key));
  }
  for (const auto& k : platform::number_keys) {
    const std::string n = "\x1b[" + std::to_string(k.number);
    add(n + "~", scan_code(k.key, k.modifiers), scan_code(k.key, platform::alt_key));
    for (unsigned m = 2; m <= 16; ++m)
      add(n + ";" + std::to_string(m) + "~", scan_code(k.key, k.modifiers | (m - 1)), 0);
    for (const auto& f : platform::rxvt_finals) {
      add(n + f.final, scan_code(k.key, k.modifiers | f.modifiers), scan_code(k.key, platform::alt_key));
    }
  }
  for (const auto& k : platform::alt_keys) {
    for (char c : {k.alone, k.shifted}) {
      if (c != 0 && c != '[' && c != 'O') add(std::string("\x1b") + c, k.scan, 0);
    }
  }
  swallowed = {
      "\x1b[M\xff\xff\xff",
      "\x1b[<0;\xfe;\xfeM",
      "\x1b[<3;\xfe\xfe;\xfem",
      "\x1b[32;\xfe;\xfeM",
      "\x1b[I",
      "\x1b[O",
      "\x1b[200~",
      "\x1b[201~",
      "\x1b[99~",
      "\x1b[1;17A",
      "\x1b[1;5;5A",
      "\x1b[?1;2c",
      "\x1bOz",
      "\x1b\x02",
      "\x1b\x1b[99~",
      "\x1b[[Z",
      "\x1b[24;5$",
  };
}

class Checker {
 public:
  explicit Checker(bool utf8) : decoder_(utf8), alt_characters_(utf8 ? swallowed_utf8 : swallowed_one_byte) {}
  // The forms of Alt with a character that this terminal sends, all swallowed whole.
  const std::vector<std::string>& alt_characters() const { return alt_characters_; }

  // A byte fed on its own, with the rules every answer keeps.
  KeyCodes feed(std::uint8_t byte) {
    const bool was_pending = decoder_.pending();
    const KeyCodes got = decoder_.feed(byte);
    check(got.count <= 2, "at most two codes per byte");
    if (!was_pending && byte != esc)
      check(got.count == 1 && got.code[0] == byte, "outside a sequence every byte is a key of its own");
    if (got.count == 2) check(got.code[0] == 0 && got.code[1] != 0, "an extended key is 0 and a scan code");
    if (got.count == 1) {
      const bool ok = got.code[0] == byte || (got.code[0] == ' ' && last_was_esc_) || (byte == esc && escs_ >= 2);
      check(ok, "a one-code key is the byte read, Alt-Space, or an ESC that two more followed");
    }
    if (!was_pending && byte == esc) check(decoder_.pending(), "outside a sequence an ESC opens one");
    escs_ = byte == esc ? escs_ + 1 : 0;
    last_was_esc_ = byte == esc;
    return got;
  }

  void form(const std::string& bytes, int scan) {
    const bool from_idle = !decoder_.pending();
    std::vector<std::uint8_t> codes;
    for (char c : bytes) {
      const KeyCodes got = feed(static_cast<std::uint8_t>(c));
      for (std::size_t i = 0; i < got.count; ++i) codes.push_back(got.code[i]);
    }
    if (!from_idle) return;
    check(!decoder_.pending(), "a sequence ends at its last byte");
    if (scan < 0) {
      check(codes.empty(), "a sequence that is no key is swallowed whole");
    } else {
      check(codes.size() == 2 && codes[0] == 0 && codes[1] == scan, "a key's sequence gives 0 and its scan code");
    }
  }

  void pause() {
    const KeyCodes got = decoder_.expire();
    check(!decoder_.pending(), "nothing is pending after a pause");
    if (got.count > 0 && got.code[0] == esc) check(last_was_esc_, "a pause gives ESC only after an ESC");
    if (got.count == 2 && got.code[0] == esc) check(escs_ >= 2, "a pause gives two ESCs only after two");
    escs_ = 0;
    last_was_esc_ = false;
  }

 private:
  KeyDecoder decoder_;
  const std::vector<std::string>& alt_characters_;
  int escs_ = 0;  // ESCs in a row just fed
  bool last_was_esc_ = false;
};

// The form to swallow that the input names at i, its blanks filled from the bytes after it;
// false if the input ends first.
bool fill_swallowed(const std::vector<std::string>& alt_characters, const std::uint8_t* data, std::size_t size,
                    std::size_t& i, std::string& form) {
  if (i == size) return false;
  const std::size_t pick = data[i++] % (swallowed.size() + alt_characters.size());
  form = pick < swallowed.size() ? swallowed[pick] : alt_characters[pick - swallowed.size()];
  for (char& b : form) {
    if (b != raw_blank && b != digit_blank) continue;
    if (i == size) return false;
    const std::uint8_t x = data[i++];
    b = static_cast<char>(b == digit_blank ? '0' + x % 10 : 0x20 + x % 0xE0);  // X10: 32 + the value
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_forms();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Checker checker((data[0] & 1U) != 0);
  std::size_t i = 1;
  while (i < size) {
    const std::uint8_t c = data[i++];
    switch (c & 3U) {
      case 0:
        for (std::size_t k = 0, n = (c >> 2U) + 1U; k < n && i < size; ++k) checker.feed(data[i++]);
        break;
      case 1:
        checker.pause();
        break;
      case 2: {
        if (i + 2 > size) return 0;
        const Form& f = forms[(data[i] | (data[i + 1] << 8U)) % forms.size()];
        i += 2;
        checker.form(f.bytes, f.scan);
        break;
      }
      default: {
        std::string form;
        if (!fill_swallowed(checker.alt_characters(), data, size, i, form)) return 0;
        checker.form(form, -1);
      }
    }
  }
  return 0;
}
