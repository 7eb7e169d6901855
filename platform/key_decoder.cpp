#include "platform/key_decoder.h"

namespace platform {
namespace {

constexpr bool is_parameter_or_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x3F; }
constexpr bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

KeyCodes plain(std::uint8_t code) { return KeyCodes{1, {code, 0}}; }

}  // namespace

KeyCodes KeyDecoder::feed(std::uint8_t byte) {
  switch (state_) {
    case State::idle:
      return start(byte);
    case State::escape:
      if (byte == esc) {  // ESC ESC: the first was a key of its own
        return plain(esc);
      }
      keep(byte);
      if (byte == '[') {
        state_ = State::csi;
        return {};
      }
      if (byte == 'O') {
        state_ = State::ss3;
        return {};
      }
      return finish();  // ESC and one byte: an Alt chord, not a PC key
    case State::csi:
      if (length_ == 2 && byte == '[') {
        keep(byte);
        state_ = State::linux_fkey;
        return {};
      }
      [[fallthrough]];
    case State::ss3:
      if (is_parameter_or_intermediate(byte)) {
        keep(byte);
        return {};
      }
      [[fallthrough]];
    case State::linux_fkey:
      if (is_final(byte)) {
        keep(byte);
        return finish();
      }
      // A byte that can't belong to a sequence cuts it short: drop what came so far,
      // then take the byte as it stands.
      finish();
      return start(byte);
  }
  return {};
}

KeyCodes KeyDecoder::expire() {
  if (state_ == State::escape) {
    state_ = State::idle;
    length_ = 0;
    return plain(esc);
  }
  if (length_ > 0) finish();
  return {};
}

KeyCodes KeyDecoder::start(std::uint8_t byte) {
  if (byte != esc) return plain(byte);
  state_ = State::escape;
  length_ = 0;
  keep(byte);
  return {};
}

void KeyDecoder::keep(std::uint8_t byte) {
  // Overlong sequences are still consumed to their end; they just never match.
  if (length_ < bytes_.size()) bytes_[length_] = byte;
  if (length_ <= bytes_.size()) ++length_;
}

KeyCodes KeyDecoder::finish() {
  KeyCodes result{};
  if (length_ <= bytes_.size()) {
    const std::string_view got(reinterpret_cast<const char*>(bytes_.data()), length_);
    for (const auto& key : key_sequences) {
      if (key.bytes == got) result = KeyCodes{2, {0, key.scan}};
    }
  }
  state_ = State::idle;
  length_ = 0;
  return result;
}

}  // namespace platform
