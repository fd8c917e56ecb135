// What the whole-app benchmarks read of a program and the web engine's
// processes below it, from /proc.
import fs from 'node:fs';

const TICK = 100;  // USER_HZ on Linux

/** Every process below `pid` (the web engine's helpers), children before grandchildren. */
export function descendants(pid) {
  const out = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    let kids = [];
    try { kids = fs.readFileSync(`/proc/${p}/task/${p}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number); } catch { /* gone */ }
    out.push(...kids);
    stack.push(...kids);
  }
  return out;
}

/** Resident memory of one process in KiB; 0 once it is gone. */
export function rssKiB(pid) {
  try { return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0); } catch { return 0; }
}

/** Resident memory of `pid` and everything below it, in KiB. */
export function treeRssKiB(pid) {
  return [pid, ...descendants(pid)].reduce((sum, p) => sum + rssKiB(p), 0);
}

/**
 * The same tree split by kind: the program itself (with the engine's browser
 * side and its in-process compositor), the renderers, and the other helpers.
 * A renderer forked by the zygote keeps the zygote's command line, so what a
 * zygote forked counts as a renderer too.
 */
export function rssByKindKiB(pid) {
  const out = { program: rssKiB(pid), renderer: 0, other: 0 };
  for (const p of descendants(pid)) {
    const kind = isRenderer(pid, p);
    if (kind === null) continue;
    out[kind ? 'renderer' : 'other'] += rssKiB(p);
  }
  return out;
}

const cmdline = (p) => { try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'); } catch { return null; } };
const parent = (p) => { try { const f = fs.readFileSync(`/proc/${p}/stat`, 'utf8'); return Number(f.slice(f.lastIndexOf(')') + 2).split(' ')[1]); } catch { return 0; } };

/** Whether `p`, below the program `pid`, is a renderer; null once it is gone. */
export function isRenderer(pid, p) {
  const cmd = cmdline(p);
  if (cmd === null) return null;
  const forked = parent(p) !== pid && (cmdline(parent(p)) ?? '').includes('--type=zygote');
  return cmd.includes('--type=renderer') || forked;
}

/** User and system CPU seconds of one process; 0 once it is gone. */
export function cpuSeconds(pid) {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
    return (Number(rest[11]) + Number(rest[12])) / TICK;
  } catch { return 0; }
}

/** CPU seconds of `pid` and everything below it. */
export function treeCpuSeconds(pid) {
  return [pid, ...descendants(pid)].reduce((sum, p) => sum + cpuSeconds(p), 0);
}
