#include "platform/linux/console/key_decoder.h"

#include <algorithm>

#include "platform/linux/process/utf8.h"

namespace platform {
namespace {

constexpr std::uint8_t mouse_report_bytes = 3;  // after ESC [ M: button, column, row
constexpr std::uint16_t largest_number = 1000;  // beyond any key's number; larger ones stay here

constexpr bool is_parameter_or_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x3F; }
constexpr bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

KeyCodes plain(std::uint8_t code) { return KeyCodes{1, {code, 0}}; }
KeyCodes extended(std::uint8_t scan) { return scan == 0 ? KeyCodes{} : KeyCodes{2, {0, scan}}; }

// xterm's modifier parameter as modifier bits; Meta counts as Alt. Out of range: none of the keys.
bool modifiers_of(std::uint16_t parameter, std::uint8_t& modifiers) {
  const unsigned bits = parameter == 0 ? 0U : parameter - 1U;
  if (bits > 15) return false;
  modifiers = static_cast<std::uint8_t>(((bits & 1U) != 0 ? shift_key : 0) | ((bits & 10U) != 0 ? alt_key : 0) |
                                        ((bits & 4U) != 0 ? ctrl_key : 0));
  return true;
}

std::uint8_t scan_code(PcKey key, std::uint8_t modifiers) {
  for (const auto& k : pc_key_codes) {
    if (k.key != key) continue;
    if ((modifiers & alt_key) != 0) return k.alt;
    if ((modifiers & ctrl_key) != 0) return k.ctrl;
    if ((modifiers & shift_key) != 0) return k.shift;
    return k.plain;
  }
  return 0;
}

std::uint8_t alt_scan_code(std::uint8_t byte) {
  const auto* found = std::find_if(std::begin(alt_keys), std::end(alt_keys), [&](const AltKey& k) {
    return byte == static_cast<std::uint8_t>(k.alone) ||
           (k.shifted != 0 && byte == static_cast<std::uint8_t>(k.shifted));
  });
  return found == std::end(alt_keys) ? 0 : found->scan;
}

template <typename Table>
const LetterKey* find_letter(const Table& table, std::uint8_t final) {
  const auto* found = std::find_if(std::begin(table), std::end(table),
                                   [&](const LetterKey& k) { return static_cast<std::uint8_t>(k.final) == final; });
  return found == std::end(table) ? nullptr : found;
}

}  // namespace

KeyCodes KeyDecoder::feed(std::uint8_t byte) {
  switch (state_) {
    case State::idle:
      return start(byte);
    case State::escape:
      return after_escape(byte);
    case State::escape_escape:
      if (byte == esc) return plain(esc);  // three ESCs: the first was a key of its own
      alt_ = true;                         // ESC before a key or a sequence: Alt
      state_ = State::escape;
      return after_escape(byte);
    case State::mouse:
      return --left_ == 0 ? done({}) : KeyCodes{};
    case State::character:
      if (utf8_may_follow(lead_, utf8_length(lead_) - left_, byte)) return --left_ == 0 ? done({}) : KeyCodes{};
      done({});  // cut short: the byte is taken as it stands
      return start(byte);
    case State::csi:
    case State::ss3:
    case State::linux_fkey:
      return in_sequence(byte);
  }
  return {};
}

KeyCodes KeyDecoder::expire() {
  const State was = state_;
  const bool alone = !any_;
  done({});
  switch (was) {
    case State::escape:
      return plain(esc);
    case State::escape_escape:
      return KeyCodes{2, {esc, esc}};
    case State::csi:  // ESC [ and nothing after it: Alt-[
      return alone ? extended(alt_scan_code('[')) : KeyCodes{};
    case State::ss3:  // ESC O: Alt-Shift-O
      return alone ? extended(alt_scan_code('O')) : KeyCodes{};
    default:
      return {};  // an unfinished sequence is dropped whole
  }
}

KeyCodes KeyDecoder::start(std::uint8_t byte) {
  if (byte != esc) return plain(byte);
  state_ = State::escape;
  return {};
}

KeyCodes KeyDecoder::after_escape(std::uint8_t byte) {
  if (byte == esc) {
    state_ = State::escape_escape;
    return {};
  }
  if (byte == '[') {
    open(State::csi);
    return {};
  }
  if (byte == 'O') {
    open(State::ss3);
    return {};
  }
  if (byte >= 0x80) {  // Alt with a character the PC has no code for: swallowed whole
    lead_ = byte;
    left_ = utf8_ && utf8_length(byte) > 1 ? static_cast<std::uint8_t>(utf8_length(byte) - 1) : 0;
    if (left_ == 0) return done({});
    state_ = State::character;
    return {};
  }
  if (byte == ' ') return done(plain(' '));  // Alt-Space is a space on the PC
  return done(extended(alt_scan_code(byte)));
}

