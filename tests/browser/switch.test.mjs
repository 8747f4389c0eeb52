// A click on switch -3 on the map: the interlocking moves it, and within the
// hardware delay the table says DIVERGING and the map draws it in the
// DIVERGING colour.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import {
  logIn, map, near, sampleMap, switchNotice, switchOnMap, switchPosition, waitForFirstSnapshot,
} from './support/map_page.mjs';

const stage = serverAndBrowser({ env: { SWITCH_DELAY: '200' } });

test('clicking switch -3 on the map sets it DIVERGING', { timeout: 60000 }, async () => {
  const page = await openPage(stage.browser);
  await page.goto(stage.server.url);
  await logIn(page);
  await waitForFirstSnapshot(page);
  await expect(switchPosition(page, -3)).toHaveText('STRAIGHT');
  const before = await expect.poll(() => sampleMap(page, -3))
    .toSatisfy((s) => near(s.switchRgb, s.colours.background), 'a hollow STRAIGHT mark');
  assert.ok(!near(before.switchRgb, before.colours.diverging));

  await map(page).click({ position: await switchOnMap(page, -3) });
  await expect(page.getByText('Picked: switch -3')).toBeVisible();

  // The delay is 200 ms and a snapshot follows within 100 ms more; the rest
  // is room for a busy machine.
  await expect(switchPosition(page, -3)).toHaveText('DIVERGING', { timeout: 3000 });
  await expect(switchNotice(page)).toHaveText('switch -3 is DIVERGING now');
  await expect.poll(() => sampleMap(page, -3), { message: 'switch -3 on the map' })
    .toSatisfy((s) => near(s.switchRgb, s.colours.diverging), 'the DIVERGING colour');
  await stage.server.waitForLine('[INFO] [PLC] Switch -3 committed to DIVERGING.');
  assert.deepEqual(page.problems, []);
});
