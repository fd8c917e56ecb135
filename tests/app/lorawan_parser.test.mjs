// The LoRaWAN packet parser in the real app, driven through the WebDriver
// endpoint: a valid frame's result, then input that is not a frame.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { painted } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');

let x;
before(async () => { x = await startXvfb(); fs.mkdirSync(artifacts, { recursive: true }); });
after(() => x?.stop());

async function shot(driver, name) {
  await painted(driver, 1200);
  fs.writeFileSync(path.join(artifacts, `lorawan-parser-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

const text = (driver, testId) => driver.executeScript(
  `const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.textContent.trim() : null;`);
const count = async (driver, testId) => (await driver.findElements(By.css(`[data-testid="${testId}"]`))).length;

describe('LoRaWAN packet parser', () => {
  let session;
  before(async () => { session = await driveApp({ display: x.display }); });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
  });

  async function parse(driver, payload) {
    const box = await driver.findElement(By.css('[data-testid="lorawan-parser-payload"]'));
    await box.clear();
    await box.sendKeys(payload);
    await driver.findElement(By.css('[data-testid="lorawan-parser-parse"]')).click();
  }

  it('after a valid frame, input that is not a frame leaves no earlier result and says why', async () => {
    const { driver } = session;
    await driver.executeScript(
      "localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en');" +
      "location.replace('/desktop/toolbox?tool=lorawanParser');");
    await waitFor('parser', async () => {
      const [e] = await driver.findElements(By.css('[data-testid="lorawan-parser-payload"]'));
      return e && (await e.isDisplayed());
    }, 60000, 250);

    // An unconfirmed uplink: DevAddr 26011BDA, FCnt 1, FPort 1, one payload byte.
    await parse(driver, '40DA1B0126000100AA11223344');
    await waitFor('rows', async () => (await count(driver, 'lorawan-parser-row')) > 0, 10000, 100);
    assert.equal(await text(driver, 'lorawan-parser-type'), 'Unconfirmed Data Up');

    for (const [payload, reason] of [
      ['zzzz', /not|only the digits 0-9 and A-F/i],
      ['40D', /length must be even/],
    ]) {
      await parse(driver, payload);
      const shown = await waitFor(`reason for ${payload}`, () => text(driver, 'lorawan-parser-failure'), 10000, 100);
      assert.match(shown, reason, payload);
      assert.doesNotMatch(shown, payload === 'zzzz' ? /even/ : /A-F/, payload);
      assert.equal(await count(driver, 'lorawan-parser-row'), 0, `no earlier row stays after ${payload}`);
      assert.equal(await text(driver, 'lorawan-parser-type'), '-');
      if (payload === 'zzzz') await shot(driver, 'not-hex');
    }

    // A valid frame again replaces the message with its result.
    await parse(driver, '40DA1B0126000100AA11223344');
    await waitFor('rows again', async () => (await count(driver, 'lorawan-parser-row')) > 0, 10000, 100);
    assert.equal(await count(driver, 'lorawan-parser-failure'), 0);
  });
});
