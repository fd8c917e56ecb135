// Tints are built without color-mix(), which the desktop's web engine lacks:
// the palette's channels, or the channels of a hex colour.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { tint } from './tint';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '..');

describe('tint', () => {
  it.each([
    ['var(--q-primary, primary)', 0.14, 'rgba(var(--color-primary-rgb), 0.14)'],
    ['var(--q-positive, positive)', 0.14, 'rgba(var(--color-success-rgb), 0.14)'],
    ['var(--color-danger, #f44336)', 0.25, 'rgba(var(--color-danger-rgb, 244, 67, 54), 0.25)'],
    // A palette colour without channels of its own falls back to what it is drawn in.
    ['var(--color-info, #00bcd4)', 0.14, 'rgba(0, 188, 212, 0.14)'],
    ['#0f8', 0.5, 'rgba(0, 255, 136, 0.5)'],
    ['warning', 0.2, 'rgba(var(--color-warning-rgb), 0.2)'],
    ['orange', 0.14, null],
    ['var(--q-orange, orange)', 0.14, null],
  ])('%s at %s', (color, alpha, expected) => {
    expect(tint(color, alpha)).toBe(expected);
  });
});

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : /\.(vue|css|ts)$/.test(name) && !name.endsWith('.test.ts') ? [full] : [];
  });
}

describe('the front-end in the desktop engine', () => {
  it('uses no color-mix(), which the engine drops', () => {
    const uses = files(SRC).filter((f) => readFileSync(f, 'utf8').replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, '').includes('color-mix('));
    expect(uses.map((f) => f.slice(SRC.length + 1))).toEqual([]);
  });

  it("gives every palette colour's channels as that colour", () => {
    const css = readFileSync(join(SRC, 'styles/palettes.css'), 'utf8');
    const blocks = css.split('}').filter((b) => b.includes('-rgb:'));
    expect(blocks.length).toBeGreaterThanOrEqual(3);
    for (const block of blocks) {
      for (const [, name, channels] of block.matchAll(/--([a-z-]+)-rgb:\s*([^;]+);/g)) {
        const hex = new RegExp(`--${name}:\\s*(#[0-9a-f]{6,8})\\s*;`, 'i').exec(block)?.[1];
        expect(hex, `--${name} beside its channels`).toBeDefined();
        const rgb = [1, 3, 5].map((i) => parseInt(hex!.slice(i, i + 2), 16)).join(', ');
        expect(channels.trim(), `--${name}-rgb`).toBe(rgb);
      }
    }
    // Every palette colour a tint names has its channels in every theme.
    const named = ['primary', 'secondary', 'accent', 'info', 'positive', 'negative', 'warning']
      .map((word) => /var\((--color-[a-z]+-rgb)\)/.exec(tint(word, 1) ?? '')?.[1]);
    const themes = css.split('}').filter((b) => b.includes('html[data-theme='));
    expect(themes.length).toBe(3);
    for (const theme of themes) for (const channels of named) expect(theme).toContain(`${channels}:`);
  });
});
