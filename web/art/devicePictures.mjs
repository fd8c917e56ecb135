// The device pictures of the front-end, drawn for this project: one vector
// drawing per device family, rendered to the PNG files the pages load from
// /device/. Run `node art/devicePictures.mjs` from web/ after changing a drawing;
// it writes public/device/*.png (256 × 256, transparent) with Debian's chromium.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, '../public/device');

const C = {
  body: 'url(#body)',
  edge: '#94a3b8',
  dark: '#334155',
  face: '#e2e8f0',
  teal: '#14b8a6',
  tealDark: '#0f766e',
  amber: '#f59e0b',
  red: '#ef4444',
  blue: '#3b82f6',
  metal: '#cbd5e1',
};

const defs = `
<defs>
  <linearGradient id="body" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#dbe2ea"/>
  </linearGradient>
  <linearGradient id="dark" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#475569"/><stop offset="1" stop-color="#1e293b"/>
  </linearGradient>
  <linearGradient id="glass" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#5eead4"/><stop offset="1" stop-color="#0f766e"/>
  </linearGradient>
  <filter id="shadow" x="-20%" y="-20%" width="140%" height="150%">
    <feDropShadow dx="0" dy="6" stdDeviation="7" flood-color="#0f172a" flood-opacity="0.22"/>
  </filter>
</defs>`;

