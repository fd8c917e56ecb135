// The file service of the real app, through the page's IPC bridge, on a file
// the (scripted) save dialog allowed: a write replaces the file whole, a
// streamed write through a handle changes the file only when the handle
// closes, an append adds, a copy replaces its target, and the create
// conditions refuse without touching anything.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, launchApp, startXvfb, tempHome } from './lib/app.mjs';

describe('file writes', () => {
  let x;
  let app;
  let folder;
  let target;
  let missing;

  before(async () => {
    x = await startXvfb();
    folder = fs.mkdtempSync(path.join(tempHome('belvarin-writes-'), 'out-'));
    target = path.join(folder, 'export.json');
    missing = path.join(folder, 'missing.json');
    fs.writeFileSync(target, 'old content, longer than the new one');
    app = launchApp({
      home: tempHome(),
      display: x.display,
      env: { BELVARIN_TEST_DIALOGS: JSON.stringify([{ save: target }, { save: missing }]) },
    });
    // Only what a dialog answered may be written.
    for (const picked of [target, missing]) {
      assert.deepEqual(await invoke(app, 'plugin:dialog|save', { options: {} }), { value: picked });
    }
  });
  after(async () => {
    await app?.stop();
    x?.stop();
  });

  const bytes = (text) => [...Buffer.from(text)];
  const inFolder = () => fs.readdirSync(folder).sort();

  it('replaces the file whole and appends in place', async () => {
    assert.deepEqual(await invoke(app, 'plugin:fs|write_text_file', { path: target, data: 'new' }), { value: null });
    assert.equal(fs.readFileSync(target, 'utf8'), 'new');
    assert.deepEqual(await invoke(app, 'plugin:fs|write_text_file', { path: target, data: '+more', options: { append: true } }), { value: null });
    assert.equal(fs.readFileSync(target, 'utf8'), 'new+more');
    assert.deepEqual(inFolder(), ['export.json'], 'nothing staged is left beside it');
  });

  it('changes the file only when a streamed write closes its handle', async () => {
    const before = fs.readFileSync(target, 'utf8');
    const { value: rid } = await invoke(app, 'plugin:fs|open', { path: target, options: { write: true, create: true, truncate: true } });
    assert.equal(typeof rid, 'number');
    for (const part of ['streamed ', 'in two parts']) {
      assert.deepEqual(await invoke(app, 'plugin:fs|write', { rid, data: bytes(part) }), { value: part.length });
    }
    assert.equal(fs.readFileSync(target, 'utf8'), before, 'unchanged while the handle is open');
    assert.deepEqual(await invoke(app, 'plugin:resources|close', { rid }), { value: null });
    assert.equal(fs.readFileSync(target, 'utf8'), 'streamed in two parts');
    assert.deepEqual(inFolder(), ['export.json']);
  });

  it('refuses a create condition that does not hold, and writes nothing', async () => {
    const cases = [
      ['createNew on a file that exists', target, { createNew: true }, /File exists/],
      ['create: false on a file that does not', missing, { create: false }, /No such file or directory/],
    ];
    const before = fs.readFileSync(target, 'utf8');
    for (const [name, file, options, reason] of cases) {
      const answer = await invoke(app, 'plugin:fs|write_text_file', { path: file, data: 'x', options });
      assert.match(String(answer.error), reason, name);
      const opened = await invoke(app, 'plugin:fs|open', { path: file, options: { write: true, truncate: true, ...options } });
      assert.match(String(opened.error), reason, `${name}, as a handle`);
    }
    assert.equal(fs.readFileSync(target, 'utf8'), before);
    assert.deepEqual(inFolder(), ['export.json']);
  });

  it('copies a file over another whole', async () => {
    fs.writeFileSync(missing, 'a longer old content that the copy must not leave a tail of');
    assert.deepEqual(await invoke(app, 'plugin:fs|copy_file', { fromPath: target, toPath: missing }), { value: null });
    assert.equal(fs.readFileSync(missing, 'utf8'), fs.readFileSync(target, 'utf8'));
    assert.deepEqual(inFolder(), ['export.json', 'missing.json']);
  });
});
