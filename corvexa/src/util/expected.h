/*
 * Holds either a result or an error in one variant, where index 0 is the value and index 1 the
 * error. A function returns a plain value for success or unexpected(...) for failure, and the
 * caller tests the object before reading either side.
 */
#pragma once
// A value or an error: failures of the library are values, never exceptions.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace corvexa {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = std::string>
class Expected {
 public:
  // Construction goes by index, not by type, so Expected<std::string>, whose value and error types
  // are the same, stays unambiguous.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Calling this on an error makes std::get throw std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace corvexa
