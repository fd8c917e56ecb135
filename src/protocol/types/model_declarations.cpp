// Declarations of the model types: the device configuration model's parameter
// records, the DTU round records, the RTU intermediate representation and the
// RTU event configuration; the transport layer's link kinds, configurations,
// payloads, styles, probe records and serial records; the protocol engine's
// instruction codes, device types and records; the firmware upgrade's records;
// and the gateway tools' login and report. Each registers its generator with the
// process-wide registry before main() begins.
//
// Member order and defaults here are the catalogue the front-end classes must
// follow; the build renders these and compares them with web/src/devices/model.
#include <array>
#include <iterator>
#include <span>
#include <string_view>

#include "protocol/types/declaration_text.h"
#include "protocol/types/type_declaration_registry.h"

namespace belvarin::types {
namespace {

// Builds the two lines of one class member from a single name argument, so that they agree:
// merge_field_default takes the field's name from the first line, init_line takes it from the
// second. type and def must be string literals, because the pieces join by literal concatenation.
// MEMBER(image_size, "number | null", "null") yields "image_size: number | null;" and "image_size:
// null", which merge to "image_size: number | null = null;".
#define MEMBER(name, type, def) ClassMember{#name ": " type ";", #name ": " def}
// The shorthands hand their name on to MEMBER already macro-expanded, since # is applied to it
// only there. A macro from an included header that shares a member's name would therefore change
// the generated text.
#define NUM(name) MEMBER(name, "number", "0")
// The default is the argument's spelling, not a computed number: NUMV(period_s, 60) ends as
// "period_s: number = 60;", and a hexadecimal literal would stay hexadecimal, unlike the enum
// values below.
#define NUMV(name, value) MEMBER(name, "number", #value)
#define BOOL(name) MEMBER(name, "boolean", "false")
// The value is stringified as well, so it must be a word that TypeScript spells the same way, as
// in BOOLV(transparent_enable, true).
#define BOOLV(name, value) MEMBER(name, "boolean", #value)
// The escaped quotes have to survive into the rendered text. STR(port) becomes port: string = "";
// whereas a bare empty literal here would leave nothing after the equals sign.
#define STR(name) MEMBER(name, "string", "\"\"")
// T must be declared with DECLARE_CLASS: the default calls its constructor without arguments,
// which works because the rendered constructor's init is optional. REC(info, BaseInfo) gives
// "info: BaseInfo = new BaseInfo();". Creating an outer object thus creates its whole tree of
// records, so a class must not reach itself through REC, or construction in the front-end would
// not end.
#define REC(name, T) MEMBER(name, #T, "new " #T "()")
// An empty array needs no constructor of its element type, so this also holds the interface types,
// such as RtuRelayConfig, and built-in ones: ARR(slots, number) gives "slots: Array<number> =
// [];".
#define ARR(name, T) MEMBER(name, "Array<" #T ">", "[]")
// The default refers to the enum member by name, so renumbering the enum leaves this text
// unchanged: ENUMV(data_format, RtuIrDataFormat, ascii) gives "data_format: RtuIrDataFormat =
// RtuIrDataFormat.ascii;". The C++ compiler sees only strings here and does not notice a member
// that the enum lacks.
#define ENUMV(name, E, member) MEMBER(name, #E, #E "." #member)
// T is a bare type name, not a quoted one: OPT(serial, SerialConfig) gives "serial: SerialConfig |
// null = null;". No object is created for the member until a caller supplies one, which is the
// difference from REC.
#define OPT(name, T) MEMBER(name, #T " | null", "null")

// Defines a list entry holding the name and the address of the renderer, then a constant whose
// initialiser pushes that entry. The comma operator drops the result of push and leaves true for
// the constant, and maybe_unused quiets the warning about a constant nobody reads. The entry must
// stand first, as objects in one file are initialised in order of definition, and it needs static
// lifetime because the registry is walked later through these entries. Nothing is rendered at this
// point. kind is only pasted, so the keywords class and enum can serve as suffixes.
#define REGISTER(Name, kind)                                                          \
  TypeDeclarationEntry Name##_entry{#Name, &render_##Name##_##kind};                  \
  [[maybe_unused]] const bool Name##_registered =                                     \
      (type_declaration_registry().push(&Name##_entry), true);

// Generates render_<Name>_class() and registers it under Name. The list is variadic because each
// member expands to a braced pair, and all of them land in one static array that the renderer
// views as a span. At least one member is needed, since standard C++ has no empty arrays. Types
// are named only as text, so order among declarations is free: ProtocolParam can refer to BaseInfo
// before BaseInfo is declared. The order of members, however, is the order of the rendered fields
// and constructor lines.
#define DECLARE_CLASS(Name, ...)                                                      \
  std::string render_##Name##_class() {                                               \
    static constexpr ClassMember members[] = {__VA_ARGS__};                           \
    return render_class_text(#Name, members);                                         \
  }                                                                                   \
  REGISTER(Name, class)

// Braces do not shield commas from the preprocessor, so {"Independent", 0} arrives as two macro
// arguments; __VA_ARGS__ puts the list together again with its commas. Members are rendered in the
// order listed, not by number: RtuAnalogChangeFlag keeps DeltaAlarm = 4 ahead of RangeAlarm = 3.
// Values may be written in hexadecimal but come out in decimal, so {"DevAddress", 0x10} becomes
// "DevAddress = 16,". Repeated numbers or names are not checked here.
#define DECLARE_ENUM(Name, ...)                                                       \
  std::string render_##Name##_enum() {                                                \
    static constexpr EnumMember members[] = {__VA_ARGS__};                            \
    return render_enum_text(#Name, members);                                          \
  }                                                                                   \
  REGISTER(Name, enum)

// An enum whose label table travels in the same text: each member's label and
// its number as the code, keyed by the member.
struct EnumLabel {
  // Must repeat the name of the enum member at the same index; it becomes the computed key of the
  // table row.
  std::string_view member;
  // Goes between double quotes without escaping, so it must hold no quote, backslash or line
  // break.
  std::string_view label;
};

// Pairs the two lists by index: the key and the label come from labels[i], the code from
// members[i]. Both must therefore have the same order, and members must be at least as long as
// labels. If Bluetooth stood first among the labels of DataSource, its row would carry code 0
// while the enum says 1. Nothing in this function compares the names.
std::string render_labelled_enum(std::string_view name, std::span<const EnumMember> members,
                                 std::span<const EnumLabel> labels) {
  std::string out = render_enum_text(name, members);
  // The table becomes part of the enum's own text after one blank line, so the registry holds a
  // single entry for both; DataSourceMeta has no entry of its own.
  out += "\n\nexport const " + std::string(name) + "Meta = {";
  // Bounded by the labels, while members is indexed without a check; the static_assert in
  // DECLARE_LABELLED_ENUM is what keeps the index in range.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // For LorawanRegion at index 10 the row reads [LorawanRegion.As923V1]: { label: "AS923-2",
    // code: 16 }, with the code being the member's value, not its index. Wrapping the first view
    // in std::string is required, since a literal and a string_view cannot be added here.
    out += "\n  [" + std::string(name) + "." + std::string(labels[i].member) + "]: { label: \"" +
           std::string(labels[i].label) + "\", code: " + std::to_string(members[i].value) + " },";
  }
  // With "as const" TypeScript keeps the rows read-only and gives labels and codes their literal
  // types instead of string and number.
  out += "\n} as const;";
  return out;
}

// Lets a whole brace list travel as one macro argument. The parentheses of this call protect the
// commas inside, which braces alone would not, so DECLARE_LABELLED_ENUM sees exactly three
// arguments. The call is expanded before it is placed in the macro body, and LABELLED({"Serial",
// 0}, {"Bluetooth", 1}) arrives there as {{"Serial", 0}, {"Bluetooth", 1}}, ready to initialise an
// array.
#define LABELLED(...) {__VA_ARGS__}

// Both lists must be wrapped in LABELLED. The static_assert stops the build when a member is added
// without its label or the other way round, but it compares lengths only; keeping the same order
// in both lists is left to the editor. The trailing underscores matter: parameters named members
// and labels would also replace the names of the local arrays. The function takes the plain _enum
// suffix, so REGISTER treats it like any other enum.
#define DECLARE_LABELLED_ENUM(Name, members_, labels_)                                \
  std::string render_##Name##_enum() {                                                \
    static constexpr EnumMember members[] = members_;                                 \
    static constexpr EnumLabel labels[] = labels_;                                    \
    static_assert(std::size(members) == std::size(labels));                           \
    return render_labelled_enum(#Name, members, labels);                              \
  }                                                                                   \
  REGISTER(Name, enum)

// Each pair is a quoted name and a quoted type, copied as they stand: {"source_index",
// "RtuEventSourceIndex"} renders as "source_index: RtuEventSourceIndex;". An interface has neither
// defaults nor a constructor, so a class may hold one through ARR or OPT but not through REC,
// whose default would need "new".
#define DECLARE_INTERFACE(Name, ...)                                                  \
  std::string render_##Name##_interface() {                                           \
    static constexpr InterfaceMember members[] = {__VA_ARGS__};                       \
    return render_interface_text(#Name, members);                                     \
  }                                                                                   \
  REGISTER(Name, interface)

// ---- root and device identity ----

DECLARE_CLASS(ProtocolParam, REC(info, BaseInfo), REC(lorawan, Lorawan), REC(uart, UartConfig), ARR(script, Script),
              ARR(script_events, ScriptEventTrigger), REC(dtu_round, DtuRoundConfig),
              REC(dtu_round_capabilities, DtuRoundCapabilities), REC(dtu_round_status, DtuRoundStatus),
              REC(dtu_round_result, DtuRoundResult), REC(sensor, Sensor), REC(bluetooth, Bluetooth),
              REC(dtu_heartbeat, DtuHeartbeat), REC(timeout, TimeoutConfig), REC(device_config, DeviceConfig),
              REC(extend, Extend), REC(event, EventConfig), ARR(relays, RtuRelayConfig), ARR(analogs, RtuAnalogConfig),
              ARR(inputs, RtuInputConfig), NUM(heartbeat_interval), REC(link_test, LinkTest), ARR(any_buffer, number))
DECLARE_CLASS(BaseInfo, NUM(dev_type), NUM(region), NUM(battery_level), REC(debug, DebugParam), REC(version, Version))
DECLARE_CLASS(Version, STR(software), STR(lorawan), STR(hardware), STR(protocol))
DECLARE_CLASS(DebugParam, BOOL(state0), BOOL(state1))

// ---- LoRaWAN ----

DECLARE_CLASS(Lorawan, STR(dev_addr), STR(dev_eui), STR(app_eui), STR(app_key), STR(app_s_key), STR(nw_s_key),
              REC(channel, Channel), NUM(tx_power), NUM(join_number), NUM(nb_trials), NUM(bw), NUM(sf), BOOL(activate),
              NUM(class_mode), BOOL(ack), BOOL(adr), BOOL(freq_mode), REC(rx2, Rx2), REC(window, Window),
              REC(multicast, Multiast))
DECLARE_CLASS(Channel, NUM(start), NUM(end))
DECLARE_CLASS(Rx2, NUM(channel), NUM(sf))
DECLARE_CLASS(Window, NUM(rx1_delay), NUM(rx1_wait), NUM(rx2_delay), NUM(rx2_wait))
DECLARE_CLASS(Multiast, BOOL(enable), NUM(id), STR(addr), STR(appskey), STR(nwskey), NUM(channel), NUM(sf),
              REC(tx_schedule, MulticastTxSchedule))
DECLARE_CLASS(MulticastTxSchedule, NUM(delay_ms))

// ---- serial, script, sensor, Bluetooth, extension, timing, event, slots, link tests ----

DECLARE_CLASS(UartConfig, BOOLV(transparent_enable, true), NUM(wait_delay), NUM(power_wait_time), ARR(cfg, UartCfg))
DECLARE_CLASS(UartCfg, NUM(baud), NUM(data), NUM(stop), NUM(parity))
DECLARE_CLASS(Script, STR(script), BOOL(is_open), STR(hex), NUM(period), NUM(port))
DECLARE_CLASS(SensorData, NUM(up), NUM(down), NUM(vtp), NUM(k), NUM(b), NUM(value))
DECLARE_CLASS(Sensor, NUM(send_period), NUM(collect_period), ARR(data, SensorData))
DECLARE_CLASS(Bluetooth, STR(name), NUM(broadcast_cycle), NUM(power))
DECLARE_CLASS(DtuHeartbeat, NUM(period), NUM(temperature), NUM(battery_mv), NUM(script_switch), NUM(script_exec_state))
DECLARE_CLASS(Extend, BOOL(sleep), BOOL(fast), BOOL(hot_load), BOOL(simple_fcnt), BOOL(rx_continuous),
              BOOL(channel_activity), BOOL(fcntup_hold), NUM(freq_group), ARR(extend_freq, number))
DECLARE_CLASS(TimeoutConfig, NUM(activate_backoff_min), NUM(activate_backoff_max), NUM(ref_2), ARR(ref_3, number))
DECLARE_CLASS(EventConfig, NUM(mode), NUM(pkg_period), NUM(cycle_period), NUM(sostimeout))
DECLARE_CLASS(DeviceConfig, NUM(slot_mask), ARR(slots, number))
DECLARE_CLASS(LinkTest, REC(lorawan, LorawanLinkTest), REC(script, ScriptLinkTest))
DECLARE_CLASS(LorawanLinkTest, STR(status), NUM(rssi), NUM(snr), NUM(sf), NUM(updated_at))
DECLARE_CLASS(ScriptLinkTest, STR(status), ARR(items, ScriptLinkTestItem), NUM(updated_at))
DECLARE_CLASS(ScriptLinkTestItem, STR(recv), STR(send), NUM(port), STR(status), BOOL(visible), NUM(updated_at))

// The port enum carries its label table in the same text.
std::string render_ScriptPort_enum() {
  // One list feeds both the enum and its table, because here the label is the member's name
  // itself. A new port therefore needs a single new pair, with no second list to keep in step.
  static constexpr EnumMember members[] = {{"RS485", 0}, {"RS232", 1}, {"LORA", 2}};
  std::string out = render_enum_text("ScriptPort", members);
  out += "\n\nexport const ScriptPortMeta = {";
  // Walking the same array again keeps the rows in the enum's order; LORA yields
  // [ScriptPort.LORA]: { label: "LORA", code: 2 }.
  for (const auto& m : members) {
    out += "\n  [ScriptPort." + std::string(m.name) + "]: { label: \"" + std::string(m.name) +
           "\", code: " + std::to_string(m.value) + " },";
  }
  out += "\n} as const;";
  return out;
}
// A hand-written renderer has to be registered by hand. The suffix enum must match the function's
// name, render_ScriptPort_enum, and the function must be declared above this line. Without the
// line the text would be absent from the registry, and so from the JSON that the build compares.
REGISTER(ScriptPort, enum)

// ---- DTU round ----

DECLARE_CLASS(DtuRoundConfig, NUM(mode), NUMV(period_s, 60), NUM(revision), ARR(tasks, DtuRoundTask),
              ARR(fields, DtuRoundField))
DECLARE_CLASS(DtuRoundTask, NUM(id), NUM(port), NUMV(slave, 1), NUMV(function, 3), NUM(retries), NUM(start),
              NUMV(count, 1), NUMV(timeout_ms, 1000))
DECLARE_CLASS(DtuRoundField, NUM(task_id), NUM(packet_id), NUM(offset), NUMV(count, 1))
DECLARE_CLASS(DtuRoundCapabilities, NUM(version), NUM(max_tasks), NUM(max_fields), NUM(max_packets),
              NUM(max_registers), NUM(port_mask), NUM(header_len), NUM(flags), NUM(max_output_bytes),
              NUM(min_timeout_ms), NUM(max_timeout_ms), NUM(max_retries))
DECLARE_CLASS(DtuRoundStatus, NUM(version), NUM(phase), BOOL(test), NUMV(task_index, 255), NUM(session), NUM(round),
              NUM(valid_fields), NUM(elapsed_ms), NUM(completed_tasks), NUM(failed_tasks), NUM(last_error),
              NUM(last_exception))
DECLARE_CLASS(DtuRoundResult, NUM(failed_tasks), NUM(revision), NUM(session), NUM(round), NUM(valid_fields),
              ARR(data, number))
DECLARE_ENUM(DtuCollectionMode, {"Independent", 0}, {"Combined", 1})

// ---- RTU intermediate representation ----

DECLARE_ENUM(RtuIrTriggerKind, {"timer", 1}, {"analog", 2}, {"state", 3}, {"key", 4}, {"uart_rx", 5},
             {"lorawan_rx", 6})
DECLARE_CLASS(RtuIrChain, NUM(id), BOOL(enabled), NUM(max_runs), REC(trigger, RtuIrTrigger), ARR(ops, RtuIrOp))
DECLARE_CLASS(RtuIrProgram, NUM(version), ARR(vars, RtuIrVarDef), ARR(blobs, RtuIrBlob), ARR(chains, RtuIrChain))
DECLARE_ENUM(RtuIrTriggerSourceKind, {"ai", 1}, {"av", 2}, {"di", 3}, {"relay_state", 4})
DECLARE_ENUM(RtuIrKeyKind, {"short", 1}, {"long", 2})
DECLARE_ENUM(RtuIrValueType, {"number", 1}, {"boolean", 2}, {"text", 3})
DECLARE_ENUM(RtuIrDelayMode, {"sleep", 1}, {"sleep_until", 2})
DECLARE_ENUM(RtuIrOpKind, {"if_condition", 1}, {"relay_ctrl", 2}, {"uart_tx", 3}, {"lorawan_tx", 4},
             {"script_collect", 5}, {"delay", 6}, {"log", 7}, {"set_var", 8})
DECLARE_ENUM(RtuIrSetVarOp, {"set", 1}, {"add", 2}, {"sub", 3})
DECLARE_ENUM(RtuIrLogLevel, {"info", 1}, {"warn", 2}, {"error", 3})
DECLARE_CLASS(RtuIrBlob, NUM(id), ENUMV(data_format, RtuIrDataFormat, ascii), STR(data))
DECLARE_CLASS(RtuIrVarDef, NUM(id), STR(name), ENUMV(value_type, RtuIrValueType, number))
DECLARE_CLASS(RtuIrValueRef, ENUMV(kind, RtuIrValueRefKind, trigger_value), ENUMV(value_type, RtuIrValueType, number),
              NUM(number_value), BOOL(bool_value), NUM(blob_id), NUM(var_id))
DECLARE_CLASS(RtuIrTrigger, ENUMV(kind, RtuIrTriggerKind, timer), NUM(source_kind), NUM(source_index), NUM(key_kind),
              NUM(compare), NUM(edge), NUM(threshold1), NUM(threshold2), NUM(hysteresis), NUM(debounce_ms),
              NUM(hold_ms), NUM(period_ms), NUM(start_delay_ms), BOOL(run_on_boot), NUM(jitter_ms), NUM(match_mode),
              NUM(data_format), NUM(pattern_blob_id), NUM(frame_gap_ms), NUM(min_bytes),
              BOOL(clear_buffer_after_match), NUM(fport_filter))
DECLARE_CLASS(RtuIrOp, ENUMV(kind, RtuIrOpKind, if_condition), NUM(compare), REC(left, RtuIrValueRef),
              REC(right, RtuIrValueRef), REC(right2, RtuIrValueRef), NUM(relay_index), NUM(relay_action),
              NUM(pulse_ms), NUM(exec_mode), NUM(payload_mode), NUM(port), NUM(data_format), NUM(payload_blob_id),
              NUM(template_blob_id), NUM(fport), BOOL(confirmed), NUM(script_slot), NUM(script_result_slot),
              NUM(script_result_mode), NUM(script_extract_blob_id), NUM(script_failure_blob_id),
              NUM(script_max_recv_bytes), NUM(timeout_ms), NUM(delay_ms), NUM(delay_mode), NUM(log_level),
              NUM(message_blob_id), BOOL(newline), NUM(var_id), NUM(set_var_op), REC(source, RtuIrValueRef))
DECLARE_ENUM(RtuIrValueRefKind, {"trigger_value", 1}, {"variable", 2}, {"const_number", 3}, {"const_boolean", 4},
             {"const_text", 5})
DECLARE_ENUM(RtuIrCompareOp, {"gt", 1}, {"ge", 2}, {"lt", 3}, {"le", 4}, {"eq", 5}, {"ne", 6}, {"between", 7},
             {"outside", 8}, {"delta", 9}, {"contains", 10}, {"prefix", 11}, {"suffix", 12})
DECLARE_ENUM(RtuIrTriggerEdge, {"rising", 1}, {"falling", 2}, {"change", 3}, {"high", 4}, {"low", 5})
DECLARE_ENUM(RtuIrDataFormat, {"ascii", 1}, {"hex", 2})
DECLARE_ENUM(RtuIrMatchMode, {"any", 1}, {"exact", 2}, {"contains", 3}, {"prefix", 4}, {"suffix", 5})
DECLARE_ENUM(RtuIrRelayAction, {"on", 1}, {"off", 2}, {"toggle", 3}, {"pulse", 4})
DECLARE_ENUM(RtuIrExecMode, {"Sync", 1}, {"Async", 2})
DECLARE_ENUM(RtuIrPayloadMode, {"fixed", 1}, {"template", 2})
DECLARE_ENUM(RtuIrScriptResultMode, {"raw", 1}, {"segments", 2})

// ---- RTU event configuration ----

DECLARE_ENUM(RtuNodeType, {"src_timer", 0}, {"src_ai1", 1}, {"src_ai2", 2}, {"src_ai3", 3}, {"src_ai4", 4},
             {"src_av1", 5}, {"src_av2", 6}, {"src_av3", 7}, {"src_av4", 8}, {"src_di1", 9}, {"src_di2", 10},
             {"src_di3", 11}, {"src_di4", 12}, {"src_uart1_rx", 13}, {"src_uart2_rx", 14}, {"src_uart3_rx", 15},
             {"src_uart4_rx", 16}, {"src_lorawan_rx", 17}, {"src_relay1_state", 18}, {"src_relay2_state", 19},
             {"src_relay3_state", 20}, {"src_relay4_state", 21}, {"src_key_short", 22}, {"src_key_long", 23},
             {"act_relay1_ctrl", 24}, {"act_relay2_ctrl", 25}, {"act_relay3_ctrl", 26}, {"act_relay4_ctrl", 27},
             {"act_uart1_tx", 28}, {"act_uart2_tx", 29}, {"act_uart3_tx", 30}, {"act_uart4_tx", 31},
             {"act_lorawan_tx", 32}, {"act_script_collect", 33}, {"delay", 34}, {"printf", 35},
             {"act_set_var", 36}, {"if_condition", 37})
DECLARE_ENUM(RtuRelayRestoreMode, {"Off", 0}, {"On", 1}, {"LastState", 2})
DECLARE_ENUM(RtuRelayAction, {"Off", 0}, {"On", 1}, {"Toggle", 2}, {"PulseOn", 3}, {"PulseOff", 4},
             {"PulseToggle", 5})
DECLARE_ENUM(RtuEventSourceIndex, {"Ai1", 0}, {"Ai2", 1}, {"Av1", 2}, {"Av2", 3}, {"Di1", 4}, {"Di2", 5}, {"Di3", 6},
             {"Di4", 7}, {"Relay1", 8}, {"Relay2", 9}, {"Relay3", 10}, {"Relay4", 11})
DECLARE_INTERFACE(RtuAnalogConfig, {"enabled", "boolean"}, {"upper_limit", "number"}, {"lower_limit", "number"},
                  {"delta_threshold", "number"}, {"hysteresis", "number"}, {"monitor_mode", "RtuAnalogMonitorMode"})
DECLARE_INTERFACE(RtuInputConfig, {"enabled", "boolean"}, {"monitor_mode", "RtuDiscreteMonitorMode"},
                  {"change_flags", "number"})
DECLARE_INTERFACE(RtuEventConfig, {"relays", "Array<RtuRelayConfig>"}, {"analogs", "Array<RtuAnalogConfig>"},
                  {"inputs", "Array<RtuInputConfig>"}, {"heartbeat_interval", "number"})
DECLARE_INTERFACE(ScriptEventTrigger, {"enable", "boolean"}, {"source_index", "RtuEventSourceIndex"},
                  {"change_flags", "number"})
DECLARE_ENUM(RtuAnalogMonitorMode, {"Off", 0}, {"High", 1}, {"Low", 2}, {"Range", 3}, {"Delta", 4}, {"All", 7})
DECLARE_ENUM(RtuDiscreteMonitorMode, {"Off", 0}, {"Change", 1})
DECLARE_ENUM(RtuDiscreteChangeFlag, {"None", 0}, {"LowToHigh", 1}, {"HighToLow", 2}, {"Both", 3})
DECLARE_ENUM(RtuAnalogChangeFlag, {"None", 0}, {"HighAlarm", 1}, {"LowAlarm", 2}, {"DeltaAlarm", 4}, {"RangeAlarm", 3},
             {"All", 7})
DECLARE_ENUM(RtuAnalogEvent, {"None", 0}, {"HighAlarm", 1}, {"LowAlarm", 2}, {"DeltaAlarm", 4}, {"Recover", 8})
DECLARE_ENUM(RtuInputEvent, {"None", 0}, {"LowToHigh", 1}, {"HighToLow", 2})
DECLARE_ENUM(RtuOutputEvent, {"None", 0}, {"OffToOn", 1}, {"OnToOff", 2})
DECLARE_INTERFACE(RtuLinkageRule, {"enable", "boolean"}, {"source_index", "RtuEventSourceIndex"},
                  {"action", "RtuRelayAction"}, {"change_flags", "number"})
DECLARE_INTERFACE(RtuRelayConfig, {"enabled", "boolean"}, {"default_mode", "RtuRelayRestoreMode"},
                  {"allow_remote_ctrl", "boolean"}, {"timer_enabled", "boolean"}, {"timer_action", "RtuRelayAction"},
                  {"timer_period_ms", "number"}, {"pulse_ms", "number"},
                  {"monitor_mode", "RtuDiscreteMonitorMode"}, {"change_flags", "number"},
                  {"rules", "Array<RtuLinkageRule>"})

// ---- serial transport: the records the native side and the serial assistant share ----

DECLARE_CLASS(SerialPortState, STR(port), NUM(baud), NUM(data_bits), NUM(stop_bits), NUM(parity_bits), BOOL(open))
DECLARE_CLASS(SerialSend, STR(label), BOOL(send_hex), BOOL(add_crlf), STR(name))
DECLARE_CLASS(SerialCfg, BOOL(show_datatime), BOOL(show_hex), BOOL(send_hex), BOOL(add_crlf), ARR(data_list, SerialSend))

// The action enum carries its label table in the same text, like the script port's.
std::string render_SerialAction_enum() {
  // The values are the codes in the table as well, while the labels are kept apart below because
  // they differ from the names, as "open_fail" does from OpenFail.
  static constexpr EnumMember members[] = {{"None", 0}, {"Opened", 1}, {"Closed", 2}, {"OpenFail", 3}};
  // Parallel to members, entry by entry, with a fixed size of 4. A new action needs its pair
  // above, its label at the same position and a larger size. If only the size grew, the last
  // element would be a null pointer, which must not be appended to a string; if only members grew,
  // the new action would get no row in the table.
  static constexpr std::array<const char*, 4> labels = {"none", "opened", "closed", "open_fail"};
  std::string out = render_enum_text("SerialAction", members);
  out += "\n\nexport const SerialActionMeta = {";
  // Runs to the size of labels and uses the same index for members, so members may not be the
  // shorter of the two.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // At index 3 this appends [SerialAction.OpenFail]: { label: "open_fail", code: 3 } and a
    // comma. The sum has to start with a std::string operand, as two character pointers cannot be
    // added.
    out += "\n  [SerialAction." + std::string(members[i].name) + "]: { label: \"" + labels[i] +
           "\", code: " + std::to_string(members[i].value) + " },";
  }
  out += "\n} as const;";
  return out;
}
// Needed for the same reason as the line for ScriptPort: only the DECLARE macros register by
// themselves.
REGISTER(SerialAction, enum)

// ---- firmware upgrade: the transfer's declared records and the image inspection record ----

DECLARE_CLASS(OtaParam, NUM(len), NUM(crc), NUM(key), BOOL(clear))
DECLARE_ENUM(OtaStatus, {"Idle", 0}, {"Preparing", 1}, {"Sending", 2}, {"WaitingFlash", 3}, {"Success", 4},
             {"LatestVersion", 5}, {"Failed", 6})
DECLARE_CLASS(OtaState, BOOL(isbusy), BOOL(isrun), NUM(device), REC(param, OtaParam), ARR(data, number),
              ARR(cache, number), NUM(sector_index), NUM(pkg_index), STR(path), NUM(status), NUM(progress),
              NUM(total_blocks), STR(error_message))
DECLARE_CLASS(OtaProgress, NUM(status), NUM(progress), NUM(current_block), NUM(total_blocks), STR(error_message))
// The three sizes an invalid image may lack are "number | null", starting at null.
DECLARE_CLASS(OtaV1PackageParseResult, STR(input_kind), NUM(raw_file_size), NUM(decoded_file_size), NUM(max_file_size),
              MEMBER(image_size, "number | null", "null"), MEMBER(transfer_size, "number | null", "null"),
              MEMBER(image_crc, "number | null", "null"), NUM(size_field_offset), ARR(size_field_bytes, number),
              BOOL(valid), STR(error_message), ARR(decoded_bytes, number))

// ---- transport core: the link kinds, the connect configuration, the event payloads ----

DECLARE_LABELLED_ENUM(DataSource, LABELLED({"Serial", 0}, {"Bluetooth", 1}, {"WiFi", 2},
    {"Http", 3}), LABELLED({"Serial", "serial"}, {"Bluetooth", "bluetooth"}, {"WiFi", "wi_fi"}, {"Http", "http"}))
DECLARE_CLASS(SerialConfig, STR(port), NUM(baud), NUM(data_bits), NUM(stop_bits), NUM(parity_bits))
// The four texts a connect may leave out are "string | null", starting at null.
DECLARE_CLASS(BluetoothConnectConfig, STR(device_id), OPT(device_name, string), OPT(service_uuid, string),
              OPT(rx_characteristic_uuid, string), OPT(tx_characteristic_uuid, string))
DECLARE_CLASS(TransportConfig, ENUMV(source, DataSource, Serial), OPT(serial, SerialConfig),
              OPT(bluetooth, BluetoothConnectConfig))
DECLARE_CLASS(ConnectionStatus, BOOL(connected), ENUMV(source, DataSource, Serial))
DECLARE_CLASS(TextSegment, STR(text), NUM(start), NUM(end), NUM(fg), NUM(bg), BOOL(bold), BOOL(dim), BOOL(underline))
DECLARE_CLASS(TransportData, ENUMV(source, DataSource, Serial), NUM(time_ms), ARR(segments, TextSegment), STR(hex),
              NUM(id), MEMBER(time_diff_ms, "number | null", "null"), STR(direction))

// ---- ANSI colour rendering: the style in force and the SGR numbers ----

DECLARE_CLASS(AnsiState, NUM(fg), NUM(bg), BOOL(bold), BOOL(dim), BOOL(underline))
DECLARE_LABELLED_ENUM(AnsiColor, LABELLED({"Reset", 0}, {"Black", 30}, {"Red", 31}, {"Green", 32}, {"Yellow", 33},
    {"Blue", 34}, {"Magenta", 35}, {"Cyan", 36}, {"White", 37}, {"BrightBlack", 90}, {"BrightRed", 91},
    {"BrightGreen", 92}, {"BrightYellow", 93}, {"BrightBlue", 94}, {"BrightMagenta", 95}, {"BrightCyan", 96},
    {"BrightWhite", 97}, {"BgBlack", 40}, {"BgRed", 41}, {"BgGreen", 42}, {"BgYellow", 43}, {"BgBlue", 44},
    {"BgMagenta", 45}, {"BgCyan", 46}, {"BgWhite", 47}, {"BgBrightBlack", 100}, {"BgBrightRed", 101},
    {"BgBrightGreen", 102}, {"BgBrightYellow", 103}, {"BgBrightBlue", 104}, {"BgBrightMagenta", 105},
    {"BgBrightCyan", 106}, {"BgBrightWhite", 107}, {"Bold", 1}, {"Dim", 2}, {"Underline", 4}, {"Blink", 5},
    {"Reverse", 7}), LABELLED({"Reset", "reset"}, {"Black", "black"}, {"Red", "red"}, {"Green", "green"},
    {"Yellow", "yellow"}, {"Blue", "blue"}, {"Magenta", "magenta"}, {"Cyan", "cyan"}, {"White", "white"},
    {"BrightBlack", "bright_black"}, {"BrightRed", "bright_red"}, {"BrightGreen", "bright_green"},
    {"BrightYellow", "bright_yellow"}, {"BrightBlue", "bright_blue"}, {"BrightMagenta", "bright_magenta"},
    {"BrightCyan", "bright_cyan"}, {"BrightWhite", "bright_white"}, {"BgBlack", "bg_black"}, {"BgRed", "bg_red"},
    {"BgGreen", "bg_green"}, {"BgYellow", "bg_yellow"}, {"BgBlue", "bg_blue"}, {"BgMagenta", "bg_magenta"},
    {"BgCyan", "bg_cyan"}, {"BgWhite", "bg_white"}, {"BgBrightBlack", "bg_bright_black"},
    {"BgBrightRed", "bg_bright_red"}, {"BgBrightGreen", "bg_bright_green"}, {"BgBrightYellow", "bg_bright_yellow"},
    {"BgBrightBlue", "bg_bright_blue"}, {"BgBrightMagenta", "bg_bright_magenta"}, {"BgBrightCyan", "bg_bright_cyan"},
    {"BgBrightWhite", "bg_bright_white"}, {"Bold", "bold"}, {"Dim", "dim"}, {"Underline", "underline"},
    {"Blink", "blink"}, {"Reverse", "reverse"}))

// ---- serial device probe: what a reply told and the device found ----

DECLARE_CLASS(ProbeReply, OPT(dev_eui, string), OPT(device_model, string), OPT(device_type, number))
DECLARE_CLASS(SerialAutoDetectCandidate, STR(port), NUM(baud), NUM(data_bits), NUM(stop_bits), NUM(parity_bits),
              STR(dev_eui), OPT(device_type, number), OPT(device_model, string))

// ---- protocol engine: the instruction codes, the device types and the records it passes around ----

DECLARE_ENUM(Command, {"AnyOrder", 0x00}, {"Reply", 0x01}, {"WakeOrGetConfig", 0x02}, {"DevType", 0x03}, {"Reset", 0x04},
             {"Debug", 0x05}, {"Test", 0x06}, {"BaseInfo", 0x07}, {"FirstPkg", 0x08}, {"DevAddress", 0x10},
             {"DevEui", 0x11}, {"AppEui", 0x12}, {"AppKey", 0x13}, {"AppsKey", 0x14}, {"NwsKey", 0x15},
             {"JoinNet", 0x16}, {"Class", 0x17}, {"Ack", 0x18}, {"Adr", 0x19}, {"Placeholder", 0x1a},
             {"Channel", 0x1b}, {"Sf", 0x1c}, {"SendPower", 0x1d}, {"JoinAgainCount", 0x1e}, {"NbTrials", 0x1f},
             {"Rx2FrequencySf", 0x21}, {"ItermScript", 0x30}, {"ItermSwitch", 0x31}, {"ItermPeriod", 0x32},
             {"ItermPort", 0x33}, {"ItermHeart", 0x34}, {"ItermRemoteInoutput", 0x35}, {"ItermRemoteTask", 0x36},
             {"ItermRemoteCode", 0x37}, {"Baud", 0x40}, {"DataBit", 0x41}, {"StopBit", 0x42}, {"ParityBit", 0x43},
             {"CollectionLatency", 0x44}, {"PowerWaitTime", 0x45}, {"TransparentEnable", 0x46}, {"Bluetooth", 0x4a},
             {"Period", 0x50}, {"UpDown", 0x51}, {"Liner", 0x52}, {"Bias", 0x53}, {"SensorData", 0x54},
             {"SensorCalibration", 0x55}, {"DataPush", 0x56}, {"MulticastEnable", 0x60}, {"MulticastCfg", 0x61},
             {"MulticastTxSchedule", 0x62}, {"SleepEnable", 0x71}, {"Fast", 0x75}, {"HotLoad", 0x76},
             {"SimpleFcnt", 0x77}, {"Window", 0x78}, {"RxContiunous", 0x79}, {"Region", 0x80},
             {"ChannelActivity", 0x81}, {"FcntUpHold", 0x82}, {"ExtendFreq", 0x83}, {"TimeoutOrder", 0x84},
             {"DtuRoundCapabilities", 0x38}, {"DtuRoundControl", 0x39}, {"DtuRoundTask", 0x3a},
             {"DtuRoundField", 0x3b}, {"DtuRoundStatus", 0x3c}, {"DtuRoundResult", 0x3d}, {"Ota", 0x90},
             {"OtaState", 0x91}, {"EventOrder", 0xa0}, {"RtuBase", 0xb0}, {"RtuRelayGeneral", 0xb1},
             {"RtuRelayLinkage", 0xb2}, {"RtuAnalog", 0xb3}, {"RtuInput", 0xb4}, {"RtuRelayCtrl", 0xb5},
             {"Batch", 0xff})
DECLARE_ENUM(DeviceType, {"Idle", 0}, {"Sht3x", 1}, {"Soil", 2}, {"Pm2510", 3}, {"Ds18b20", 4}, {"Bh1750", 5}, {"Kyi2c", 6},
             {"InfraredRect", 7}, {"InfraredCircle", 8}, {"DoorMagnet", 9}, {"Smoke", 10}, {"SwitchPanel", 11},
             {"WaterLeak", 12}, {"Ch2o", 13}, {"Distance", 14}, {"AirIntegrated", 53}, {"SoundLightAlarm", 54},
             {"VYT", 55}, {"Dtu", 16}, {"DtuPa", 17}, {"DtuLow", 18}, {"RtuHaq", 19}, {"RtuHek", 20}, {"RtuHij", 21},
             {"RtuHuz", 22}, {"DtuNoj", 23}, {"DtuNud", 24}, {"RtuHaqPa", 25}, {"RtuHuzPa", 26}, {"Pt100", 48},
             {"ResidualChlorine", 49}, {"At", 50}, {"Fan", 51}, {"Sos", 52})
DECLARE_CLASS(CommandData, ENUMV(instr, Command, AnyOrder), BOOL(is_set), ARR(data, number), OPT(description, string))
DECLARE_CLASS(PendingCommand, ARR(buff, number), ARR(sent_command, Command), ARR(description, string),
              NUMV(timeout_ms, 300), NUMV(max_retries, 5), NUM(current_retry))
DECLARE_CLASS(DeviceState, BOOL(is_run), BOOL(is_busy), NUM(progress), ARR(error, ErrorInfo))
DECLARE_CLASS(ErrorInfo, NUM(command), NUM(error_code))
DECLARE_LABELLED_ENUM(LorawanRegion, LABELLED({"As923", 0}, {"Au915", 1}, {"Cn470", 2}, {"Cn779", 3}, {"Eu433", 4},
    {"Eu868", 5}, {"Kr920", 6}, {"In865", 7}, {"Us915", 8}, {"Ru864", 9}, {"As923V1", 16}, {"Cn470A", 18},
    {"As923V2", 32}, {"Cn470B", 34}, {"As923V3", 48}), LABELLED({"As923", "AS923-1"}, {"Au915", "AU915"},
    {"Cn470", "CN470"}, {"Cn779", "CN779"}, {"Eu433", "EU433"}, {"Eu868", "EU868"}, {"Kr920", "KR920"},
    {"In865", "IN865"}, {"Us915", "US915"}, {"Ru864", "RU864"}, {"As923V1", "AS923-2"}, {"Cn470A", "CN470A"},
    {"As923V2", "AS923-3"}, {"Cn470B", "CN470B"}, {"As923V3", "AS923-4"}))

// ---- gateway tools: the console login and the system report ----

DECLARE_CLASS(GatewayConsoleCredentials, STR(port), STR(username), STR(password))
// The memory and uptime figures a gateway may not report are "number | null", starting at null.
DECLARE_CLASS(GatewaySystemReport, ARR(interfaces, GatewayNetworkInterface), OPT(memory_total_kib, number),
              OPT(memory_used_kib, number), OPT(uptime_seconds, number), ARR(load_average, number),
              ARR(storage, GatewayStorageUsage), OPT(hostname, string), BOOL(credentials_verified))
DECLARE_CLASS(GatewayNetworkInterface, STR(name), STR(kind), STR(status), ARR(addresses, string))
DECLARE_CLASS(GatewayStorageUsage, STR(mount), NUM(total_kib), NUM(used_kib), OPT(available_kib, number),
              OPT(used_percent, number))

}  // namespace
}  // namespace belvarin::types

namespace belvarin::types {

// Counts the entries of the whole process-wide registry, not just those pushed in this file. The
// count is complete only once static initialisation has finished; a call from another file's
// static initialiser may see fewer, as the order between files is not fixed. The function lies
// outside the unnamed namespace and so can be called from other files. If this file is linked from
// a static library, such a call also makes the linker take in its object file, and with it the
// registering constants above.
std::size_t registered_type_declarations() noexcept { return type_declaration_registry().size(); }

}  // namespace belvarin::types
