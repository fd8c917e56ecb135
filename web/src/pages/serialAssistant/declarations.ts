// The serial assistant's saved commands and command groups, and the serial
// action numbers the native side declares.

/** One saved command: `label` is the data as typed (text, or hex digits with optional spaces). */
export interface SerialSend {
  label: string;
  send_hex: boolean;
  add_crlf: boolean;
  name: string;
}

/** One named command group with its send options and the display options it was made with. */
export class SerialCfg {
  show_datatime = false;
  show_hex = false;
  send_hex = false;
  add_crlf = false;
  data_list: SerialSend[] = [];

  constructor(partial?: Partial<SerialCfg> | null) {
    if (!partial) return;
    for (const key of ['show_datatime', 'show_hex', 'send_hex', 'add_crlf', 'data_list'] as const) {
      // null is copied as given; only an absent field keeps its default
      if (partial[key] !== undefined) (this as Record<string, unknown>)[key] = partial[key];
    }
  }
}

export enum SerialAction {
  None = 0,
  Opened = 1,
  Closed = 2,
  OpenFail = 3,
}

export const SerialActionMeta: Readonly<Record<SerialAction, { label: string; code: number }>> = {
  [SerialAction.None]: { label: 'none', code: SerialAction.None },
  [SerialAction.Opened]: { label: 'opened', code: SerialAction.Opened },
  [SerialAction.Closed]: { label: 'closed', code: SerialAction.Closed },
  [SerialAction.OpenFail]: { label: 'open_fail', code: SerialAction.OpenFail },
};
