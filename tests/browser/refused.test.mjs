// A switch the interlocking refuses (switch 1 right after login: it leads
// onto the middle circle, where train A runs): the server sends nothing back,
// and a second later the page says so, as the terminal map does.

import { test } from 'node:test';
import { openPage } from './support/browser.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import { logIn, switchNotice, switchPosition, waitForFirstSnapshot } from './support/map_page.mjs';

const stage = serverAndBrowser();

test('a refused switch request says so after the delay', { timeout: 60000 }, async () => {
  const page = await openPage(stage.browser);
  await page.goto(stage.server.url);
  await logIn(page);
  await waitForFirstSnapshot(page);

  await page.getByRole('button', { name: 'Switch 1: set DIVERGING' }).click();
  await expect(switchNotice(page)).toHaveText(
    'switch 1 still STRAIGHT: refused or still pending; the server log says which', { timeout: 4000 });
  await expect(switchPosition(page, 1)).toHaveText('STRAIGHT');
  await stage.server.waitForLine('[INFO] [PLC] Received Request: Switch 1 -> DIVERGING');
});
