#pragma once
// The shapes shared by the command registry, the dispatcher and every command body.
#include <functional>
#include <string>

#include "core/json.h"

namespace belvarin::safe_startup {
class KorvanstepSerialStartup;
}

namespace belvarin {

class AppHandle;
class BrowserService;

// What a command answers: a JSON value, or an error text that rejects the
// caller's promise. Exceptions never cross the dispatcher.
struct CommandResult {
  bool ok = true;
  Json value;
  std::string error;

  static CommandResult success(Json v = nullptr) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// The shared states a command may declare; the dispatcher supplies them.
struct CommandHandles {
  AppHandle* app = nullptr;
  safe_startup::KorvanstepSerialStartup* startup = nullptr;
  BrowserService* state = nullptr;
};

// A command's arguments after the dispatcher has read and checked them in
// the row's order: every declared key is present, an absent optional one as null.
class CommandCall {
 public:
  CommandCall(std::string name, Json args, CommandHandles handles)
      : name_(std::move(name)), args_(std::move(args)), handles_(handles) {}

  const std::string& name() const { return name_; }
  const Json& arg(const char* key) const { return args_.at(key); }
  bool has(const char* key) const { return !args_.at(key).is_null(); }
  std::string text(const char* key) const { return arg(key).get<std::string>(); }
  bool boolean(const char* key) const { return arg(key).get<bool>(); }
  std::uint64_t unsigned_int(const char* key) const { return arg(key).get<std::uint64_t>(); }

  AppHandle& app() const { return *handles_.app; }
  // For what keeps reporting after the call: null where no application runs.
  AppHandle* app_handle() const { return handles_.app; }
  safe_startup::KorvanstepSerialStartup& startup() const { return *handles_.startup; }
  BrowserService& state() const { return *handles_.state; }

 private:
  std::string name_;
  Json args_;
  CommandHandles handles_;
};

using CommandBody = std::function<CommandResult(const CommandCall&)>;

}  // namespace belvarin