const svg = (inner) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256" width="256" height="256">${defs}<g filter="url(#shadow)">${inner}</g></svg>`;

// ---- shared parts ----

/** A stub antenna standing on (x, y), `h` tall. */
const antenna = (x, y, h = 58) => `
  <rect x="${x - 6}" y="${y - 10}" width="12" height="12" rx="2" fill="${C.metal}" stroke="${C.edge}" stroke-width="2"/>
  <rect x="${x - 5}" y="${y - h}" width="10" height="${h - 8}" rx="5" fill="url(#dark)"/>`;

/** Wave arcs beside a point, for the radio link. */
const waves = (x, y) => `
  <path d="M${x + 12} ${y - 10} a14 14 0 0 1 0 20" fill="none" stroke="${C.teal}" stroke-width="4" stroke-linecap="round"/>
  <path d="M${x + 22} ${y - 18} a24 24 0 0 1 0 36" fill="none" stroke="${C.teal}" stroke-width="4" stroke-linecap="round" opacity="0.6"/>`;

const led = (x, y, color) => `<circle cx="${x}" cy="${y}" r="4.5" fill="${color}"/><circle cx="${x - 1.5}" cy="${y - 1.5}" r="1.5" fill="#fff" opacity="0.7"/>`;

/** The white sensor enclosure with its antenna and a badge in the middle. */
const enclosure = (badge, { antennaX = 176 } = {}) => `
  ${antenna(antennaX, 70, 50)}
  <rect x="58" y="66" width="140" height="150" rx="22" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
  <rect x="72" y="80" width="112" height="8" rx="4" fill="${C.face}"/>
  <circle cx="128" cy="148" r="40" fill="#f8fafc" stroke="${C.face}" stroke-width="3"/>
  ${badge}
  ${led(84, 198, C.teal)}
  <rect x="150" y="195" width="32" height="6" rx="3" fill="${C.face}"/>`;

/** Screw terminals along a box edge. */
const terminals = (x, y, n, pitch = 16) =>
  Array.from({ length: n }, (_, i) => {
    const cx = x + i * pitch;
    return `<rect x="${cx - 7}" y="${y}" width="14" height="16" rx="2" fill="#0f766e"/><circle cx="${cx}" cy="${y + 8}" r="4.5" fill="${C.metal}" stroke="#475569" stroke-width="1.5"/><path d="M${cx - 3} ${y + 8} h6" stroke="#475569" stroke-width="1.6"/>`;
  }).join('');

/** A rail-mount box (DTU, RTU) with terminals, LEDs and a label. */
const railBox = ({ label, topTerminals, bottomTerminals, relays = 0, accent = C.teal }) => `
  ${antenna(178, 56, 46)}
  <rect x="40" y="56" width="176" height="164" rx="14" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
  ${topTerminals ? terminals(60, 62, topTerminals) : ''}
  ${bottomTerminals ? terminals(60, 196, bottomTerminals) : ''}
  <rect x="56" y="92" width="144" height="92" rx="8" fill="url(#dark)"/>
  <rect x="56" y="92" width="8" height="92" fill="${accent}"/>
  <text x="76" y="130" font-family="DejaVu Sans, Arial, sans-serif" font-weight="700" font-size="26" fill="#f8fafc">${label}</text>
  <rect x="76" y="142" width="64" height="5" rx="2.5" fill="#64748b"/>
  ${led(160, 118, C.teal)}${led(176, 118, C.amber)}${led(160, 134, C.blue)}${led(176, 134, C.teal)}
  ${Array.from({ length: relays }, (_, i) => `<rect x="${78 + i * 28}" y="156" width="22" height="20" rx="3" fill="#1d4ed8" stroke="#93c5fd" stroke-width="1.5"/>`).join('')}
  ${relays ? '' : `<rect x="76" y="160" width="108" height="12" rx="6" fill="#475569"/>`}`;

// ---- badges (the middle of a sensor enclosure) ----

const thermo = `
  <rect x="120" y="120" width="16" height="40" rx="8" fill="#fff" stroke="${C.dark}" stroke-width="4"/>
  <circle cx="128" cy="166" r="12" fill="${C.red}" stroke="${C.dark}" stroke-width="4"/>
  <rect x="124.5" y="136" width="7" height="26" rx="3.5" fill="${C.red}"/>`;
const drop = `<path d="M152 126 q10 14 10 22 a10 10 0 0 1 -20 0 q0 -8 10 -22z" fill="${C.blue}"/>`;
const sun = `
  <circle cx="128" cy="148" r="14" fill="${C.amber}"/>
  ${Array.from({ length: 8 }, (_, i) => {
    const a = (i * Math.PI) / 4;
    const x1 = 128 + Math.cos(a) * 21, y1 = 148 + Math.sin(a) * 21, x2 = 128 + Math.cos(a) * 29, y2 = 148 + Math.sin(a) * 29;
    return `<path d="M${x1.toFixed(1)} ${y1.toFixed(1)} L${x2.toFixed(1)} ${y2.toFixed(1)}" stroke="${C.amber}" stroke-width="4" stroke-linecap="round"/>`;
  }).join('')}`;
const chip = `
  <rect x="108" y="128" width="40" height="40" rx="5" fill="url(#dark)"/>
  ${[0, 1, 2, 3].map((i) => `<path d="M${114 + i * 9.5} 122 v6 M${114 + i * 9.5} 168 v6 M102 ${134 + i * 9.5} h6 M148 ${134 + i * 9.5} h6" stroke="${C.dark}" stroke-width="3"/>`).join('')}
  <circle cx="116" cy="136" r="3" fill="${C.teal}"/>`;
const lens = (shape) =>
  shape === 'round'
    ? `<circle cx="128" cy="148" r="26" fill="url(#glass)" opacity="0.9"/><circle cx="119" cy="139" r="7" fill="#fff" opacity="0.5"/>`
    : `<rect x="104" y="126" width="48" height="44" rx="8" fill="url(#glass)" opacity="0.9"/><rect x="110" y="132" width="14" height="8" rx="4" fill="#fff" opacity="0.5"/>`;
const ruler = `
  <circle cx="114" cy="148" r="13" fill="url(#dark)"/><circle cx="114" cy="148" r="6" fill="${C.teal}"/>
  <circle cx="142" cy="148" r="13" fill="url(#dark)"/><circle cx="142" cy="148" r="6" fill="${C.teal}"/>`;
const sosBadge = `<circle cx="128" cy="148" r="28" fill="${C.red}"/><text x="128" y="157" text-anchor="middle" font-family="DejaVu Sans, Arial, sans-serif" font-weight="700" font-size="22" fill="#fff">SOS</text>`;
const atBadge = `<text x="128" y="160" text-anchor="middle" font-family="DejaVu Sans Mono, monospace" font-weight="700" font-size="34" fill="${C.tealDark}">AT</text>`;

// ---- drawings per family ----

const probeSensor = (tip) => `
  ${enclosure(thermo)}
  <path d="M128 216 C128 236 168 236 196 230" fill="none" stroke="${C.dark}" stroke-width="6" stroke-linecap="round"/>
  ${tip}`;

const drawings = {
  // temperature and humidity
  1: enclosure(`${thermo}${drop}`),
  // soil: a spike below the enclosure
  2: `${enclosure(`${drop.replace('152 126', '128 124').replace(/152/g, '128')}<path d="M108 170 h40" stroke="#92400e" stroke-width="5" stroke-linecap="round"/>`)}
      <path d="M112 216 L120 246 L128 216 M136 216 L144 246 L152 216" fill="${C.metal}" stroke="${C.edge}" stroke-width="2"/>`,
  // waterproof temperature probe
  4: probeSensor(`<rect x="190" y="222" width="40" height="14" rx="7" fill="${C.metal}" stroke="${C.edge}" stroke-width="2"/>`),
  // light
  5: enclosure(sun),
  // I²C sensor module
  6: enclosure(chip),
  // square infrared
  7: enclosure(lens('square')),
  // round infrared: a dome body
  8: `${antenna(128, 60, 40)}
      <circle cx="128" cy="146" r="84" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
      <circle cx="128" cy="146" r="50" fill="#f8fafc" stroke="${C.face}" stroke-width="3"/>
      ${lens('round').replace(/148/g, '146')}
      ${led(128, 210, C.teal)}`,
  // door magnet: the sensor and its magnet
  9: `${antenna(150, 56, 40)}
      <rect x="40" y="52" width="120" height="168" rx="18" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
      <rect x="176" y="76" width="44" height="120" rx="14" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
      <path d="M128 110 v72 M136 110 v72" stroke="${C.face}" stroke-width="3"/>
      <path d="M186 120 h24 v32 h-24" fill="none" stroke="${C.red}" stroke-width="6"/>
      <path d="M62 120 h40 v52 h-40z" fill="none" stroke="${C.dark}" stroke-width="4" stroke-linejoin="round"/>
      <circle cx="94" cy="148" r="3.5" fill="${C.dark}"/>
      ${led(68, 200, C.teal)}`,
  // switch panel: a wall plate with two rockers
  11: `${antenna(196, 40, 32)}
      <rect x="36" y="36" width="184" height="184" rx="26" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
      <rect x="56" y="56" width="68" height="144" rx="12" fill="#f8fafc" stroke="${C.face}" stroke-width="3"/>
      <rect x="132" y="56" width="68" height="144" rx="12" fill="#f8fafc" stroke="${C.face}" stroke-width="3"/>
      <rect x="82" y="84" width="16" height="4" rx="2" fill="${C.teal}"/><rect x="158" y="84" width="16" height="4" rx="2" fill="${C.edge}"/>`,
  // water leak: two contacts under the body
  12: `${enclosure(drop.replace(/152/g, '128').replace('126', '122'))}
       <rect x="92" y="214" width="12" height="18" rx="3" fill="${C.metal}" stroke="${C.edge}" stroke-width="2"/>
       <rect x="152" y="214" width="12" height="18" rx="3" fill="${C.metal}" stroke="${C.edge}" stroke-width="2"/>`,
  // distance: two ultrasonic eyes
  14: enclosure(ruler),
  // PT100 probe
  48: probeSensor(`<rect x="190" y="222" width="52" height="10" rx="5" fill="${C.metal}" stroke="${C.edge}" stroke-width="2"/>`),
  // AT module
  50: enclosure(atBadge),
  // SOS button
  52: enclosure(sosBadge),
  // sound-and-light alarm: a beacon dome over a horn base
  54: `${antenna(196, 150, 36)}
       <path d="M80 120 a48 52 0 0 1 96 0 v20 h-96z" fill="${C.red}" opacity="0.92"/>
       <path d="M94 118 a34 40 0 0 1 30 -34" fill="none" stroke="#fff" stroke-width="6" stroke-linecap="round" opacity="0.55"/>
       <rect x="60" y="138" width="136" height="78" rx="16" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
       ${[0, 1, 2, 3, 4].map((i) => `<rect x="${84 + i * 18}" y="160" width="8" height="36" rx="4" fill="${C.face}"/>`).join('')}`,
  // DTU family
  16: railBox({ label: 'DTU', bottomTerminals: 8 }),
  17: railBox({ label: 'DTU', bottomTerminals: 8, accent: C.amber }),
  18: railBox({ label: 'DTU', bottomTerminals: 6, accent: C.blue }),
  23: railBox({ label: 'DTU', bottomTerminals: 4 }),
  24: railBox({ label: 'DTU', bottomTerminals: 4, accent: C.blue }),
  // RTU: terminals on both edges and relays
  19: railBox({ label: 'RTU', topTerminals: 8, bottomTerminals: 8, relays: 4 }),
  // any other device: a wireless node with its antenna
  device: `${antenna(128, 70, 54)}
      <rect x="66" y="70" width="124" height="140" rx="20" fill="${C.body}" stroke="${C.edge}" stroke-width="3"/>
      <rect x="84" y="96" width="88" height="56" rx="8" fill="url(#dark)"/>
      ${waves(128, 124).replace(/stroke="#14b8a6"/g, `stroke="${C.teal}"`)}
      <circle cx="110" cy="124" r="6" fill="${C.teal}"/>
      ${led(90, 186, C.teal)}${led(106, 186, C.amber)}
      <rect x="128" y="182" width="44" height="8" rx="4" fill="${C.face}"/>`,
  // the computer
  pc: `<rect x="34" y="48" width="188" height="128" rx="12" fill="url(#dark)"/>
      <rect x="44" y="58" width="168" height="108" rx="4" fill="url(#glass)" opacity="0.85"/>
      <path d="M58 140 l26 -22 l18 14 l30 -30 l24 20 l36 -28" fill="none" stroke="#fff" stroke-width="5" stroke-linejoin="round" stroke-linecap="round" opacity="0.8"/>
      <path d="M110 176 h36 l8 30 h-52z" fill="${C.metal}" stroke="${C.edge}" stroke-width="2"/>
      <rect x="78" y="204" width="100" height="12" rx="6" fill="${C.body}" stroke="${C.edge}" stroke-width="2"/>`,
};

export function deviceSvg(name) {
  const inner = drawings[name];
  if (!inner) throw new Error(`no drawing for ${name}`);
  return svg(inner);
}

export const PICTURES = Object.keys(drawings);

async function render() {
  fs.mkdirSync(out, { recursive: true });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  const page = await browser.newPage({ viewport: { width: 256, height: 256 }, deviceScaleFactor: 1 });
  for (const name of PICTURES) {
    await page.setContent(`<html><body style="margin:0;background:transparent">${deviceSvg(name)}</body></html>`);
    await page.locator('svg').screenshot({ path: path.join(out, `${name}.png`), omitBackground: true });
  }
  await browser.close();
  fs.writeFileSync(path.join(out, 'manifest.json'), '{}');
  console.log(`wrote ${PICTURES.length} pictures to ${out}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await render();
