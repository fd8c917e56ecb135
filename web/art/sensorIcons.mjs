// The sensor pictograms of the data views, drawn for this project: simple line
// drawings on a 48 × 48 grid, one per quantity or sensor state. Run
// `node art/sensorIcons.mjs` from web/ to write public/sensor-icons/*.svg.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, '../public/sensor-icons');

const OK = '#0d9488';
const WARN = '#dc2626';
const MUTED = '#64748b';

const icon = (color, body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48" color="${color}" fill="none" stroke="${color}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">${body}</svg>\n`;

const door = (open) =>
  open
    ? `<path d="M10 42V6h22v36"/><path d="M10 6l14 6v34l-14-4"/><circle cx="20" cy="27" r="1.5" fill="currentColor"/><path d="M36 18h6M36 24h8M36 30h6"/>`
    : `<path d="M12 42V6h24v36"/><path d="M6 42h36"/><circle cx="30" cy="25" r="2" fill="currentColor"/>`;
const person = `<circle cx="24" cy="9" r="4"/><path d="M24 14v14M24 28l-7 14M24 28l7 14M14 21h20"/>`;
const smoke = `<path d="M14 40h20"/><path d="M18 34c-4-4 4-6 0-10s4-6 0-10"/><path d="M28 34c-4-4 4-6 0-10s4-6 0-10"/>`;
const toggle = (on) =>
  `<rect x="6" y="14" width="36" height="20" rx="10"/><circle cx="${on ? 32 : 16}" cy="24" r="6" ${on ? 'fill="currentColor"' : ''}/>`;
const dropPath = `<path d="M24 6c7 10 12 17 12 23a12 12 0 0 1-24 0c0-6 5-13 12-23z"/>`;

const icons = {
  alarm: icon(WARN, `<path d="M24 6a12 12 0 0 1 12 12v10l4 6H8l4-6V18A12 12 0 0 1 24 6z"/><path d="M20 40a4 4 0 0 0 8 0"/>`),
  chlorine: icon(OK, `${dropPath}<text x="24" y="33" text-anchor="middle" font-family="DejaVu Sans, Arial" font-size="11" font-weight="700" fill="${OK}" stroke="none">Cl</text>`),
  co2: icon(OK, `<path d="M14 34a9 9 0 0 1 1-18 12 12 0 0 1 22 4 7 7 0 0 1-1 14z"/><text x="24" y="30" text-anchor="middle" font-family="DejaVu Sans, Arial" font-size="10" font-weight="700" fill="${OK}" stroke="none">CO₂</text>`),
  distance: icon(OK, `<path d="M6 24h36M6 24l6-6M6 24l6 6M42 24l-6-6M42 24l-6 6"/><path d="M6 12v24M42 12v24"/>`),
  'door-closed': icon(OK, door(false)),
  'door-open': icon(WARN, door(true)),
  fan: icon(OK, `<circle cx="24" cy="24" r="3"/><path d="M24 21c-2-8 2-14 8-13s4 9-8 13zM27 24c8-2 14 2 13 8s-9 4-13-8zM24 27c2 8-2 14-8 13s-4-9 8-13zM21 24c-8 2-14-2-13-8s9-4 13 8z"/>`),
  gas: icon(OK, `<path d="M24 42c-8 0-12-6-12-12 0-8 8-12 8-22 6 4 10 10 10 14 2-2 3-4 3-6 4 4 5 8 5 14 0 6-6 12-14 12z"/>`),
  gauge: icon(OK, `<path d="M8 34a16 16 0 1 1 32 0"/><path d="M24 34l8-12"/><circle cx="24" cy="34" r="2.5" fill="${OK}"/>`),
  help: icon(MUTED, `<circle cx="24" cy="24" r="18"/><path d="M19 19a5 5 0 1 1 7 5c-2 1-2 2-2 4"/><circle cx="24" cy="34" r="1.5" fill="${MUTED}"/>`),
  humidity: icon(OK, `${dropPath}<path d="M19 30a5 5 0 0 0 5 5"/>`),
  illuminance: icon(OK, `<circle cx="24" cy="24" r="8"/><path d="M24 4v5M24 39v5M4 24h5M39 24h5M10 10l4 4M34 34l4 4M38 10l-4 4M14 34l-4 4"/>`),
  'motion-alarm': icon(WARN, `${person}<path d="M38 12a10 10 0 0 1 0 14M42 8a16 16 0 0 1 0 22"/>`),
  'motion-normal': icon(OK, person),
  particles: icon(OK, `<circle cx="14" cy="14" r="3"/><circle cx="32" cy="12" r="2"/><circle cx="24" cy="24" r="4"/><circle cx="12" cy="34" r="2"/><circle cx="36" cy="30" r="3"/><circle cx="26" cy="38" r="2"/>`),
  ph: icon(OK, `<path d="M18 6h12M20 6v26a4 4 0 0 0 8 0V6"/><path d="M20 22h8"/><text x="38" y="44" text-anchor="middle" font-family="DejaVu Sans, Arial" font-size="10" font-weight="700" fill="${OK}" stroke="none">pH</text>`),
  preview: icon(OK, `<path d="M4 24s7-12 20-12 20 12 20 12-7 12-20 12S4 24 4 24z"/><circle cx="24" cy="24" r="6"/>`),
  pressure: icon(OK, `<circle cx="24" cy="24" r="18"/><path d="M24 24l9-7"/><path d="M12 24h3M33 24h3M24 12v3"/><circle cx="24" cy="24" r="2" fill="${OK}"/>`),
  'smoke-alarm': icon(WARN, `${smoke}<path d="M40 8v10M40 22v1"/>`),
  'smoke-normal': icon(OK, smoke),
  sos: icon(WARN, `<circle cx="24" cy="24" r="18"/><text x="24" y="29" text-anchor="middle" font-family="DejaVu Sans, Arial" font-size="12" font-weight="700" fill="${WARN}" stroke="none">SOS</text>`),
  'switch-off': icon(MUTED, toggle(false)),
  'switch-on': icon(OK, toggle(true)),
  temperature: icon(OK, `<path d="M20 8a4 4 0 0 1 8 0v20a9 9 0 1 1-8 0z"/><path d="M24 18v16"/><circle cx="24" cy="35" r="3" fill="${OK}"/>`),
  'water-leak-alarm': icon(WARN, `${dropPath}<path d="M6 44h36"/><path d="M24 18v10M24 33v1"/>`),
  'water-leak-normal': icon(OK, `${dropPath}<path d="M18 28l4 4 8-8"/>`),
};

export const SENSOR_ICONS = Object.keys(icons);

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  fs.mkdirSync(out, { recursive: true });
  for (const [name, text] of Object.entries(icons)) fs.writeFileSync(path.join(out, `${name}.svg`), text);
  fs.writeFileSync(
    path.join(out, 'SOURCES.md'),
    '# Sensor pictograms\n\nDrawn for this project as simple line drawings on a 48 × 48 grid; generated by `web/art/sensorIcons.mjs`. No outside artwork is used.\n',
  );
  console.log(`wrote ${SENSOR_ICONS.length} icons to ${out}`);
}
