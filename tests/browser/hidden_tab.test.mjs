// The snapshot rate follows the tab: about ten a second while it is visible,
// none while it is hidden, and again once it is shown.

import { test } from 'node:test';
import { openPage } from './support/browser.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import { logIn, waitForFirstSnapshot } from './support/map_page.mjs';

const stage = serverAndBrowser();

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
  const page = await openPage(stage.browser);
  await page.goto(stage.server.url);
  await logIn(page);
  await waitForFirstSnapshot(page);
  const rate = page.getByText(/^\d+ snapshots a second$/);
  await expect(rate).toHaveText(/^([6-9]|1[0-2]) snapshots a second$/);

  await setHidden(page, true);
  await expect(rate).toHaveText('0 snapshots a second', { timeout: 5000 });

  await setHidden(page, false);
  await expect(rate).toHaveText(/^([6-9]|1[0-2]) snapshots a second$/, { timeout: 5000 });
});
