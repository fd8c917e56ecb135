// A device that chatters for a minute must not fill the disk: the
// configuration page connected to the emulator, which then pushes frames as
// fast as its timer lets it for 60 s. The engine writes a line for each frame
// it parses; the log holds all but a few of them back and counts them. The
// log folder grows by a few hundred KB at most and stays under its bound.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { driveApp, logFiles, sleep, startXvfb } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configureFromHome } from './lib/page.mjs';

const FLOOD_MS = 60000;
const MAX_GROWTH = 400 * 1024;
const FOLDER_BOUND = 104857600;

const folderBytes = (home) => logFiles(home).reduce((n, f) => n + fs.statSync(f).size, 0);
const logText = (home) => logFiles(home).map((f) => fs.readFileSync(f, 'utf8')).join('');
// Lines the log held back, by the counts it wrote for them.
const heldBack = (text) => [...text.matchAll(/(\d+) more lines? like this between/g)].reduce((n, m) => n + Number(m[1]), 0);

describe('the daily log under a frame flood', () => {
  let x, sensor, session;
  before(async () => {
    x = await startXvfb();
    sensor = await startEmulator(['--device-type', 'sht3x']);
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port } });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
    x?.stop();
  });

  it('grows by a few hundred KB in a minute of frames and counts what it leaves out', async () => {
    const { home, app } = session;
    await configureFromHome(session.driver, sensor.port);
    const before = folderBytes(home);
    const heldBefore = heldBack(logText(home));
    // Five sensor frames every millisecond the emulator's timer allows.
    await sensor.command('report 1 5');
    await sleep(FLOOD_MS);
    await sensor.command('report 0');
    // The counts of the last interval: written by the log's own timer, or at the orderly end.
    await app.stop();
    const text = logText(home);
    const growth = folderBytes(home) - before;
    const held = heldBack(text) - heldBefore;
    const parsed = (text.match(/\[RX\] [^\n]*传感器数据/g) ?? []).length;
    console.log(`log flood: folder grew ${growth} bytes in ${FLOOD_MS / 1000} s; ${parsed} frame lines written, ${held} held back and counted`);
    assert.ok(held > 1000, `the flood reached the engine and its lines were held back (${held} counted)`);
    assert.ok(growth <= MAX_GROWTH, `the log folder grew ${growth} bytes`);
    assert.ok(folderBytes(home) < FOLDER_BOUND);
    assert.match(text, /Belvarin stopped/);
  });
});
