// The page's modules that touch no page, under node alone: the envelopes,
// the snapshot rate, the terminal map's keys, the switch verdicts and the
// notice after a session.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Type, authMessage, decodeMessage, requestUpdateMessage, setSwitchMessage } from '../../web/protocol.js';
import { createPoller } from '../../web/polling.js';
import { applySnapshot, askOtherPosition, createState, pressKey } from '../../web/state.js';
import { switchVerdict } from '../../web/switch_verdict.js';
import { endedText } from '../../web/status.js';

function snapshot(diverging = []) {
  const ids = [1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6];
  return {
    Trains: [{ Id: 1, X: 500, Y: 473.2 }, { Id: 2, X: 100, Y: 300 }],
    Switches: ids.map((Id) => ({ Id, IsSwitched: diverging.includes(Id), X: 0, Y: 0 })),
    IsCriticalFailure: false,
  };
}

test('envelopes carry their payload as JSON text', () => {
  assert.deepEqual(JSON.parse(authMessage('operator', 'abc"def')), {
    Type: 1, Payload: '{"Username":"operator","Password":"abc\\"def"}',
  });
  assert.equal(requestUpdateMessage(), '{"Type":4}');
  assert.deepEqual(JSON.parse(JSON.parse(setSwitchMessage(-3, true)).Payload), { SwitchId: -3, TargetSwitched: true });
  const flag = decodeMessage('{"Type":99,"Payload":"{\\"Flag\\":\\"x<y>\\",\\"Message\\":\\"m\\"}"}\n');
  assert.deepEqual(flag, { type: Type.Flag, payload: { Flag: 'x<y>', Message: 'm' } });
  assert.throws(() => decodeMessage(''));
  assert.throws(() => decodeMessage('[1]'));
});

// A clock and timers that move only when told.
function fakeTime() {
  let clock = 0;
  let timers = [];
  return {
    now: () => clock,
    setTimer: (fn, ms) => {
      const timer = { at: clock + ms, fn };
      timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => {
      timers = timers.filter((t) => t !== timer);
    },
    advance(ms) {
      const end = clock + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        clock = due.at;
        due.fn();
      }
      clock = end;
    },
  };
}

test('the poller keeps one request outstanding, at most ten a second, none while hidden', () => {
  const time = fakeTime();
  const sent = [];
  let hidden = false;
  const poller = createPoller({ send: () => (sent.push(time.now()), true), isHidden: () => hidden, ...time });
  poller.start();
  time.advance(0);
  assert.deepEqual(sent, [0]);
  time.advance(500); // no answer: nothing more goes out
  assert.deepEqual(sent, [0]);
  assert.equal(poller.answered(), 500); // the round trip
  time.advance(0);
  assert.deepEqual(sent, [0, 500]); // answered late: the next leaves at once
  time.advance(20);
  assert.equal(poller.answered(), 20);
  time.advance(79);
  assert.deepEqual(sent, [0, 500]); // answered early: the next waits for 100 ms after the last
  time.advance(1);
  assert.deepEqual(sent, [0, 500, 600]);

  hidden = true;
  poller.visibilityChanged();
  poller.answered();
  time.advance(5000);
  assert.deepEqual(sent, [0, 500, 600]);
  hidden = false;
  poller.visibilityChanged();
  time.advance(0);
  assert.deepEqual(sent, [0, 500, 600, 5600]);
  poller.stop();
  poller.answered();
  time.advance(1000);
  assert.equal(sent.length, 4);
});

test('the keys pick switches and ask for their other position', () => {
  const state = createState();
  applySnapshot(state, snapshot([-3]), 0, null);
  assert.deepEqual(pressKey(state, '4', 0), { handled: true, send: null });
  assert.equal(state.picked, 4);
  pressKey(state, '-', 0);
  pressKey(state, '3', 0);
  assert.equal(state.picked, -3);
  assert.deepEqual(pressKey(state, ' ', 10).send, { id: -3, diverging: false });
  assert.equal(state.notice, 'asked for switch -3 to go STRAIGHT; the interlocking decides');
  pressKey(state, '9', 20);
  assert.equal(state.notice, 'there is no switch 9');
  assert.equal(state.picked, -3);
  pressKey(state, 'n', 20);
  assert.equal(state.picked, -4);
  pressKey(state, 'N', 20);
  pressKey(state, 'N', 20);
  assert.equal(state.picked, -2);
  assert.equal(pressKey(state, 'x', 20).handled, false);
});

test('a switch request is settled as the terminal map says', () => {
  const state = createState();
  applySnapshot(state, snapshot(), 0, null);
  askOtherPosition(state, 1, 100);
  applySnapshot(state, snapshot(), 600, 1);
  assert.equal(state.notice, 'asked for switch 1 to go DIVERGING; the interlocking decides');
  applySnapshot(state, snapshot(), 1100, 1);
  assert.equal(state.notice, 'switch 1 still STRAIGHT: refused or still pending; the server log says which');
  assert.equal(state.request, null);

  askOtherPosition(state, -3, 2000);
  applySnapshot(state, snapshot([-3]), 2250, 1);
  assert.equal(state.notice, 'switch -3 is DIVERGING now');
  assert.equal(switchVerdict({ id: 7, diverging: true, askedAt: 0 }, snapshot(), 0), 'there is no switch 7');
});

test('the notice after a session says how it ended', () => {
  assert.equal(endedText({ reason: 'ended', code: 1001 }), 'The server is shutting down and ended the session.');
  assert.equal(endedText({ reason: 'ended', code: 1006 }), 'The server ended the session.');
  assert.equal(endedText({ reason: 'unreachable', code: 1006 }), 'Cannot reach the server.');
});
