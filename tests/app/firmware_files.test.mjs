// The firmware file commands read only a file that a file dialog of this run
// handed the page: from the desktop page a path the user never chose (a file
// beside the chosen one, /etc/passwd, a relative "../" path) is refused before
// anything is read, and the chosen file is read and parsed; from a
// browser-access page the same, where a file counts as chosen once the
// browser's own dialog (shown on the desktop) has handed it over.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { driveApp, startXvfb, tempHome, waitFor } from './lib/app.mjs';
import { START_BROWSER_SERVICE } from './lib/browserService.mjs';
import { imageBytes } from './lib/firmware.mjs';

const NOT_CHOSEN = 'Select the file in the file dialog first';
const INVALID = 'Invalid file path';

describe('firmware files the page may read', () => {
  let x, session, work, image;
  const files = {};
  before(async () => {
    x = await startXvfb();
    work = tempHome('belvarin-fw-files-');
    image = imageBytes('app', 12000, 5);
    for (const name of ['desktop.bin', 'browser.bin', 'beside.bin']) {
      files[name] = path.join(work, name);
      fs.writeFileSync(files[name], image);
    }
    session = await driveApp({
      display: x.display,
      env: { BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: files['desktop.bin'] }, { open: files['browser.bin'] }]) },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    x?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // A command through the desktop page's own bridge: {value} or {error}.
  const desktop = (command, args) => session.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__BELVARIN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
      .then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`);

  it('refuses an unchosen path from the desktop page and reads the chosen file', async () => {
    for (const command of ['read_ota_package_bytes', 'parse_ota_v1_file']) {
      for (const [what, p, error] of [
        ['a file never chosen', files['beside.bin'], NOT_CHOSEN],
        ['a system file', '/etc/passwd', NOT_CHOSEN],
        ['a relative path out', '../../../../../etc/passwd', INVALID],
        ['a ".." part', `${work}/x/../desktop.bin`, INVALID],
      ]) {
        assert.deepEqual(await desktop(command, { path: p }), { error }, `${command}, ${what}`);
      }
    }
    const picked = await desktop('plugin:dialog|open', { options: { multiple: false } });
    assert.deepEqual(picked, { value: files['desktop.bin'] });
    const bytes = await desktop('read_ota_package_bytes', { path: files['desktop.bin'] });
    assert.deepEqual(Buffer.from(bytes.value ?? []), image, JSON.stringify(bytes.error));
    const parsed = await desktop('parse_ota_v1_file', { path: files['desktop.bin'] });
    assert.equal(parsed.value?.package_kind, 'single', JSON.stringify(parsed.error));
    assert.equal(parsed.value.images[0].file, 'desktop.bin');
    // The file beside the chosen one stays out of reach.
    assert.deepEqual(await desktop('read_ota_package_bytes', { path: files['beside.bin'] }), { error: NOT_CHOSEN });
  });

  it('refuses an unchosen path from a browser-access page and reads the file its dialog handed over', async () => {
    // Past the first start's animation, on the home page with its title bar.
    await session.driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    await waitFor('the title bar menu', () => session.driver.executeScript(
      "return !!document.querySelector('.bar-menu-btn--menu')"), 60000, 200);
    const url = await session.driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; ${START_BROWSER_SERVICE}.then(done, () => done(null));`);
    const [, address, token] = /^http:\/\/(127\.0\.0\.1:\d+)\/#([0-9a-f]{64})$/.exec(url ?? '') ?? [];
    assert.ok(token, `browser access address: ${url}`);
    const browser = async (method, args) => {
      const reply = await fetch(`http://${address}/api/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ method, args }),
      });
      assert.equal(reply.status, 200, `${method}: ${reply.status}`);
      return reply.json();
    };
    const native = (command, p) => browser('native', { command, params: { path: p } });
    for (const command of ['read_ota_package_bytes', 'parse_ota_v1_file']) {
      for (const [what, p, error] of [
        ['a file never chosen', files['beside.bin'], NOT_CHOSEN],
        // Chosen by the desktop page's own dialog, not by the browser's.
        ['a file the desktop chose', files['desktop.bin'], NOT_CHOSEN],
        ['a system file', '/etc/passwd', NOT_CHOSEN],
        ['a relative path out', '../../../../../etc/passwd', INVALID],
      ]) {
        assert.deepEqual(await native(command, p), { ok: false, error }, `${command}, ${what}`);
      }
    }
    assert.deepEqual(await browser('file', { action: 'open', options: { multiple: false } }),
      { ok: true, value: files['browser.bin'] });
    const bytes = await native('read_ota_package_bytes', files['browser.bin']);
    assert.equal(bytes.ok, true, bytes.error);
    assert.deepEqual(Buffer.from(bytes.value), image);
    const parsed = await native('parse_ota_v1_file', files['browser.bin']);
    assert.equal(parsed.ok, true, parsed.error);
    assert.equal(parsed.value.images[0].file, 'browser.bin');
    assert.equal(parsed.value.images[0].inspection.valid, true);
  });
});
