// The flag: the trains are steered into each other through the page's keys,
// as the end-to-end collision driver does over TCP, and the flag packet shows.
//
// Each circle can be entered only while it is empty, and only one switch may
// stand DIVERGING at a time, so the trains are shuffled one at a time: B to
// the inner circle, A to the outer, B to the middle. Then -3 and -1 are asked
// for at once, before -3 has committed: both commit, both trains run onto the
// inner circle, and the faster catches the slower. The delay of 1.5 s gives
// the second request's keys that long to follow the first's.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import { askWithKeys, connectionState, logIn, switchPosition, trainCircle, waitForFirstSnapshot } from './support/map_page.mjs';

const FLAG = 'keldane{"train" <wreck>}';

const stage = serverAndBrowser({ env: { TICK_RATE: '200', SWITCH_DELAY: '1500', FLAG } });

// Sets `id` DIVERGING, waits for train `letter` to reach `circle`, then sets
// it back to STRAIGHT and waits until that shows.
async function divert(page, id, letter, circle) {
  await askWithKeys(page, id);
  await expect(switchPosition(page, id)).toHaveText('DIVERGING', { timeout: 10000 });
  await expect(trainCircle(page, letter)).toHaveText(circle, { timeout: 20000 });
  await askWithKeys(page, id);
  await expect(switchPosition(page, id)).toHaveText('STRAIGHT', { timeout: 10000 });
}

test('steering the trains into each other shows the flag', { timeout: 120000 }, async () => {
  const page = await openPage(stage.browser);
  await page.goto(stage.server.url);
  await logIn(page);
  await waitForFirstSnapshot(page);
  await expect(trainCircle(page, 'A')).toHaveText('middle');
  await expect(trainCircle(page, 'B')).toHaveText('outer');

  await divert(page, -3, 'B', 'inner');
  await divert(page, 6, 'A', 'outer');
  await divert(page, 2, 'B', 'middle');

  // The race: -1 is asked for while -3 still waits for its delay.
  await askWithKeys(page, -3);
  await askWithKeys(page, -1);

  const flag = page.getByRole('region', { name: 'Flag' });
  await expect(flag).toBeVisible({ timeout: 30000 });
  await expect(flag.getByRole('alert')).toHaveText(`Critical failure (core dumped) ${FLAG}`);
  await expect(connectionState(page)).toHaveText(/CRASHED\.$/);
  await stage.server.waitForLine('[INFO] [PLC] Switch -1 committed to DIVERGING');
  assert.deepEqual(page.problems, []);
});