KeyCodes KeyDecoder::in_sequence(std::uint8_t byte) {
  if (state_ == State::csi && !any_ && byte == '[') {
    state_ = State::linux_fkey;
    any_ = true;
    return {};
  }
  if (state_ == State::csi && !any_ && byte == 'M') {
    state_ = State::mouse;
    left_ = mouse_report_bytes;
    return {};
  }
  if (state_ != State::linux_fkey && is_parameter_or_intermediate(byte)) {
    if (state_ == State::csi && byte == '$') return finish(byte);  // rxvt's Shift
    any_ = true;
    if (byte >= '0' && byte <= '9') {
      if (numbers_ == 0) numbers_ = 1;
      if (numbers_ <= number_.size()) {
        auto& n = number_[numbers_ - 1];
        n = std::min<std::uint16_t>(static_cast<std::uint16_t>(n * 10 + (byte - '0')), largest_number);
      }
    } else if (byte == ';') {
      numbers_ = std::max<std::size_t>(numbers_, 1) + 1;
      if (numbers_ > number_.size()) odd_ = true;
    } else {
      odd_ = true;  // private markers and intermediates: no key has them
    }
    return {};
  }
  if (is_final(byte)) return finish(byte);
  // A byte that can't belong to a sequence cuts it short: drop what came so far, then take the
  // byte as it stands.
  done({});
  return start(byte);
}

KeyCodes KeyDecoder::finish(std::uint8_t final) {
  std::uint8_t modifiers = alt_ ? alt_key : 0;
  const PcKey key = odd_ ? PcKey::none : named_key(final, modifiers);
  return done(key == PcKey::none ? KeyCodes{} : extended(scan_code(key, modifiers)));
}

PcKey KeyDecoder::named_key(std::uint8_t final, std::uint8_t& modifiers) const {
  std::uint16_t parameter = 1;  // xterm's modifier parameter: nothing held
  PcKey key = PcKey::none;
  if (state_ == State::linux_fkey) {
    if (const LetterKey* k = find_letter(linux_letter_keys, final)) key = k->key;
  } else if (state_ == State::csi && (final == '~' || final == '$' || final == '^' || final == '@')) {
    key = numbered_key(final, modifiers, parameter);
  } else {
    const LetterKey* k =
        state_ == State::csi ? find_letter(csi_letter_keys, final) : find_letter(ss3_letter_keys, final);
    // ESC [ 1 ; m X, or the older ESC [ m X and ESC O m X
    if (k != nullptr && (numbers_ < 2 || number_[0] == 1)) {
      key = k->key;
      modifiers |= k->modifiers;
      if (numbers_ > 0) parameter = number_[numbers_ - 1];
    }
  }
  std::uint8_t held = 0;
  if (!modifiers_of(parameter, held)) return PcKey::none;
  modifiers |= held;
  return key;
}

// ESC [ n ~ and ESC [ n ; m ~ (xterm), or ESC [ n and one of rxvt's finals.
PcKey KeyDecoder::numbered_key(std::uint8_t final, std::uint8_t& modifiers, std::uint16_t& parameter) const {
  const auto* number = std::find_if(std::begin(number_keys), std::end(number_keys),
                                    [&](const NumberKey& k) { return numbers_ > 0 && k.number == number_[0]; });
  const auto* rxvt = std::find_if(std::begin(rxvt_finals), std::end(rxvt_finals),
                                  [&](const RxvtFinal& f) { return static_cast<std::uint8_t>(f.final) == final; });
  const bool is_rxvt = rxvt != std::end(rxvt_finals);
  if (number == std::end(number_keys) || (is_rxvt && numbers_ != 1)) return PcKey::none;
  modifiers |= number->modifiers | (is_rxvt ? rxvt->modifiers : 0);
  if (numbers_ == 2) parameter = number_[1];
  return number->key;
}

void KeyDecoder::open(State state) {
  state_ = state;
  any_ = false;
  odd_ = false;
  number_ = {};
  numbers_ = 0;
}

KeyCodes KeyDecoder::done(KeyCodes codes) {
  state_ = State::idle;
  alt_ = false;
  left_ = 0;
  return codes;
}

}  // namespace platform
