#include "utf8.h"

namespace pliantora {
namespace {

/// Length of the well-formed sequence at s[i], or 0 and the length of its maximal invalid subpart.
struct Sequence {
  std::size_t valid;
  std::size_t invalid;
};

Sequence sequence_at(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {1, 0};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= n) return {0, k};
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return {0, k};
  }
  return {need + 1, 0};
}

}  // namespace

std::string_view strip_bom(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return text.substr(3);
  return text;
}

std::string utf8_lossy(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Sequence q = sequence_at(s, i);
    if (q.valid) {
      out.append(s.data() + i, q.valid);
      i += q.valid;
    } else {
      out += kReplacement;
      i += q.invalid;  // the maximal subpart read so far is replaced once
    }
  }
  return out;
}

std::optional<std::size_t> utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    Sequence q = sequence_at(s, i);
    if (!q.valid) return std::nullopt;
    units += q.valid == 4 ? 2 : 1;
    i += q.valid;
  }
  return units;
}

}  // namespace pliantora
