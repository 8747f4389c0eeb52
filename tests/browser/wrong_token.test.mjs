// A wrong token: the server closes the connection without a reply, the page
// says the user or token was refused, and no session was started.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './support/browser.mjs';
import { startServer } from './support/server.mjs';
import { expect } from './support/expect.mjs';
import { connectionState, logIn } from './support/map_page.mjs';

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

test('a wrong token is refused and leaves no session', { timeout: 60000 }, async () => {
  const page = await openPage(browser);
  await page.goto(server.url);
  await logIn(page, { token: 'NotTheT0ken' });

  await expect(page.getByRole('alert').filter({ hasText: 'refused' }))
    .toHaveText('The server refused the user or token.');
  await expect(page.getByRole('button', { name: 'Log in' })).toBeVisible();
  await expect(connectionState(page)).toHaveText('Not connected.');
  await expect(page.getByRole('table', { name: 'Switches' })).toBeHidden();

  await server.waitForLine('[WARN] [Auth] Invalid credentials from ');
  assert.ok(!server.hasLine('[INFO] [Session] Client started new session'), server.log());
});
