// The arguments of an IPC call as the page sent them: the repeats inside an
// argument's object survive the parse that merges them.
#include <gtest/gtest.h>

#include "shell/ipc_bridge.h"

using belvarin::Json;
using belvarin::shell::parse_ipc_args;

TEST(IpcArgs, RepeatsInsideAnArgumentsObjectAreNoted) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> repeated;
  } cases[] = {
      {R"({"config":{"device_id":"AA","device_id":"BB"}})", {{"config", "device_id"}}},
      {R"({"config":{"device_id":"AA","service_uuid":null,"device_id":"BB","service_uuid":"x"}})", {{"config", "device_id"}}},
      {R"({"a":{"k":1},"b":{"k":2,"k":3}})", {{"b", "k"}}},
      {R"({"config":{"device_id":"AA","service_uuid":null}})", {}},
      {R"({"data":[{"k":1,"k":2}]})", {}},                 // an object inside a list is no argument
      {R"({"req":{"inner":{"k":1,"k":2}}})", {}},          // nor one nested deeper
      {R"({"config":{"device_id":"AA"},"config":{"device_id":"BB"}})", {}},  // two arguments, none repeats inside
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
}
