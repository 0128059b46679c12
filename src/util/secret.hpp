#pragma once
// Memory that holds a secret is zeroed before it is given back.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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

// A secret text (token, key, password): zeroed when it goes away or is wiped,
// never kept in the small-string buffer, and only readable through view().
class Secret {
 public:
  Secret() { text_.reserve(kMinCapacity); }
  explicit Secret(std::string_view text) {
    text_.reserve(std::max(kMinCapacity, text.size()));
    text_.assign(text);
  }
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

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  void assign(std::string_view text) {
    wipe();
    text_.reserve(std::max(kMinCapacity, text.size()));
    text_.assign(text);
  }
  void push_back(char c) {
    if (text_.capacity() < kMinCapacity) text_.reserve(kMinCapacity);
    text_.push_back(c);
  }
  void append(std::string_view text) {
    // A moved-from secret is back in the small-string buffer; leave it before
    // writing, since growing out of it later would leave a copy behind.
    if (text_.capacity() < kMinCapacity) text_.reserve(std::max(kMinCapacity, text_.size() + text.size()));
    text_.append(text);
  }
  // Zeroes the buffer and empties the secret.
  void wipe() {
    if (text_.capacity() > 0) wipeMemory(text_.data(), text_.capacity());
    text_.clear();
  }

  friend bool operator==(const Secret& a, const Secret& b) { return a.view() == b.view(); }

 private:
  // Larger than any small-string buffer, so the text always lives on the heap
  // where the allocator can wipe it.
  static constexpr std::size_t kMinCapacity = 64;
  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> text_;
};

}  // namespace keepctl
