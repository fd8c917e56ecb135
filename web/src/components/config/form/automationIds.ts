// Automation attributes of a form control, derived from its data path: the
// harness finds "lorawan.channel.start" as kind "parameter", id
// "lorawan.channel", part "start"; array indices become "slot_<n>".

export function parameterAttrs(path: string): Record<string, string> {
  const normal = path.replace(/\[(\d+)\]/g, '.slot_$1');
  const cut = normal.lastIndexOf('.');
  const id = cut > 0 ? normal.slice(0, cut) : normal;
  const part = cut > 0 ? normal.slice(cut + 1) : '';
  return {
    'data-ks-kind': 'parameter',
    'data-ks-id': id,
    ...(part ? { 'data-ks-part': part } : {}),
    'data-testid': `ks-parameter--${id}${part ? `--${part}` : ''}`,
    'data-ks-aliases': `config-field-${path.replace(/\./g, '-')}`,
  };
}
