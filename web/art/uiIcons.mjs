// The interface pictures served from the front-end's root and from /icons/, and
// the application icon's vector source, drawn for this project in the palette of
// the device pictures (slate lines, teal accents). Run `node art/uiIcons.mjs`
// from web/ after changing a drawing; it writes public/icons/*.svg, the root
// pictures and art/app-icon*.svg, then art/render-app-icon.sh makes the PNGs.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pub = path.resolve(here, '../public');

const SLATE = '#64748b';
const TEAL = '#0d9488';
const TEAL_LIGHT = '#14b8a6';
const FAINT = '#cbd5e1';
const RED = '#ef4444';

// A 24 × 24 line drawing; it is shown through <img>, so colours are fixed and
// chosen to read on the light and the dark palette alike.
const line = (body, color = SLATE) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="${color}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${body}</svg>\n`;

// Signal strength of a LoRaWAN link: three rising bars, the lit ones in teal.
const bars = (lit, color = TEAL) =>
  [
    [4, 15, 5],
    [10, 11, 9],
    [16, 6, 14],
  ]
    .map(([x, y, h], i) => `<rect x="${x}" y="${y}" width="4" height="${h}" rx="1" fill="${i < lit ? color : '#94a3b8'}"${i < lit ? '' : ' fill-opacity="0.4"'} stroke="none"/>`)
    .join('');
// The same bars with a small antenna mark, as the network-test button shows them.
const lorawanSignal = (lit) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">${bars(lit)}</svg>\n`;

const icons = {
  account_circle: line('<circle cx="12" cy="12" r="9"/><circle cx="12" cy="10" r="3"/><path d="M6.5 18.5c1.5-2.2 3.3-3 5.5-3s4 .8 5.5 3"/>'),
  bedtime: line('<path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"/>'),
  bluetooth: line('<path d="M7 7l10 10-5 4V3l5 4L7 17"/>', '#3b82f6'),
  chevron_right: line('<path d="M9 5l7 7-7 7"/>'),
  code: line('<path d="M8 7l-5 5 5 5M16 7l5 5-5 5M14 4l-4 16"/>'),
  content_copy: line('<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/>'),
  extension: line('<path d="M4 9h4a2 2 0 1 1 4 0h4v4a2 2 0 1 1 0 4v3H4v-4a2 2 0 1 0 0-4z"/>'),
  group: line('<circle cx="9" cy="9" r="3"/><circle cx="17" cy="10" r="2.5"/><path d="M3 19c1-3 3-4.5 6-4.5s5 1.5 6 4.5M15 15c2.5-.5 4.5.7 5.5 3"/>'),
  info: line('<circle cx="12" cy="12" r="9"/><path d="M12 11v6"/><circle cx="12" cy="7.5" r=".8" fill="' + SLATE + '"/>'),
  lorawan: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="${TEAL}" stroke-width="2" stroke-linecap="round"><circle cx="12" cy="12" r="2" fill="${TEAL}"/><path d="M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7M5.5 5.5a9.2 9.2 0 0 0 0 13M18.5 5.5a9.2 9.2 0 0 1 0 13"/></svg>\n`,
  'lorawan-signal-1': lorawanSignal(1),
  'lorawan-signal-2': lorawanSignal(2),
  'lorawan-signal-3': lorawanSignal(3),
  'lorawan-signal-off': `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">${bars(0)}<path d="M4 4l16 16" stroke="${RED}" stroke-width="2" stroke-linecap="round"/></svg>\n`,
  public: line('<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9s1-6.5 3.5-9z"/>'),
  settings_remote: line('<rect x="8" y="9" width="8" height="12" rx="2"/><circle cx="12" cy="13" r="1.5"/><path d="M8.5 6a5 5 0 0 1 7 0M6 3.5a8.5 8.5 0 0 1 12 0"/>'),
  'sidebar-right': line('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M15 4v16"/>'),
  signal_cellular_alt: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">${bars(3, SLATE)}</svg>\n`,
  signal_cellular_alt_1_bar: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">${bars(1, SLATE)}</svg>\n`,
  signal_cellular_alt_2_bar: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">${bars(2, SLATE)}</svg>\n`,
  timer: line('<circle cx="12" cy="13" r="8"/><path d="M12 13V9M10 2h4"/>'),
  vpn_key: line('<circle cx="7.5" cy="12" r="3.5"/><path d="M11 12h10M18 12v3M15 12v2"/>'),
};

// The pictures at the front-end's root.
const digit = (n) =>
  line(`<rect x="3" y="3" width="18" height="18" rx="3"/><text x="12" y="16.5" text-anchor="middle" font-family="DejaVu Sans, Arial" font-size="11" font-weight="700" fill="${TEAL}" stroke="none">${n}</text>`, TEAL);
