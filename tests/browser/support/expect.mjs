// Web-first assertions: each one reads again and again until it holds or its
// time is up (5 s unless told), then fails saying what it saw last.
// playwright-core brings no test runner, so no `expect` of its own.

import assert from 'node:assert/strict';

const DEFAULT_TIMEOUT = 5000;
const STEP_MS = 25;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const normalise = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

// Calls `read` until `holds(value)`; returns the value, or throws `describe(value)`.
async function retry(read, holds, describe, timeout = DEFAULT_TIMEOUT) {
  const deadline = Date.now() + timeout;
  let last;
  let lastError = null;
  for (;;) {
    try {
      last = await read(Math.max(1, deadline - Date.now()));
      lastError = null;
      if (holds(last)) return last;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= deadline) {
      throw new assert.AssertionError({
        message: `${describe(last)} after ${timeout} ms${lastError ? ` (${lastError.message.split('\n')[0]})` : ''}`,
      });
    }
    await pause(STEP_MS);
  }
}

const matches = (expected) => (text) =>
  expected instanceof RegExp ? expected.test(normalise(text)) : normalise(text) === normalise(expected);

export function expect(locator) {
  const textOf = (timeout) => locator.textContent({ timeout: Math.min(timeout, 1000) });
  return {
    toHaveText(expected, { timeout } = {}) {
      return retry(textOf, matches(expected), (text) => `${locator} has text "${normalise(text)}", not ${expected}`, timeout);
    },
    toBeVisible({ timeout } = {}) {
      return retry(() => locator.isVisible(), (visible) => visible, () => `${locator} is not visible`, timeout);
    },
    toBeHidden({ timeout } = {}) {
      return retry(() => locator.isHidden(), (hidden) => hidden, () => `${locator} is still visible`, timeout);
    },
    toBeFocused({ timeout } = {}) {
      return retry((t) => locator.evaluate((element) => element === document.activeElement, null, { timeout: Math.min(t, 1000) }),
        (focused) => focused, () => `${locator} is not focused`, timeout);
    },
  };
}

// expect.poll(read).toSatisfy(predicate, what): calls `read` until its value
// passes.
expect.poll = (read, { timeout, message } = {}) => {
  const say = (text) => (message ? `${message}: ${text}` : text);
  return {
    toSatisfy(predicate, what = 'the condition') {
      return retry(read, predicate, (value) => say(`${JSON.stringify(value)} does not meet ${what}`), timeout);
    },
  };
};
