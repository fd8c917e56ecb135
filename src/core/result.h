#pragma once
// Failures are values: an operation answers a value or an error text.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace belvarin {

struct Error {
  std::string text;
};

template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}            // NOLINT: implicit on purpose
  Expected(Error error) : v_(std::move(error)) {}        // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

// For operations whose success carries nothing.
using Status = std::optional<Error>;  // nullopt = success

}  // namespace belvarin
