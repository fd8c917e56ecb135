// The front-end's folders, top to bottom: the one place the layer order is
// written down (tests/layers.test.ts holds every import of web/src and
// web/emulator to it, as src/CMakeLists.txt does for the native side). Read it
// as the map of where a thing lives: a feature keeps its page, dialogs, store
// and logic in one folder.
//
// A file may import only from folders in rows below its own row; folders of one
// row are peers and import none of each other. A folder is a top-level folder of
// web/src, or a sub-folder named here, for a feature whose parts sit at
// different heights: a file belongs to the longest folder listed that holds it.
// "." is the files directly in web/src. Tests are not part of the order.

export const layers: readonly (readonly string[])[] = [
  ['.'], // main.ts, browserMain.ts, App.vue: the entries of the desktop window and of the browser page
  [
    'browserAccess/desktop', // browser access, desktop side: the service dialog and the bridge that answers a page from the router, stores and native commands
    'browserAccess/page', // browser access, the page's own UI: the lost-connection dialog
  ],
  ['router'],
  ['pages'], // the home page, the configuration page, the serial assistant, the Bluetooth panel
  ['tools'], // the toolbox: its hub page, and each tool's page, store and logic in its own folder (tools/privateProtocol, tools/modbus, …)
  ['components'], // page parts shared by pages: bar, configuration dialogs, home pieces, icons
  [
    'rtuLogic', // the RTU logic editor, its dialogs and its C generator
    'firmware', // device firmware upgrade: package reading, transfer, persistent tasks, and its dialogs (firmware/dialogs)
    'appUpdate', // the program's own update: check, download, release notes
  ],
  ['modules', 'window', 'theme'], // the home's module list and serial options; window size; theme
  ['stores'], // pinia stores of the device links: serial, Bluetooth, logs, the link-neutral connection (stores/link)
  ['ui'], // shared UI pieces: mask dialog, card inputs, field control, sidebar layout, notify
  ['links'], // the serial and Bluetooth link adapters on their shared base, under the stores
  ['protocol'], // the device protocol engine
  ['automation', 'i18n'],
  ['devices', 'logger'], // the device model; the log
  ['codec', 'platform'], // command table, checksums, text encodings, Modbus frames, parameter paths; typed native calls
  ['boot', 'styles'], // start-up helpers of the entries and the build; style sheets
  [
    'browserAccess/wire', // browser access, what both sides share: the wire encoding, the allow-lists, the page's client
    'utils', // small pure helpers (bytes and hex, error texts)
  ],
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
