// Keyboard only: Tab to the form, type, Enter; then the terminal map's keys
// move a switch, and Tab reaches the table's labelled buttons.

import { test } from 'node:test';
import { openPage } from './support/browser.mjs';
import { USER, TOKEN } from './support/server.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import { askWithKeys, map, switchNotice, switchPosition, waitForFirstSnapshot } from './support/map_page.mjs';

const stage = serverAndBrowser();

test('logging in and moving a switch by keyboard alone', { timeout: 60000 }, async () => {
  const page = await openPage(stage.browser);
  await page.goto(stage.server.url);

  await page.keyboard.press('Tab');
  await expect(page.getByLabel('User')).toBeFocused();
  await page.keyboard.type(USER);
  await page.keyboard.press('Tab');
  await expect(page.getByLabel('Access token')).toBeFocused();
  await page.keyboard.type(TOKEN);
  await page.keyboard.press('Enter');
  await waitForFirstSnapshot(page);
  await expect(map(page)).toBeFocused();

  await askWithKeys(page, -3);
  await expect(page.getByText(/^Picked: switch -3/)).toBeVisible();
  await expect(switchPosition(page, -3)).toHaveText('DIVERGING', { timeout: 3000 });
  await expect(switchNotice(page)).toHaveText('switch -3 is DIVERGING now');

  // Space again asks for the picked switch's other position.
  await page.keyboard.press(' ');
  await expect(switchPosition(page, -3)).toHaveText('STRAIGHT', { timeout: 3000 });

  // Tab leaves the map for the table's buttons, each named for what it
  // does: 1, -1, 2, -2, 3, then -3, whose button moves it again.
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Switch 1: set DIVERGING' })).toBeFocused();
  for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
  const button = page.getByRole('button', { name: 'Switch -3: set DIVERGING' });
  await expect(button).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(switchPosition(page, -3)).toHaveText('DIVERGING', { timeout: 3000 });
  await expect(page.getByRole('button', { name: 'Switch -3: set STRAIGHT' })).toBeFocused();
});
