// The real server and a browser, for every test of one file: started before
// them, ended after them, however they end.

import { before, after } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { startServer } from './server.mjs';

// `options` go to startServer. The server and the browser are the stage's
// `server` and `browser` once the file's tests run.
export function serverAndBrowser(options) {
  const stage = { server: undefined, browser: undefined };
  before(async () => {
    stage.server = await startServer(options);
    stage.browser = await launchBrowser();
  });
  after(async () => {
    await stage.browser?.close();
    await stage.server?.kill();
  });
  return stage;
}
