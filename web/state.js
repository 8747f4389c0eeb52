// The page's model of its session: the phase, the last snapshot, the trains'
// recent positions, the picked switch, a switch request waiting for its
// verdict, the snapshot rate and round trip, and the flag. Plain data and the
// functions that change it; nothing here touches the page.

import { askedLine, switchVerdict } from './switch_verdict.js';

// How far back a train's trail reaches.
export const TRAIL_MS = 800;

export function createState() {
  return {
    phase: 'login', // 'login' | 'connecting' | 'live' | 'ended'
    user: '',
    ticket: '',
    ended: null, // {reason, code} once the session is over
    snapshot: null,
    trails: new Map(), // train id -> [{x, y, t}], oldest first
    arrivals: [], // when the snapshots of the last second arrived
    roundTrip: null, // ms
    picked: null, // switch id
    minusTyped: false,
    request: null, // {id, diverging, askedAt}
    notice: '',
    flag: null, // {Flag, Message}
    version: 0, // counts changes, so the page redraws only when needed
  };
}

export function changed(state) {
  state.version += 1;
}

// A new session is being opened for `user`: everything of the last one goes.
export function beginSession(state, user) {
  Object.assign(state, createState(), { phase: 'connecting', user });
  changed(state);
}

export function loggedIn(state, ticket) {
  state.phase = 'live';
  state.ticket = ticket ?? '';
  changed(state);
}

export function sessionEnded(state, end) {
  state.phase = end.reason === 'refused' ? 'login' : 'ended';
  state.ended = end;
  state.request = null;
  changed(state);
}

export function flagArrived(state, flag) {
  state.flag = { Flag: String(flag.Flag ?? ''), Message: String(flag.Message ?? '') };
  changed(state);
}

export function applySnapshot(state, snapshot, now, roundTrip) {
  state.snapshot = snapshot;
  if (roundTrip !== null) state.roundTrip = roundTrip;
  state.arrivals.push(now);
  while (state.arrivals.length && state.arrivals[0] <= now - 1000) state.arrivals.shift();
  for (const train of snapshot.Trains ?? []) {
    const trail = state.trails.get(train.Id) ?? [];
    trail.push({ x: train.X, y: train.Y, t: now });
    while (trail.length && trail[0].t < now - TRAIL_MS) trail.shift();
    state.trails.set(train.Id, trail);
  }
  if (state.request) {
    const verdict = switchVerdict(state.request, snapshot, now);
    if (verdict !== null) {
      state.notice = verdict;
      state.request = null;
    }
  }
  changed(state);
}

// Snapshots that arrived in the second before `now`.
export function snapshotsPerSecond(state, now) {
  return state.arrivals.filter((t) => t > now - 1000).length;
}

export function switchById(state, id) {
  return state.snapshot?.Switches?.find((s) => s.Id === id) ?? null;
}

export function pickSwitch(state, id) {
  if (!switchById(state, id)) {
    state.notice = `there is no switch ${id}`;
  } else {
    state.picked = id;
    state.notice = '';
  }
  changed(state);
}

// Asks for the other position of switch `id`: returns what to send,
// {id, diverging}, or null.
export function askOtherPosition(state, id, now) {
  const item = switchById(state, id);
  if (!item) return null;
  const diverging = !item.IsSwitched;
  state.picked = id;
  state.request = { id, diverging, askedAt: now };
  state.notice = askedLine(id, diverging);
  changed(state);
  return { id, diverging };
}

// The picked switch in snapshot order `step` places on (+1 next, -1 the one
// before), going round.
function cycle(state, step) {
  const switches = state.snapshot?.Switches ?? [];
  if (!switches.length) return;
  const at = switches.findIndex((s) => s.Id === state.picked);
  const index = at < 0 ? (step > 0 ? 0 : switches.length - 1) : (at + step + switches.length) % switches.length;
  pickSwitch(state, switches[index].Id);
}

// The terminal map's keys: `1`..`6` pick a switch, `-` then a digit the
// negative one, `n` and `N` the next and the one before, space, `t` or Enter
// ask for the picked switch's other position. Returns {handled, send} where
// `send` is a switch request to send, or null.
export function pressKey(state, key, now) {
  const minus = state.minusTyped;
  state.minusTyped = false;
  if (/^[0-9]$/.test(key)) {
    pickSwitch(state, minus ? -Number(key) : Number(key));
    return { handled: true, send: null };
  }
  switch (key) {
    case '-':
      state.minusTyped = !minus;
      changed(state);
      return { handled: true, send: null };
    case 'n':
      cycle(state, +1);
      return { handled: true, send: null };
    case 'N':
      cycle(state, -1);
      return { handled: true, send: null };
    case ' ':
    case 't':
    case 'Enter':
      if (state.picked === null) {
        state.notice = 'pick a switch first';
        changed(state);
        return { handled: true, send: null };
      }
      return { handled: true, send: askOtherPosition(state, state.picked, now) };
    default:
      if (minus) changed(state);
      return { handled: false, send: null };
  }
}
