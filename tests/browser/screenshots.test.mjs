// The map at 1280 x 800 (light) and on a 390 x 844 phone (light and dark),
// kept as test output; the phone's page is no wider than its screen.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, openPage, outputFolder } from './support/browser.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import { askWithKeys, logIn, map, near, sampleMap, switchPosition, waitForFirstSnapshot } from './support/map_page.mjs';

const stage = serverAndBrowser();

const SIZES = [
  { name: 'browser-map-1280x800.png', viewport: { width: 1280, height: 800 }, colorScheme: 'light' },
  { name: 'browser-map-390x844.png', viewport: { width: 390, height: 844 }, colorScheme: 'light' },
  { name: 'browser-map-390x844-dark.png', viewport: { width: 390, height: 844 }, colorScheme: 'dark' },
];

for (const size of SIZES) {
  test(`screenshot ${size.name}`, { timeout: 60000 }, async () => {
    const page = await openPage(stage.browser, size);
    await page.goto(stage.server.url);
    await logIn(page);
    await waitForFirstSnapshot(page);
    await askWithKeys(page, -3);
    await expect(switchPosition(page, -3)).toHaveText('DIVERGING', { timeout: 3000 });
    // Trails of several snapshots, and the mark drawn in the DIVERGING colour.
    await expect(page.getByText(/^\d+ snapshots a second$/)).toHaveText(/^([5-9]|1\d) snapshots a second$/);
    await expect.poll(() => sampleMap(page, -3)).toSatisfy((s) => near(s.switchRgb, s.colours.diverging), 'a DIVERGING mark');

    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= size.viewport.width, `the page is ${width} px wide`);
    const box = await map(page).boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= size.viewport.width, 'the map fits across');
    assert.ok(box.width >= Math.min(size.viewport.width, size.viewport.height) * 0.8, 'the map fills the screen');

    const file = path.join(outputFolder(), size.name);
    await page.screenshot({ path: file });
    console.log(`wrote ${file}`);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
}
