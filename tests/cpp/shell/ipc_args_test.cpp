// The arguments of an IPC call as the page sent them: the repeats of an
// argument's name, or inside its value at any depth, survive the parse that
// merges them; text nested too deeply is refused before anything is built.
#include <gtest/gtest.h>

#include "shell/ipc_bridge.h"

using belvarin::Json;
using belvarin::shell::parse_ipc_args;

TEST(IpcArgs, RepeatsAreNotedAgainstTheArgumentTheyBelongTo) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> repeated;
  } cases[] = {
      {R"({"config":{"device_id":"AA","device_id":"BB"}})", {{"config", "device_id"}}},
      {R"({"config":{"device_id":"AA","service_uuid":null,"device_id":"BB","service_uuid":"x"}})", {{"config", "device_id"}}},
      {R"({"a":{"k":1},"b":{"k":2,"k":3}})", {{"b", "k"}}},
      {R"({"config":{"device_id":"AA","service_uuid":null}})", {}},
      {R"({"data":[{"k":1,"k":2}]})", {{"data", "k"}}},  // an object inside a list
      {R"({"req":{"inner":{"k":1,"k":2}}})", {{"req", "k"}}},  // one nested deeper
      {R"({"req":{"inner":{"k":1},"other":{"k":2}}})", {}},  // the same key in two objects is no repeat
      {R"({"config":{"device_id":"AA"},"config":{"device_id":"BB"}})", {{"config", "config"}}},
      {R"({"port":502,"port":503})", {{"port", "port"}}},
      {R"({"port":502,"path":"a","path":"b","port":503})", {{"path", "path"}, {"port", "port"}}},
      {R"({"path":"{\"k\":1,\"k\":2}"})", {}},  // a text that looks like JSON is only a text
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ipc_args(c.text);
    EXPECT_EQ(parsed.repeatedKeys, c.repeated) << c.text;
  }
  // The parsed value is what every JSON parser makes of it: the last one wins.
  EXPECT_EQ(parse_ipc_args(R"({"config":{"device_id":"AA","device_id":"BB"}})").args["config"]["device_id"], "BB");
  EXPECT_EQ(parse_ipc_args("").args, Json::object());
  EXPECT_THROW(parse_ipc_args("{\"config\":"), std::exception);

  const auto nested = [](int depth) { return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; };
  EXPECT_NO_THROW(parse_ipc_args(nested(belvarin::kMaxJsonDepth - 1)));
  EXPECT_THROW(parse_ipc_args(nested(belvarin::kMaxJsonDepth)), std::runtime_error);
  EXPECT_THROW(parse_ipc_args(nested(100'000)), std::runtime_error);
}