const root = {
  channel: line('<path d="M3 18V9M8 18V6M13 18v-6M18 18V4"/><path d="M2 21h20"/>', TEAL),
  check_in_out: line('<path d="M10 4H5v16h5"/><path d="M14 8l4 4-4 4M18 12H9"/>'),
  clean: line('<path d="M14 3l-4 8"/><path d="M6 11h10l1 10H5z"/><path d="M9 16v5M13 16v5"/>'),
  close: line('<path d="M6 6l12 12M18 6L6 18"/>'),
  device: line('<rect x="6" y="3" width="12" height="18" rx="3"/><rect x="9" y="6" width="6" height="5" rx="1"/><circle cx="12" cy="16" r="1.5"/>', TEAL),
  drone: line('<circle cx="5" cy="5" r="2.5"/><circle cx="19" cy="5" r="2.5"/><circle cx="5" cy="19" r="2.5"/><circle cx="19" cy="19" r="2.5"/><path d="M7 7l3 3M17 7l-3 3M7 17l3-3M17 17l-3-3"/><rect x="9.5" y="9.5" width="5" height="5" rx="1"/>'),
  edit: line('<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>'),
  freq: line('<path d="M2 12c2-6 4-6 5 0s3 6 5 0 3-6 5 0 3 6 5 0"/>', TEAL),
  'number-square-one': digit(1),
  'number-square-two': digit(2),
  'number-square-three': digit(3),
  paste: line('<rect x="5" y="4" width="14" height="17" rx="2"/><path d="M9 4V3h6v1M9 10h6M9 14h6M9 18h3"/>'),
  sss: line('<circle cx="12" cy="12" r="2"/><path d="M8 8a5.5 5.5 0 0 0 0 8M16 8a5.5 5.5 0 0 1 0 8"/><path d="M4 20l3-5M20 20l-3-5M12 14v7"/>', TEAL),
  trash: line('<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6"/>'),
  version: line('<path d="M4 12l8-8h8v8l-8 8z"/><circle cx="16" cy="8" r="1.5"/>'),
  // Pictures kept for the templates of new pages: a page icon and two placeholders.
  favicon: null,
  logo: null,
  placeholder: line('<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="9" cy="10" r="2"/><path d="M21 16l-5-5-8 8"/>', FAINT),
};

// The application icon: a sensor node sending to the air, white on a teal tile.
// `tile` is the square with rounded corners, `circle` the round badge, `nbg`
// the drawing alone on a transparent ground (drawn in teal to stand on any ground).
const emblem = (ink, accent) => `
  <rect x="66" y="98" width="84" height="112" rx="20" fill="${ink}"/>
  <rect x="82" y="116" width="52" height="34" rx="8" fill="${accent}"/>
  <circle cx="108" cy="180" r="11" fill="${accent}"/>
  <path d="M150 92a40 40 0 0 1 40 40" fill="none" stroke="${ink}" stroke-width="16" stroke-linecap="round"/>
  <path d="M150 52a80 80 0 0 1 80 80" fill="none" stroke="${ink}" stroke-width="16" stroke-linecap="round"/>
  <circle cx="150" cy="132" r="12" fill="${ink}"/>`;
const gradient = `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${TEAL_LIGHT}"/><stop offset="1" stop-color="#0f766e"/></linearGradient></defs>`;
const appIcon = {
  'app-icon': `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256" width="256" height="256">${gradient}<rect x="8" y="8" width="240" height="240" rx="56" fill="url(#g)"/>${emblem('#ffffff', TEAL)}</svg>\n`,
  'app-icon-circle': `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256" width="256" height="256">${gradient}<circle cx="128" cy="128" r="124" fill="url(#g)"/>${emblem('#ffffff', TEAL)}</svg>\n`,
  'app-icon-nbg': `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256" width="256" height="256">${emblem(TEAL, '#ffffff')}</svg>\n`,
};
root.favicon = appIcon['app-icon'];
root.logo = appIcon['app-icon-nbg'];

fs.mkdirSync(path.join(pub, 'icons'), { recursive: true });
for (const [name, svg] of Object.entries(icons)) fs.writeFileSync(path.join(pub, 'icons', `${name}.svg`), svg);
for (const [name, svg] of Object.entries(root)) fs.writeFileSync(path.join(pub, `${name}.svg`), svg);
for (const [name, svg] of Object.entries(appIcon)) fs.writeFileSync(path.join(here, `${name}.svg`), svg);
console.log(`${Object.keys(icons).length} icons, ${Object.keys(root).length} root pictures, ${Object.keys(appIcon).length} application icons`);
