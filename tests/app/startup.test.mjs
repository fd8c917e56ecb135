// The real executable under a private X display with a temporary HOME:
// start-up, the daily log, the first-run resource copy, the IPC bridge and the
// safe serial gate as the harness sees them.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  appState, exePath, evaluate, invoke, launchApp, localDate, logFiles, ptyPair, repoRoot, startXvfb, tempHome, waitFor, windowState,
} from './lib/app.mjs';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

// A copy of the program in a folder of its own, with a shipped resources tree.
function installedCopy() {
  const dir = tempHome('belvarin-install-');
  fs.copyFileSync(exePath, path.join(dir, 'belvarin'));
  fs.chmodSync(path.join(dir, 'belvarin'), 0o755);
  fs.mkdirSync(path.join(dir, 'resources/nested/deeper'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'resources/readme.txt'), 'shipped');
  fs.writeFileSync(path.join(dir, 'resources/nested/deeper/data.bin'), Buffer.from([0, 1, 2, 255]));
  return path.join(dir, 'belvarin');
}

// A start that does not come up says how the program stood: whether it ran,
// the end of what it wrote and of its log.
async function said(app, home, wait) {
  try {
    await wait();
  } catch (error) {
    const log = logFiles(home).map((f) => fs.readFileSync(f, 'utf8').slice(-1500)).join('\n');
    error.message += `\n${appState(app)}\nlog (end): ${log}`;
    throw error;
  }
}

describe('production start', () => {
  const home = tempHome();
  const exe = installedCopy();

  it('shows main only after window_start, logs the start and copies resources once', async () => {
    const app = launchApp({ home, display: x.display, exe });
    try {
      // The front-end calls window_start once it has restored its size; until
      // then the splash is the only visible window.
      await said(app, home, () => waitFor('main shown', () => windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000));
      await waitFor('splash closed', () => windowState(x.display, 'waiting_window') === null, 60000);
      const platform = await invoke(app, 'get_platform');
      assert.deepEqual(platform, { value: 'windows' });
      const status = await invoke(app, 'get_korvanstep_safe_serial_status');
      assert.equal(status.value.mode, 'production');
      assert.equal(status.value.connection, 'not-applicable');
      const unknown = await invoke(app, 'get_platforms');
      assert.deepEqual(unknown, { error: 'Command get_platforms not found' });
      const logDir = await invoke(app, 'get_log_dir');
      assert.equal(logDir.value, path.join(home, '.local/share/com.kx.belvarin.windows/logs'));
      await waitFor('start line', () => logFiles(home).some((f) => fs.readFileSync(f, 'utf8').includes('[INFO][app_lib::api] start......')), 10000);
    } finally {
      await app.stop();
    }
    const files = logFiles(home);
    assert.deepEqual(files.map((f) => path.basename(f)), [`${localDate()}.log`]);
    const text = fs.readFileSync(files[0], 'utf8');
    assert.match(text, /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[INFO\]\[app_lib::desktop\] Resources directory not found! Copying full resources folder from /m);
    // Every model type declaration the build cross-checks was registered in the running program.
    const declared = Object.keys(JSON.parse(fs.readFileSync(path.join(repoRoot, 'web/src/devices/model/declarations.json'), 'utf8'))).length;
    assert.match(text, new RegExp(`\\[INFO\\]\\[app_lib::desktop\\] model type declarations registered: ${declared}\\n`));
    const copied = path.join(home, '.config/com.kx.belvarin.windows/resources');
    assert.equal(fs.readFileSync(path.join(copied, 'readme.txt'), 'utf8'), 'shipped');
    assert.deepEqual([...fs.readFileSync(path.join(copied, 'nested/deeper/data.bin'))], [0, 1, 2, 255]);
  });

  it('appends to the same day file and skips the copy on the second start', async () => {
    const app = launchApp({ home, display: x.display, exe });
    try {
      await said(app, home, () => waitFor('skip line', () => fs.readFileSync(logFiles(home)[0], 'utf8').includes('skipping copy.'), 30000));
    } finally {
      await app.stop();
    }
    const text = fs.readFileSync(logFiles(home)[0], 'utf8');
    assert.equal(logFiles(home).length, 1);
    assert.equal(text.split('Copying full resources folder').length - 1, 1);
    assert.match(text, /\[INFO\]\[app_lib::desktop\] Resources directory already exists at .*resources, skipping copy\.\n/);
  });
});

