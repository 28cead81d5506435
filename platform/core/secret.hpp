#pragma once
// Buffers for secret material: phrases, entropy, seeds, chain codes and keys.
// Their memory is overwritten with zeros (sodium_memzero, which the compiler
// cannot elide) on destruction, on reassignment and whenever a buffer grows.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include <sodium.h>

namespace platform {

// A heap byte buffer that wipes every block it ever held.
class SecretBytes {
 public:
  SecretBytes() = default;
  // `n` zero bytes.
  explicit SecretBytes(std::size_t n) { resize(n); }
  explicit SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }

  SecretBytes(const SecretBytes& other) { append(other.span()); }
  SecretBytes(SecretBytes&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      SecretBytes copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~SecretBytes() { release(); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

  void append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    reserve(size_ + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data_ + size_);
    size_ += bytes.size();
  }
  void push_back(std::uint8_t b) { append(std::span<const std::uint8_t>(&b, 1)); }
  // Grows with zero bytes or shrinks (wiping the cut-off tail).
  void resize(std::size_t n) {
    if (n > size_) {
      reserve(n);
      std::fill(data_ + size_, data_ + n, std::uint8_t{0});
    } else if (n < size_) {
      sodium_memzero(data_ + n, size_ - n);
    }
    size_ = n;
  }
  // Wipes the contents; keeps the capacity.
  void clear() {
    if (data_ != nullptr) sodium_memzero(data_, capacity_);
    size_ = 0;
  }
  // Makes room for `n` bytes; the old block is wiped before it is freed.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    std::size_t cap = capacity_ < 32 ? 32 : capacity_;
    while (cap < n) cap *= 2;
    auto* fresh = new std::uint8_t[cap]();
    if (data_ != nullptr) std::copy(data_, data_ + size_, fresh);
    std::size_t size = size_;
    release();
    data_ = fresh;
    size_ = size;
    capacity_ = cap;
  }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || sodium_memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  void release() noexcept {
    if (data_ != nullptr) {
      sodium_memzero(data_, capacity_);
      delete[] data_;
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A UTF-8 text (a mnemonic phrase) in a wiping buffer.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) { append(text); }

  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void append(std::string_view text) {
    bytes_.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  void push_back(char c) { bytes_.push_back(static_cast<std::uint8_t>(c)); }
  void reserve(std::size_t n) { bytes_.reserve(n); }
  void clear() { bytes_.clear(); }
  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.bytes_ == b.bytes_;
  }

 private:
  SecretBytes bytes_;
};

// A fixed-size secret (a key or a chain code) held inline and wiped on
// destruction; a move copies and wipes the source.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { bytes_.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(const SecretArray&) = default;
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~SecretArray() { wipe(); }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  void wipe() noexcept { sodium_memzero(bytes_.data(), N); }

  friend bool operator==(const SecretArray& a, const SecretArray& b) {
    return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace platform
