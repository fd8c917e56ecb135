// The catalog key of a frame builder's failure, for the generator pages' warning.
export function frameErrorKey(kind: string): string {
  switch (kind) {
    case 'empty':
      return 'desktop.serialSendPanel.emptyData';
    case 'txId':
      return 'desktop.modbusTcp.txIdError';
    case 'header':
      return 'fields.modbus_builder.header_error';
    case 'register':
      return 'desktop.modbusCommon.registerError';
    case 'length':
      return 'desktop.modbusCommon.frameLengthError';
    default:
      return 'desktop.serialAssistantPage.invalidHex';
  }
}

const HISTORY_LIMIT = 20;

/** The history with `frame` in front, the oldest dropped past the limit. */
export function pushHistory(history: readonly string[], frame: string): string[] {
  return [frame, ...history].slice(0, HISTORY_LIMIT);
}
