// The application ends in order however it is asked to: its window closed
// while a native dialog is open over it (the dialog goes with the window, no
// crash on the way out), and a stop signal from a session or a service
// manager (SIGTERM, or SIGINT from a terminal), also while the configuration
// page reads a device. Each case checks exit code 0 without a signal, no
// crash text on the standard error stream, and the log's record of the
// orderly end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { driveApp, logFiles, sleep, startXvfb, waitFor, windowState } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { homeConfigureButton } from './lib/page.mjs';

// Generous for a loaded two-core machine; an idle one ends in about a second.
const EXIT_BOUND_MS = 30000;
const CRASH = /invalid pointer|munmap_chunk|double free|corrupted|Aborted|Segmentation fault|core dumped|terminate called/i;
const TITLE = 'Orderly exit check';

const log = (home) => logFiles(home).map((f) => fs.readFileSync(f, 'utf8')).join('');

async function endedInOrder(session, what, lines = []) {
  const { app, home } = session;
  const exit = await Promise.race([app.exited, sleep(EXIT_BOUND_MS).then(() => null)]);
  if (!exit) {
    app.child.kill('SIGKILL');
    assert.fail(`${what}: still running ${EXIT_BOUND_MS} ms later\n${app.stderr().slice(-2000)}`);
  }
  assert.deepEqual(exit, { code: 0, signal: null }, `${what}: ${JSON.stringify(exit)}\n${app.stderr().slice(-3000)}`);
  assert.doesNotMatch(app.stderr(), CRASH, `${what}: crash text on stderr`);
  const text = log(home);
  for (const line of [...lines, /Belvarin stopped/]) assert.match(text, line, `${what}: the log lacks ${line}`);
}

describe('an orderly end', () => {
  let x;
  before(async () => { x = await startXvfb(); });
  after(() => x?.stop());

  const dialogs = [
    ['a message box', `plugin:dialog|message`, { message: 'Restart the device now?', title: TITLE, kind: 'warning', buttons: 'YesNo' }],
    ['an open dialog', `plugin:dialog|open`,
      { options: { title: TITLE, filters: [{ name: 'Firmware', extensions: ['otapack', 'zip', 'ota', 'bin'] }] } }],
    ['a save dialog', `plugin:dialog|save`, { options: { title: TITLE, defaultPath: 'session.log' } }],
  ];
  for (const [what, command, args] of dialogs) {
    it(`closing the window while ${what} is open`, async () => {
      const session = await driveApp({ display: x.display });
      const { driver } = session;
      await driver.executeScript(`window.__BELVARIN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
        .catch(() => {}); return null`);
      await waitFor(`${what} shown`, () => windowState(x.display, TITLE)?.state === 'IsViewable', 30000, 100);
      // The window's own close, as the title bar's button makes it.
      await driver.executeScript("window.__BELVARIN_IPC__.invoke('plugin:window|close', { label: 'main' }); return null")
        .catch(() => {});
      await endedInOrder(session, what);
    });
  }

  it('a stop signal while a message box is open', async () => {
    for (const signal of ['SIGTERM', 'SIGINT']) {
      const session = await driveApp({ display: x.display });
      const [, command, args] = dialogs[0];
      await session.driver.executeScript(`window.__BELVARIN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
        .catch(() => {}); return null`);
      await waitFor(`${signal}: message box shown`, () => windowState(x.display, TITLE)?.state === 'IsViewable', 30000, 100);
      session.app.child.kill(signal);
      await endedInOrder(session, `${signal} during a message box`, [new RegExp(`${signal} received`)]);
    }
  });

  it('a stop signal while the configuration page reads a device, and at rest', async () => {
    const sensor = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    try {
      for (const [signal, duringRead] of [['SIGTERM', true], ['SIGINT', false]]) {
        const session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port } });
        const { driver, app } = session;
        if (duringRead) {
          const configure = await homeConfigureButton(driver, sensor.port);
          const mark = sensor.output().length;
          await configure.click();
          // The read is under way once the device has been asked something.
          await waitFor('the read under way', () => sensor.output().slice(mark).includes('<< '), 60000, 20);
        }
        app.child.kill(signal);
        await endedInOrder(session, signal, [new RegExp(`${signal} received`),
          ...(duringRead ? [new RegExp(`串口 ${sensor.port.replace(/\//g, '\\/')} 已关闭`)] : [])]);
      }
    } finally {
      sensor.stop();
    }
  });
});
