// Debian's chromium, driven by playwright-core, which downloads no browser of
// its own: the executable comes from CHROMIUM or PATH.

import fs from 'node:fs';
import path from 'node:path';

let playwright;
try {
  playwright = await import('playwright-core');
} catch (error) {
  throw new Error(`playwright-core is missing: run scripts/setup (npm ci in tests/browser). ${error.message}`);
}

// The machine has no network: nothing of chromium's own may try to reach it.
const CHROMIUM_ARGS = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-gpu',
];

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder || '.', 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('no chromium on PATH and CHROMIUM unset: run scripts/setup');
}

export function launchBrowser() {
  return playwright.chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS, timeout: 30000 });
}

// A page of its own context at `viewport`, with the console's errors and
// the page's exceptions gathered in `problems`.
export async function openPage(browser, { viewport = { width: 1280, height: 800 }, colorScheme = 'light', scale = 1 } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, deviceScaleFactor: scale });
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  page.problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') page.problems.push(message.text());
  });
  page.on('pageerror', (error) => page.problems.push(error.message));
  return page;
}

// Where the tests write what they keep: the screenshots.
export function outputFolder() {
  const folder = process.env.KELDANE_TEST_OUTPUT ?? path.join(process.cwd(), 'browser-test-output');
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}
