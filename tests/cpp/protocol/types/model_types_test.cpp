// The model type registry: its entries after start-up, the exact declaration
// texts, and registrations racing from several threads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/types/declaration_text.h"
#include "protocol/types/type_declaration_registry.h"

using namespace belvarin::types;

namespace {

// Walks the registry's linked list and compares names as text. A name that isn't found records a
// failure and yields an empty string, so the comparisons and searches in the calling test fail as
// well instead of crashing.
std::string render_of(const std::string& name) {
  for (auto* e = type_declaration_registry().head(); e != nullptr; e = e->next) {
    if (name == e->name) return e->render();
  }
  ADD_FAILURE() << "no declaration " << name;
  return {};
}

}  // namespace

// The walk fills a set and a counter side by side. A type registered twice raises the counter but
// not the set: 105 entries with one repeated name would leave 104 names.
TEST(ModelTypeRegistry, HoldsEveryModelTypeOnceAfterStartUp) {
  std::set<std::string> names;
  std::size_t count = 0;
  for (auto* e = type_declaration_registry().head(); e != nullptr; e = e->next) {
    names.insert(e->name);
    ++count;
  }
  // The 74 types of the configuration model and the RTU and DTU editors, 15 of
  // the transport layer, 7 of the protocol engine, 5 of the firmware upgrade and
  // 4 of the gateway tools.
  EXPECT_EQ(count, 105u);
  EXPECT_EQ(names.size(), count);
  for (const char* name : {"ProtocolParam", "Multiast", "ScriptPort", "DtuCollectionMode", "RtuIrOp", "RtuRelayConfig",
                           "RtuOutputEvent", "ScriptLinkTestItem", "SerialCfg", "SerialAction", "OtaState",
                           "OtaV1PackageParseResult", "DataSource", "TransportConfig", "TransportData", "AnsiColor",
                           "SerialAutoDetectCandidate", "Command", "DeviceType", "PendingCommand", "LorawanRegion",
                           "GatewaySystemReport", "GatewayConsoleCredentials"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
}

// Rendering runs on each call, so it must not depend on state left behind by an earlier call.
TEST(ModelTypeRegistry, RendersTheSameTextEveryTime) {
  for (auto* e = type_declaration_registry().head(); e != nullptr; e = e->next) {
    const std::string text = e->render();
    EXPECT_EQ(text, e->render()) << e->name;
    // A rendering ends at its closing brace or semicolon; whoever joins several of them has to
    // supply the line breaks.
    EXPECT_NE(text.back(), '\n') << e->name;
    EXPECT_EQ(text.find(" \n"), std::string::npos) << e->name << " has a line ending in white space";
  }
}

// Short declarations are compared whole. Longer ones are searched for a fragment that starts and
// usually ends with a line break, so a match covers full lines and not part of a longer one.
TEST(DeclarationText, ExactRenderings) {
  // The class form gives each member a default and a constructor that copies what the caller
  // supplied. The test is against undefined, so a supplied 0 is still assigned.
  EXPECT_EQ(render_of("Channel"),
            "export class Channel {\n"
            "  start: number = 0;\n"
            "  end: number = 0;\n"
            "\n"
            "  constructor(init?: Partial<Channel>) {\n"
            "    if (!init) return;\n"
            "    if (init.start !== undefined) this.start = init.start;\n"
            "    if (init.end !== undefined) this.end = init.end;\n"
            "  }\n"
            "}");
  EXPECT_EQ(render_of("DtuCollectionMode"),
            "export enum DtuCollectionMode {\n"
            "  Independent = 0,\n"
            "  Combined = 1,\n"
            "}");
  // The interface form has neither defaults nor a constructor.
  EXPECT_EQ(render_of("RtuInputConfig"),
            "export interface RtuInputConfig {\n"
            "  enabled: boolean;\n"
            "  monitor_mode: RtuDiscreteMonitorMode;\n"
            "  change_flags: number;\n"
            "}");
  // One rendering may hold two declarations: the enum, a blank line, then a constant table keyed
  // by the enum's members.
  EXPECT_EQ(render_of("ScriptPort"),
            "export enum ScriptPort {\n"
            "  RS485 = 0,\n"
            "  RS232 = 1,\n"
            "  LORA = 2,\n"
            "}\n"
            "\n"
            "export const ScriptPortMeta = {\n"
            "  [ScriptPort.RS485]: { label: \"RS485\", code: 0 },\n"
            "  [ScriptPort.RS232]: { label: \"RS232\", code: 1 },\n"
            "  [ScriptPort.LORA]: { label: \"LORA\", code: 2 },\n"
            "} as const;");
  // Here the labels differ from the member names: WiFi becomes wi_fi, with an underscore before
  // the inner capital.
  EXPECT_EQ(render_of("DataSource"),
            "export enum DataSource {\n"
            "  Serial = 0,\n"
            "  Bluetooth = 1,\n"
            "  WiFi = 2,\n"
            "  Http = 3,\n"
            "}\n"
            "\n"
            "export const DataSourceMeta = {\n"
            "  [DataSource.Serial]: { label: \"serial\", code: 0 },\n"
            "  [DataSource.Bluetooth]: { label: \"bluetooth\", code: 1 },\n"
            "  [DataSource.WiFi]: { label: \"wi_fi\", code: 2 },\n"
            "  [DataSource.Http]: { label: \"http\", code: 3 },\n"
            "} as const;");
  // Optional members are "T | null" starting at null; enum-typed members start at the named member.
  const std::string transport = render_of("TransportConfig");
  EXPECT_NE(transport.find("\n  source: DataSource = DataSource.Serial;\n"), std::string::npos);
  EXPECT_NE(transport.find("\n  bluetooth: BluetoothConnectConfig | null = null;\n"), std::string::npos);
  // Both members are in one search text, which also fixes their order and that nothing stands
  // between them.
  EXPECT_NE(render_of("PendingCommand").find("\n  timeout_ms: number = 300;\n  max_retries: number = 5;\n"),
            std::string::npos);
  // Codes above 9 are written in decimal, the AS923 variants labelled from 1.
  EXPECT_NE(render_of("LorawanRegion").find("\n  [LorawanRegion.As923V1]: { label: \"AS923-2\", code: 16 },\n"),
            std::string::npos);
  // The closing brace in the search text makes Batch the last member.
  EXPECT_NE(render_of("Command").find("\n  Batch = 255,\n}"), std::string::npos);
  const std::string lorawan = render_of("Lorawan");
  EXPECT_NE(lorawan.find("\n  dev_eui: string = \"\";\n"), std::string::npos);
  // A member of class type starts as a new object, not as null.
  EXPECT_NE(lorawan.find("\n  multicast: Multiast = new Multiast();\n"), std::string::npos);
  EXPECT_NE(render_of("DtuRoundConfig").find("\n  period_s: number = 60;\n"), std::string::npos);
  EXPECT_NE(render_of("UartConfig").find("\n  transparent_enable: boolean = true;\n"), std::string::npos);
  EXPECT_NE(render_of("RtuIrVarDef").find("\n  value_type: RtuIrValueType = RtuIrValueType.number;\n"), std::string::npos);
}

// The field loses its trailing semicolons, the default is the trimmed text after the colon, and
// one semicolon closes the result: "x: number;;" with "x:   7  " gives "x: number = 7;". A default
// without a colon becomes null.
TEST(DeclarationText, MergesFieldAndDefault) {
  EXPECT_EQ(merge_field_default("period_s: number;", "period_s: 60"), "period_s: number = 60;");
  EXPECT_EQ(merge_field_default("x: number;;", "x:   7  "), "x: number = 7;");
  EXPECT_EQ(merge_field_default("x: number;", "x"), "x: number = null;");
  // Only the trimmed name before the colon is used; the 5 does not appear in the line.
  EXPECT_EQ(init_line("  x : 5"), "if (init.x !== undefined) this.x = init.x;");
}

namespace {
// Gives the entries below a valid function pointer; the test itself does not call it.
std::string render_nothing() { return {}; }
}  // namespace

TEST(ModelTypeRegistry, ConcurrentRegistrationsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  TypeDeclarationRegistry registry;
  // Sized in full before any thread starts and not resized afterwards, because the registry links
  // the entries by address.
  std::vector<std::vector<TypeDeclarationEntry>> entries(kThreads, std::vector<TypeDeclarationEntry>(kPerThread));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes t while earlier threads are
    // still running.
    threads.emplace_back([&, t] {
      for (auto& e : entries[t]) {
        e.name = "x";
        e.render = &render_nothing;
        registry.push(&e);
      }
    });
  }
  for (auto& th : threads) th.join();
  // All entries share the name "x", so they are told apart by address. A push lost in a race would
  // shorten the walk below 8 * 2000 = 16000.
  std::set<const TypeDeclarationEntry*> seen;
  for (auto* e = registry.head(); e != nullptr; e = e->next) seen.insert(e);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(registry.size(), seen.size());
}
