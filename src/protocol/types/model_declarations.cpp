// Declarations of the model types: the device configuration model's parameter
// records, the DTU round records, the RTU intermediate representation and the
// RTU event configuration, and the records the serial transport and the firmware
// upgrade share with the front-end. Each registers its generator with the
// process-wide registry before main() begins.
//
// Member order and defaults here are the catalogue the front-end classes must
// follow; the build renders these and compares them with web/src/devices/model.
#include <array>

#include "protocol/types/declaration_text.h"
#include "protocol/types/type_declaration_registry.h"

namespace belvarin::types {
namespace {

#define MEMBER(name, type, def) ClassMember{#name ": " type ";", #name ": " def}
#define NUM(name) MEMBER(name, "number", "0")
#define NUMV(name, value) MEMBER(name, "number", #value)
#define BOOL(name) MEMBER(name, "boolean", "false")
#define BOOLV(name, value) MEMBER(name, "boolean", #value)
#define STR(name) MEMBER(name, "string", "\"\"")
#define REC(name, T) MEMBER(name, #T, "new " #T "()")
#define ARR(name, T) MEMBER(name, "Array<" #T ">", "[]")
#define ENUMV(name, E, member) MEMBER(name, #E, #E "." #member)

#define REGISTER(Name, kind)                                                          \
  TypeDeclarationEntry Name##_entry{#Name, &render_##Name##_##kind};                  \
  [[maybe_unused]] const bool Name##_registered =                                     \
      (type_declaration_registry().push(&Name##_entry), true);

#define DECLARE_CLASS(Name, ...)                                                      \
  std::string render_##Name##_class() {                                               \
    static constexpr ClassMember members[] = {__VA_ARGS__};                           \
    return render_class_text(#Name, members);                                         \
  }                                                                                   \
  REGISTER(Name, class)

#define DECLARE_ENUM(Name, ...)                                                       \
  std::string render_##Name##_enum() {                                                \
    static constexpr EnumMember members[] = {__VA_ARGS__};                            \
    return render_enum_text(#Name, members);                                          \
  }                                                                                   \
  REGISTER(Name, enum)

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
  static constexpr EnumMember members[] = {{"RS485", 0}, {"RS232", 1}, {"LORA", 2}};
  std::string out = render_enum_text("ScriptPort", members);
  out += "\n\nexport const ScriptPortMeta = {";
  for (const auto& m : members) {
    out += "\n  [ScriptPort." + std::string(m.name) + "]: { label: \"" + std::string(m.name) +
           "\", code: " + std::to_string(m.value) + " },";
  }
  out += "\n} as const;";
  return out;
}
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
  static constexpr EnumMember members[] = {{"None", 0}, {"Opened", 1}, {"Closed", 2}, {"OpenFail", 3}};
  static constexpr std::array<const char*, 4> labels = {"none", "opened", "closed", "open_fail"};
  std::string out = render_enum_text("SerialAction", members);
  out += "\n\nexport const SerialActionMeta = {";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    out += "\n  [SerialAction." + std::string(members[i].name) + "]: { label: \"" + labels[i] +
           "\", code: " + std::to_string(members[i].value) + " },";
  }
  out += "\n} as const;";
  return out;
}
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

}  // namespace
}  // namespace belvarin::types

namespace belvarin::types {

std::size_t registered_type_declarations() noexcept { return type_declaration_registry().size(); }

}  // namespace belvarin::types
