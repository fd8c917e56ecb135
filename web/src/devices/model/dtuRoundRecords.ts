// The DTU collection-round records of the parameter model: the plan, what the
// device can do, its executor's state and the data of the last round test.
// Plain data; the wire codecs and the plan rules live in ../dtuRound.ts.
import { DtuCollectionMode } from './enums';
import { takeDeclared } from './init';

export class DtuRoundTask {
  id = 0;
  port = 0;
  slave = 1;
  function = 3;
  retries = 0;
  start = 0;
  count = 1;
  timeout_ms = 1000;
  // Plans also travel as plain records through the editor and the codecs.
  [key: string]: unknown;

  constructor(init?: Partial<DtuRoundTask> | null) {
    takeDeclared(this, init);
  }
}

export class DtuRoundField {
  task_id = 0;
  packet_id = 0;
  offset = 0;
  count = 1;
  [key: string]: unknown;

  constructor(init?: Partial<DtuRoundField> | null) {
    takeDeclared(this, init);
  }
}

export class DtuRoundConfig {
  mode: number = DtuCollectionMode.Independent;
  period_s = 60;
  revision = 0;
  tasks: DtuRoundTask[] = [];
  fields: DtuRoundField[] = [];

  constructor(init?: Partial<DtuRoundConfig> | null) {
    takeDeclared(this, init);
  }
}

export class DtuRoundCapabilities {
  version = 0;
  max_tasks = 0;
  max_fields = 0;
  max_packets = 0;
  max_registers = 0;
  port_mask = 0;
  header_len = 0;
  flags = 0;
  max_output_bytes = 0;
  min_timeout_ms = 0;
  max_timeout_ms = 0;
  max_retries = 0;

  constructor(init?: Partial<DtuRoundCapabilities> | null) {
    takeDeclared(this, init);
  }
}

export class DtuRoundStatus {
  version = 0;
  phase = 0;
  test = false;
  task_index = 255;
  session = 0;
  round = 0;
  valid_fields = 0;
  elapsed_ms = 0;
  completed_tasks = 0;
  failed_tasks = 0;
  last_error = 0;
  last_exception = 0;

  constructor(init?: Partial<DtuRoundStatus> | null) {
    takeDeclared(this, init);
  }
}

export class DtuRoundResult {
  failed_tasks = 0;
  revision = 0;
  session = 0;
  round = 0;
  valid_fields = 0;
  data: number[] = [];

  constructor(init?: Partial<DtuRoundResult> | null) {
    takeDeclared(this, init);
  }
}

/** Combined collection needs capabilities of format version 3 with a 4-byte fragment header. */
export const isV3DtuRoundCapabilities = (caps: unknown): boolean =>
  !!caps && typeof caps === 'object' && (caps as DtuRoundCapabilities).version === 3 && (caps as DtuRoundCapabilities).header_len === 4;