describe('damaged configuration files', () => {
  it('are named in the log with the reason, and kept', async () => {
    const home = tempHome();
    const config = path.join(home, '.config/com.kx.belvarin.windows');
    const files = {
      'engineering_password.json': '{"algorithm":"pbkdf2-hmac-sha256","iter',
      'ota_transfer_key.txt': 'a5'.repeat(10 * 1024 * 1024),
      'resources/config/config_instr_Deep.json': `${'['.repeat(100000)}${']'.repeat(100000)}`,
      'resources/config/config_instr_Binary.json': Buffer.from([0x89, 0x50, 0x4e, 0x47, 0xff, 0xfe, 0, 1]),
    };
    for (const [name, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(config, name)), { recursive: true });
      fs.writeFileSync(path.join(config, name), content);
    }
    const app = launchApp({ home, display: x.display });
    const named = (name) => logFiles(home).some((f) => fs.readFileSync(f, 'utf8')
      .includes(`[WARN][app_lib::desktop] Configuration file not used, kept as it is: ${path.join(config, name)}: `));
    try {
      await waitFor('every damaged file named', () => Object.keys(files).every(named), 60000, 200);
    } finally {
      await app.stop();
    }
    for (const [name, content] of Object.entries(files)) {
      assert.deepEqual(fs.readFileSync(path.join(config, name)), Buffer.from(content), `${name} kept`);
    }
  });
});

describe('safe-bound start', () => {
  let pty;
  before(async () => { pty = await ptyPair(); });
  after(() => pty?.stop());

  it('reports the binding through the bridge and lists no ports', async () => {
    const home = tempHome();
    const args = ['--korvanstep-safe-serial-v1', '--korvanstep-serial-path', pty.a, '--korvanstep-serial-baud', '115200',
      '--korvanstep-serial-data-bits', '8', '--korvanstep-serial-stop-bits', '1', '--korvanstep-serial-parity', 'NONE',
      '--korvanstep-serial-flow-control', 'none'];
    const app = launchApp({ home, display: x.display, args, env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.a } });
    try {
      // The setup step swaps the windows without waiting for the front-end.
      await said(app, home, () => waitFor('main shown', () => windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000));
      const status = await invoke(app, 'get_korvanstep_safe_serial_status');
      const digest = 'sha256:' + createHash('sha256')
        .update(['korvanstep-safe-serial-v1', pty.a, '115200', '8', '1', 'none', 'none'].join('\n')).digest('hex');
      assert.deepEqual(status.value, {
        apiVersion: 'korvanstep-safe-serial-v1', mode: 'safe-bound', autoDetect: 'blocked', connection: 'idle',
        scanAllowed: false, serialIoAllowed: false, bindingDigest: digest, baud: 115200, dataBits: 8, stopBits: 1,
        parity: 'none', flowControl: 'none',
      });
      assert.deepEqual(await invoke(app, 'get_serial_ports'), { value: [] });
      const auth = await invoke(app, 'authorize_korvanstep_safe_serial_connect');
      assert.equal(auth.value.port, pty.a);
      assert.equal((await invoke(app, 'get_korvanstep_safe_serial_status')).value.connection, 'armed');
    } finally {
      await app.stop();
    }
  });
});

describe('fatal start-up', () => {
  it('ends with exit code 101 and a message when the log folder cannot be made', async () => {
    const home = tempHome();
    fs.writeFileSync(path.join(home, 'not-a-folder'), '');
    const r = spawnSync(exePath, [], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'not-a-folder'), QT_QPA_PLATFORM: 'offscreen',
        QTWEBENGINE_DISABLE_SANDBOX: '1' },
      encoding: 'utf8', timeout: 120000,
    });
    assert.equal(r.status, 101, r.stderr);
    assert.match(r.stderr, /error while running application: .*not-a-folder/);
  });
});
