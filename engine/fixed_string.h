#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

/// A NUL-terminated byte string of at most N - 1 characters in a buffer of N
/// bytes. Text beyond the capacity is dropped, never written past the end.
template <std::size_t N>
class FixedString {
 public:
  static constexpr std::size_t kCapacity = N - 1;

  FixedString() { data_[0] = '\0'; }
  explicit FixedString(std::string_view text) { Assign(text); }

  void Clear() {
    length_ = 0;
    data_[0] = '\0';
  }
  /// Appends one byte; false (and nothing stored) when full.
  bool Append(char c) {
    if (length_ == kCapacity) return false;
    data_[length_++] = c;
    data_[length_] = '\0';
    return true;
  }
  /// Appends as much of `text` as fits; false when something was cut.
  bool Append(std::string_view text) {
    std::size_t room = kCapacity - length_;
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(data_ + length_, text.data(), n);
    length_ += n;
    data_[length_] = '\0';
    return n == text.size();
  }
  bool Assign(std::string_view text) {
    Clear();
    return Append(text);
  }

  const char* c_str() const { return data_; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool full() const { return length_ == kCapacity; }
  std::string_view view() const { return {data_, length_}; }
  char operator[](std::size_t i) const { return data_[i]; }

  friend bool operator==(const FixedString& a, std::string_view b) { return a.view() == b; }

 private:
  char data_[N];
  std::size_t length_ = 0;
};
