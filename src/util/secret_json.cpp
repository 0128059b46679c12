#include "util/secret_json.hpp"

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>

#include "util/utf8.hpp"

namespace keepctl::detail {

// One byte of a text that may hold a secret. The JSON reader keeps the raw
// text of the token it is reading in a std::vector of its input's character
// type, and frees that vector's buffers unwiped as it grows and when it is
// done; read through this type, those buffers come from the wiping allocator
// below instead.
struct SecretByte {
  unsigned char value = 0;
  SecretByte() = default;
  constexpr explicit SecretByte(unsigned long c) : value(static_cast<unsigned char>(c)) {}
  constexpr operator unsigned char() const { return value; }  // NOLINT(google-explicit-constructor)
  friend constexpr bool operator==(SecretByte, SecretByte) = default;
};

// The bytes of a text, read as SecretByte.
class SecretByteIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = SecretByte;
  using difference_type = std::ptrdiff_t;
  using pointer = const SecretByte*;
  using reference = SecretByte;

  SecretByteIterator() = default;
  explicit SecretByteIterator(const char* at) : at_(at) {}
  SecretByte operator*() const { return SecretByte(static_cast<unsigned char>(*at_)); }
  SecretByteIterator& operator++() {
    ++at_;
    return *this;
  }
  SecretByteIterator operator++(int) {
    SecretByteIterator before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const SecretByteIterator&, const SecretByteIterator&) = default;

 private:
  const char* at_ = nullptr;
};

}  // namespace keepctl::detail

// Every buffer of SecretByte is zeroed before it is freed.
template <>
struct std::allocator<keepctl::detail::SecretByte> {
  using value_type = keepctl::detail::SecretByte;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  constexpr allocator() noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}

  value_type* allocate(std::size_t n) { return static_cast<value_type*>(::operator new(n * sizeof(value_type))); }
  void deallocate(value_type* p, std::size_t n) noexcept {
    keepctl::wipeMemory(p, n * sizeof(value_type));
    ::operator delete(p);
  }
  friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

namespace keepctl {

SecretJson parseSecretJson(std::string_view text) {
  const detail::SecretByteIterator first(text.data());
  const detail::SecretByteIterator last(text.data() + text.size());
  return SecretJson::parse(first, last, nullptr, /*allow_exceptions=*/false);
}

void appendJsonString(Secret& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escapeCode = [&](unsigned code) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
  };
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '<':
        case '>':
        case '&': escapeCode(c); break;
        default:
          if (c < 0x20) {
            escapeCode(c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: copied when valid, else one U+FFFD per bad byte.
    Utf8Char decoded = decodeUtf8(text, i);
    if (!decoded.valid()) {
      out.append("\\ufffd");
    } else if (decoded.code == 0x2028 || decoded.code == 0x2029) {
      escapeCode(static_cast<unsigned>(decoded.code));
    } else {
      out.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  out.push_back('"');
}

}  // namespace keepctl
