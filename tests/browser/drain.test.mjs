// A drain: SIGTERM to the server closes the session's WebSocket, the page
// says the server ended it and offers to reconnect; once a new server
// listens on the same ports, Reconnect logs in again with the credentials the
// tab kept.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './support/browser.mjs';
import { startServer } from './support/server.mjs';
import { expect } from './support/expect.mjs';
import { connectionState, logIn, trainPosition } from './support/map_page.mjs';

const SESSION_STARTED = '[INFO] [Session] Client started new session: ';

let first;
let second;
let browser;

before(async () => {
  first = await startServer({ env: { DRAIN_TIMEOUT: '1' } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await first?.kill();
  await second?.kill();
});

test('a drain ends the session, and Reconnect logs in to the next server', { timeout: 90000 }, async () => {
  const page = await openPage(browser);
  await page.goto(first.url);
  await logIn(page);
  await expect(connectionState(page)).toHaveText(/^Connected as operator/);
  await first.waitForLine(SESSION_STARTED);

  // The server's close frame says 1001, going away (it takes what the page
  // sent and it has not read before it closes, so that the frame is not lost
  // to a reset), and the page says the server is shutting down.
  const exited = first.terminate();
  await expect(page.getByRole('alert').filter({ hasText: 'ended the session' }))
    .toHaveText('The server is shutting down and ended the session.', { timeout: 15000 });
  const reconnect = page.getByRole('button', { name: 'Reconnect' });
  await expect(reconnect).toBeVisible();
  await expect(reconnect).toBeFocused();
  await expect(connectionState(page)).toHaveText('Not connected.');
  assert.deepEqual(await exited, { code: 0, signal: null });

  second = await startServer({ webPort: first.webPort, port: first.port });
  await reconnect.click();
  await expect(connectionState(page)).toHaveText(/^Connected as operator/);
  await expect(reconnect).toBeHidden();
  await second.waitForLine(SESSION_STARTED);
  await expect.poll(() => trainPosition(page, 'A'), { message: 'a snapshot from the new server' })
    .toSatisfy((p) => p.x !== 0 || p.y !== 0, 'a placed train');
});
