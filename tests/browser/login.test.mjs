// Logging in: the map draws its circles and train A where the train table
// says, the trains move, the status line counts snapshots and the round
// trip, and the token stays out of the URL and the tab's storage.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { TOKEN } from './support/server.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import { connectionState, logIn, map, near, sampleMap, trainPosition } from './support/map_page.mjs';

const stage = serverAndBrowser();

test('after logging in the map draws the circles and train A, and the trains move', { timeout: 60000 }, async () => {
  const page = await openPage(stage.browser, { scale: 2 });
  await page.goto(stage.server.url);
  await logIn(page);
  await expect(connectionState(page)).toHaveText(/^Connected as operator, session [0-9a-f]{8}\.$/);
  await stage.server.waitForLine('[INFO] [Session] Client started new session: ');

  // A snapshot is in the table, with both trains on a circle.
  const first = await expect.poll(() => trainPosition(page, 'A'), { message: 'train A in the table' })
    .toSatisfy((p) => p.x !== 0 || p.y !== 0, 'a placed train');

  // Each circle is drawn at a point away from the trains, and train A where the table puts it.
  const sample = await expect.poll(() => sampleMap(page), { message: 'the map' })
    .toSatisfy((s) => s.circles.every((c) => near(c.rgb, s.colours.track)) && near(s.trainA, s.colours.trainA),
      'the circles in the track colour and train A in its colour');
  assert.equal(sample.ratio, 2, 'the canvas has two device pixels per CSS pixel');

  // The trains move between two snapshots.
  await expect.poll(() => trainPosition(page, 'A'), { message: 'train A moves' })
    .toSatisfy((p) => p.x !== first.x || p.y !== first.y, 'a new position');

  // The status line: about ten snapshots a second, and a round trip.
  await expect(page.getByText(/^\d+ snapshots a second$/)).toHaveText(/^([6-9]|1[0-2]) snapshots a second$/);
  await expect(page.getByText(/^round trip \d+ ms$/)).toBeVisible();

  // The token is in no URL, cookie or storage of the tab.
  assert.ok(!page.url().includes(TOKEN));
  const kept = await page.evaluate(() => ({
    cookie: document.cookie, local: localStorage.length, session: sessionStorage.length, href: location.href,
  }));
  assert.deepEqual({ ...kept, href: kept.href.includes('?') }, { cookie: '', local: 0, session: 0, href: false });
  await expect(page.getByLabel('Access token')).toBeHidden();

  await expect(map(page)).toBeVisible();
  assert.deepEqual(page.problems, [], 'no console errors (a CSP violation would be one)');
});
