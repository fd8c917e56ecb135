#pragma once
// An application handle with no windows that keeps every event the commands
// emit, in order, for the tests to read back from any thread.
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/app_handle.h"

namespace belvarin::test {

class RecordingApp : public AppHandle {
 public:
  bool has_window(const std::string&) override { return false; }
  Status show_window(const std::string&) override { return std::nullopt; }
  Status close_window(const std::string&) override { return std::nullopt; }
  void emit_event(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  Status open_with_system(const std::string&) override { return std::nullopt; }
  Expected<std::filesystem::path> config_dir() override { return std::filesystem::path("/tmp"); }
  Expected<std::filesystem::path> log_dir() override { return std::filesystem::path("/tmp"); }
  Expected<std::filesystem::path> resource_dir() override { return std::filesystem::path("/tmp"); }

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of the events called `name`.
  std::vector<Json> named(const std::string& name) {
    std::vector<Json> out;
    for (auto& [e, p] : events())
      if (e == name) out.push_back(p);
    return out;
  }
  int count(const std::string& name) { return int(named(name).size()); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace belvarin::test
