// A wrong token: the server closes the connection without a reply, the page
// says the user or token was refused, and no session was started.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { serverAndBrowser } from './support/stage.mjs';
import { expect } from './support/expect.mjs';
import { connectionState, logIn } from './support/map_page.mjs';

const stage = serverAndBrowser();

test('a wrong token is refused and leaves no session', { timeout: 60000 }, async () => {
  const page = await openPage(stage.browser);
  await page.goto(stage.server.url);
  await logIn(page, { token: 'NotTheT0ken' });

  await expect(page.getByRole('alert').filter({ hasText: 'refused' }))
    .toHaveText('The server refused the user or token.');
  await expect(page.getByRole('button', { name: 'Log in' })).toBeVisible();
  await expect(connectionState(page)).toHaveText('Not connected.');
  await expect(page.getByRole('table', { name: 'Switches' })).toBeHidden();

  await stage.server.waitForLine('[WARN] [Auth] Invalid credentials from ');
  assert.ok(!stage.server.hasLine('[INFO] [Session] Client started new session'), stage.server.log());
});
