// Block-style YAML for plain data. Every text is written as a double-quoted
// JSON string, so no value can be read back as another type ("no", "1.0",
// "null") whatever it holds.

const key = (k: string): string => (/^[A-Za-z_$][A-Za-z0-9_.$-]*$/.test(k) && !/^(true|false|null|yes|no|on|off|y|n|~)$/i.test(k) ? k : JSON.stringify(k));

const scalar = (v: unknown): string => (v === null || v === undefined ? 'null' : typeof v === 'string' ? JSON.stringify(v) : String(v));

const isBlock = (v: unknown): v is object =>
  typeof v === 'object' && v !== null && (Array.isArray(v) ? v.length > 0 : Object.keys(v).length > 0);

const empty = (v: object): string => (Array.isArray(v) ? '[]' : '{}');

function lines(value: unknown, indent: string, out: string[]): void {
  if (Array.isArray(value)) {
    for (const item of value) {
      if (isBlock(item)) {
        const nested: string[] = [];
        lines(item, `${indent}  `, nested);
        out.push(`${indent}- ${nested[0].trimStart()}`);
        for (let i = 1; i < nested.length; i++) out.push(nested[i]);
      } else out.push(`${indent}- ${typeof item === 'object' && item !== null ? empty(item) : scalar(item)}`);
    }
    return;
  }
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    if (v === undefined) continue;
    if (isBlock(v)) {
      out.push(`${indent}${key(k)}:`);
      lines(v, `${indent}  `, out);
    } else out.push(`${indent}${key(k)}: ${typeof v === 'object' && v !== null ? empty(v) : scalar(v)}`);
  }
}

/** The document's text with LF line ends. */
export function toYaml(value: Record<string, unknown>): string {
  const out: string[] = [];
  lines(value, '', out);
  return `${out.join('\n')}\n`;
}
