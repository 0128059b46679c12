#pragma once
// Memory that holds a secret is zeroed before it is given back.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace keepctl {

// Zeroes n bytes at p in a way the compiler cannot skip.
void wipeMemory(void* p, std::size_t n);

// Zeroes the whole buffer of a string (its capacity, not just its size) and empties it.
void wipeString(std::string& text);

// An allocator that zeroes every block before freeing it, so that a string
// that grows leaves no copy of its old contents behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipeMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// A secret text (token, key, password, a body or line that may hold one):
// zeroed when it goes away or is wiped, never kept in the small-string buffer,
// and readable only in place (view(), data(), begin()/end()), never as a copy.
// Every operation that shrinks or moves the text zeroes the bytes it leaves.
class Secret {
 public:
  Secret() { text_.reserve(kMinCapacity); }
  explicit Secret(std::string_view text) { assign(text); }
  // Literals are not secret; taking them implicitly keeps tables of headers
  // and bodies readable.
  Secret(const char* text) : Secret(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  // Takes the text and wipes the source string.
  static Secret take(std::string& text) {
    Secret secret(text);
    wipeString(text);
    return secret;
  }
  Secret(const Secret& other) : Secret(other.view()) {}
  Secret& operator=(const Secret& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  Secret(Secret&& other) noexcept = default;
  Secret& operator=(Secret&& other) noexcept = default;
  ~Secret() { wipe(); }

  std::string_view view() const { return {text_.data(), text_.size()}; }
  const char* c_str() const { return text_.c_str(); }
  const char* data() const { return text_.data(); }
  char* data() { return text_.data(); }
  const char* begin() const { return text_.data(); }
  const char* end() const { return text_.data() + text_.size(); }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  std::size_t capacity() const { return text_.capacity(); }

  // Makes room for n bytes in one allocation.
  void reserve(std::size_t n) { ensureCapacity(n); }
  void assign(std::string_view text) {
    if (overlaps(text)) {
      // A piece of this very text: keep it in place.
      const auto offset = static_cast<std::size_t>(text.data() - text_.data());
      resize(offset + text.size());
      erase(0, offset);
      return;
    }
    wipe();
    ensureCapacity(text.size());
    text_.assign(text.data(), text.size());
  }
  void push_back(char c) {
    ensureCapacity(text_.size() + 1);
    text_.push_back(c);
  }
  void append(std::string_view text) {
    // A moved-from secret is back in the small-string buffer; leave it before
    // writing, since growing out of it later would leave a copy behind.
    if (text_.capacity() < kMinCapacity) ensureCapacity(text_.size() + text.size());
    text_.append(text.data(), text.size());
  }
  void append(const char* p, std::size_t n) { append(std::string_view(p, n)); }
  // Shortens (zeroing the dropped tail) or lengthens with zero bytes.
  void resize(std::size_t n) {
    if (n < text_.size()) {
      wipeMemory(text_.data() + n, text_.size() - n);
    } else {
      ensureCapacity(n);
    }
    text_.resize(n);
  }
  // Removes count bytes from pos (clamped to the text), zeroing the bytes the
  // shift leaves behind.
  void erase(std::size_t pos, std::size_t count) {
    pos = std::min(pos, text_.size());
    count = std::min(count, text_.size() - pos);
    if (count == 0) return;
    const std::size_t rest = text_.size() - pos - count;
    std::char_traits<char>::move(text_.data() + pos, text_.data() + pos + count, rest);
    resize(pos + rest);
  }
  // Zeroes the buffer and empties the secret.
  void wipe() {
    if (text_.capacity() > 0) wipeMemory(text_.data(), text_.capacity());
    text_.clear();
  }

  friend bool operator==(const Secret& a, const Secret& b) { return a.view() == b.view(); }
  template <class Text>
    requires std::is_convertible_v<const Text&, std::string_view>
  friend bool operator==(const Secret& a, const Text& b) {
    return a.view() == std::string_view(b);
  }

 private:
  void ensureCapacity(std::size_t n) {
    const std::size_t wanted = std::max(kMinCapacity, n);
    if (text_.capacity() < wanted) text_.reserve(wanted);
  }
  bool overlaps(std::string_view text) const {
    const std::less_equal<> le;
    return !text.empty() && le(text_.data(), text.data()) && le(text.data() + text.size(), text_.data() + text_.size());
  }

  // Larger than any small-string buffer, so the text always lives on the heap
  // where the allocator can wipe it.
  static constexpr std::size_t kMinCapacity = 64;
  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> text_;
};

}  // namespace keepctl
