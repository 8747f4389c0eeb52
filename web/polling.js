// The snapshot rate: about ten RequestUpdate a second while the tab is
// visible, one outstanding at a time (the next leaves after the answer or
// 100 ms after the last request, whichever is later), none while it is hidden.

export const POLL_INTERVAL_MS = 100;

// `send()` sends one RequestUpdate and says whether it went out; `isHidden()`
// tells whether the tab is hidden now; `now`, `setTimer` and `clearTimer` are
// the clock and timers, replaceable for a test.
export function createPoller({
  send, isHidden, now = () => performance.now(), setTimer = setTimeout, clearTimer = clearTimeout,
}) {
  let running = false;
  let sentAt = null; // when the outstanding request left, or null
  let lastSentAt = -Infinity;
  let timer = null;

  function schedule() {
    if (!running || sentAt !== null || timer !== null || isHidden()) return;
    const wait = Math.max(0, lastSentAt + POLL_INTERVAL_MS - now());
    timer = setTimer(() => {
      timer = null;
      if (!running || sentAt !== null || isHidden()) return;
      if (send()) {
        sentAt = now();
        lastSentAt = sentAt;
      }
    }, wait);
  }

  return {
    start() {
      running = true;
      schedule();
    },
    stop() {
      running = false;
      sentAt = null;
      if (timer !== null) clearTimer(timer);
      timer = null;
    },
    // A snapshot arrived: returns the round trip in ms of the request it
    // answers, or null when none was outstanding.
    answered() {
      const roundTrip = sentAt === null ? null : now() - sentAt;
      sentAt = null;
      schedule();
      return roundTrip;
    },
    // The tab was shown or hidden.
    visibilityChanged() {
      if (isHidden() && timer !== null) {
        clearTimer(timer);
        timer = null;
      }
      schedule();
    },
  };
}
