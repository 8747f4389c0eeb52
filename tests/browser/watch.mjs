// A watcher in the browser, for keldane-attack --browser: the map's page at
// the address given, in Chromium, logged in with ACCESS_USER and
// ACCESS_TOKEN. Once a second it writes one line of JSON on standard output:
// the seconds since it logged in, the snapshots the page's WebSocket received
// in that second, and whether the session was open. It runs until killed.
//
//   node tests/browser/watch.mjs http://127.0.0.1:8080/

import { launchBrowser, openPage } from './support/browser.mjs';
import { logIn } from './support/map_page.mjs';

const [url] = process.argv.slice(2);
const browser = await launchBrowser();
const page = await openPage(browser);
let snapshots = 0;
let open = false;
page.on('websocket', (socket) => {
  open = true;
  socket.on('framereceived', ({ payload }) => {
    if (String(payload).startsWith('{"Type":2,')) snapshots += 1;
  });
  socket.on('close', () => {
    open = false;
  });
});
await page.goto(url);
await logIn(page, { user: process.env.ACCESS_USER, token: process.env.ACCESS_TOKEN });
const start = Date.now();
setInterval(() => {
  process.stdout.write(`${JSON.stringify({ t: (Date.now() - start) / 1000, snapshots, open })}\n`);
  snapshots = 0;
}, 1000);
