// The snapshot rate follows the tab: about ten a second while it is visible,
// none while it is hidden, and again once it is shown.

import { test, before, after } from 'node:test';
import { launchBrowser, openPage } from './support/browser.mjs';
import { startServer } from './support/server.mjs';
import { expect } from './support/expect.mjs';
import { logIn, waitForFirstSnapshot } from './support/map_page.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.kill();
});

// Headless chromium never hides a tab: the test says it is hidden, or shown,
// as the browser would, and tells the page.
function setHidden(page, hidden) {
  return page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

test('no snapshots are asked for while the tab is hidden', { timeout: 60000 }, async () => {
  const page = await openPage(browser);
  await page.goto(server.url);
  await logIn(page);
  await waitForFirstSnapshot(page);
  const rate = page.getByText(/^\d+ snapshots a second$/);
  await expect(rate).toHaveText(/^([6-9]|1[0-2]) snapshots a second$/);

  await setHidden(page, true);
  await expect(rate).toHaveText('0 snapshots a second', { timeout: 5000 });

  await setHidden(page, false);
  await expect(rate).toHaveText(/^([6-9]|1[0-2]) snapshots a second$/, { timeout: 5000 });
});
