#include "core/json.h"

#include <cstdint>
#include <functional>

namespace belvarin {
namespace {

using Members = Json::object_t::Container;

// Finds a key among the members of one object being read: a walk along them
// while they are few, a hash table of their places once they are many. The
// table holds places, not keys, so it copies nothing and stays valid when the
// member list grows.
class KeyIndex {
 public:
  static constexpr std::size_t kWalkUpTo = 16;

  // The place of `key` among `members`, or npos.
  std::size_t find(const Members& members, std::string_view key) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) return i;
      }
      return npos;
    }
    for (std::size_t s = hash(key) & mask(); slots_[s] != 0; s = (s + 1) & mask()) {
      if (members[slots_[s] - 1].first == key) return slots_[s] - 1;
    }
    return npos;
  }

  // Notes the member just appended.
  void added(const Members& members) {
    if (members.size() <= kWalkUpTo) return;
    if (members.size() * 2 > slots_.size()) {
      slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
      for (std::size_t i = 0; i < members.size(); ++i) place(members, i);
    } else {
      place(members, members.size() - 1);
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::size_t mask() const { return slots_.size() - 1; }
  void place(const Members& members, std::size_t i) {
    std::size_t s = hash(members[i].first) & mask();
    while (slots_[s] != 0) s = (s + 1) & mask();
    slots_[s] = i + 1;
  }

  std::vector<std::size_t> slots_;  // a member's place + 1; 0 is free
};

// Builds the document as the library's own reader does, but finds a key among
// the keys its object already holds through KeyIndex instead of a walk along
// the whole list. Only the innermost container grows, so a pointer to any
// open container stays valid until it is closed.
class OutsideJsonBuilder {
 public:
  OutsideJsonBuilder(const JsonRepeatedKey& onRepeat, int maxDepth) : onRepeat_(onRepeat), maxDepth_(maxDepth) {}

  Json root;
  std::string error;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Level& level = levels_.back();
    Members& members = level.container->get_ref<Json::object_t&>();
    const std::size_t at = level.keys.find(members, k);
    if (at == KeyIndex::npos) {
      members.emplace_back(std::move(k), nullptr);
      level.keys.added(members);
      level.member = members.size() - 1;
      return true;
    }
    if (onRepeat_ && !onRepeat_(pathToInnermost(), k)) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    // The later value in the earlier one's place, as the library keeps it.
    level.member = at;
    members[at].second = nullptr;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  struct Level {
    Json* container;
    KeyIndex keys;           // objects only
    std::size_t member = 0;  // objects only: the place of the member being read
  };

  // Where the next value goes: the top, the end of the open array, or the
  // member whose key was just read.
  Json* place(Json&& value) {
    if (levels_.empty()) {
      root = std::move(value);
      return &root;
    }
    Level& level = levels_.back();
    if (level.container->is_array()) {
      auto& items = level.container->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Members& members = level.container->get_ref<Json::object_t&>();
    Json& slot = members[level.member].second;
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& empty) {
    if (static_cast<int>(levels_.size()) >= maxDepth_) {
      error = json_too_deep_text(maxDepth_);
      return false;
    }
    Json* container = place(std::move(empty));
    levels_.push_back({container, {}, 0});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  // The way from the top to the innermost open container, made only for the
  // one who is told of a repeated key.
  JsonPath pathToInnermost() const {
    JsonPath path;
    for (std::size_t i = 0; i + 1 < levels_.size(); ++i) {
      const Json* container = levels_[i].container;
      if (container->is_array()) {
        path.emplace_back(container->size() - 1);
      } else {
        const Members& members = container->get_ref<const Json::object_t&>();
        path.emplace_back(members[levels_[i].member].first);
      }
    }
    return path;
  }

  const JsonRepeatedKey& onRepeat_;
  const int maxDepth_;
  std::vector<Level> levels_;
};

}  // namespace

Expected<Json> read_outside_json(std::string_view text, const JsonRepeatedKey& onRepeat, int maxDepth) {
  OutsideJsonBuilder builder(onRepeat, maxDepth);
  // Strict: the whole text is one value. The library's reader keeps its own
  // state in a list rather than in nested calls, so depth costs it nothing
  // before the builder refuses.
  const bool ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  if (!ok) return Error{builder.error.empty() ? std::string("invalid JSON") : builder.error};
  return std::move(builder.root);
}

}  // namespace belvarin
