// Sizing of a tree's arrays by device type, applied whenever the device type is
// set from a reply. Arrays only ever grow, so nothing the device reported or the
// user edited is dropped when the type becomes known.
import { is_dtu_type, is_rtu_type, normalizeScriptPort, script_count_for_type } from '../capabilities';
import { defaultScriptEvent } from './rtuConfig';
import { defaultScriptSlot, defaultUartCfg, type ProtocolParam } from './protocolParam';

const RTU_SCRIPT_SLOTS = 5;
const RTU_SCRIPT_EVENTS = 5;
const UART_PORTS = 2;

type Tree = Pick<ProtocolParam, 'info' | 'uart' | 'script' | 'script_events'> | Record<string, unknown>;

export function ensure_param_arrays(tree: Tree | null | undefined): void {
  const p = tree as Partial<ProtocolParam> | null | undefined;
  if (!p || !p.uart) return;
  if (!Array.isArray(p.uart.cfg)) p.uart.cfg = [];
  while (p.uart.cfg.length < UART_PORTS) p.uart.cfg.push(defaultUartCfg());
  const type = p.info?.dev_type;
  const dtu = is_dtu_type(type);
  const rtu = is_rtu_type(type);
  if (!dtu && !rtu) return;
  if (!Array.isArray(p.script)) p.script = [];
  const slots = rtu ? RTU_SCRIPT_SLOTS : script_count_for_type(type);
  for (let i = p.script.length; i < slots; i += 1) p.script.push(defaultScriptSlot(i));
  if (dtu) {
    for (let i = 0; i < slots; i += 1) {
      if (p.script[i] && typeof p.script[i] === 'object') p.script[i].port = normalizeScriptPort(type, p.script[i].port, i);
    }
  }
  if (rtu) {
    if (!Array.isArray(p.script_events)) p.script_events = [];
    while (p.script_events.length < RTU_SCRIPT_EVENTS) p.script_events.push(defaultScriptEvent());
  }
}

