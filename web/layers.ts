// The front-end's folders, top to bottom: the one place the layer order is
// written down (tests/layers.test.ts holds every import of web/src and
// web/emulator to it, as src/CMakeLists.txt does for the native side).
//
// A file may import only from folders in rows below its own row; folders of one
// row are peers and import none of each other. A folder is a top-level folder of
// web/src; "." is the files directly in web/src. Tests are not part of the order.

export const layers: readonly (readonly string[])[] = [
  ['.'], // main.ts, browserMain.ts, App.vue: the entries of the desktop window and of the browser page
  ['browserAccess'], // the desktop side of browser access: wires the bridge to the router, the stores and native commands
  ['router'],
  ['pages'],
  ['components'], // page parts: bar, configuration form, firmware dialogs, serial assistant views
  ['rtuLogic', 'firmware', 'update'], // subsystems with their own dialogs
  ['modules', 'window', 'theme'],
  ['stores'], // pinia stores: serial, Bluetooth, logs, the private protocol session
  ['tools'], // tool pages and their models
  ['ui'], // shared UI pieces: mask dialog, card inputs, field control, notify
  ['links'], // the serial and Bluetooth link adapters on their shared base, under the stores
  ['protocol'], // the device protocol engine
  ['automation', 'i18n'],
  ['devices', 'logger'], // the device model; the log
  ['codec', 'platform'], // command table, checksums, text encodings, Modbus frames, parameter paths; typed native calls
  ['boot', 'styles'], // start-up helpers of the entries and the build; style sheets
  ['browser', 'utils'], // the browser page's client and wire contract; small pure helpers (bytes and hex, error texts)
];

// Folders of web/ (not web/src) that stand apart: the device emulator is a second
// implementation of the device and neither imports product code nor is imported by it.
export const separate: readonly string[] = ['emulator'];

// Imports the order does not hold yet, each with why it may stay for now.
export const knownExceptions: readonly { from: string; to: string; why: string }[] = [
  // Type-only: the emulator plugs into the engine through the product's transport
  // interface; emulator/independence.test.ts allows exactly this name.
  { from: 'emulator/fakeTransport.ts', to: 'src/protocol/transport.ts', why: 'type-only DeviceTransport' },
  { from: 'emulator/ptyTransport.ts', to: 'src/protocol/transport.ts', why: 'type-only DeviceTransport' },
];
