// The words of the status line and of the notices, from the page's state.

import { positionName } from './switch_verdict.js';
import { snapshotsPerSecond, switchById } from './state.js';

export function connectionText(state) {
  switch (state.phase) {
    case 'connecting':
      return 'Connecting…';
    case 'live': {
      const session = state.ticket ? `, session ${state.ticket.slice(0, 8)}` : '';
      const crashed = state.snapshot?.IsCriticalFailure ? ' CRASHED.' : '';
      return `Connected as ${state.user}${session}.${crashed}`;
    }
    default:
      return 'Not connected.';
  }
}

export function rateText(state, now) {
  return state.phase === 'live' ? `${snapshotsPerSecond(state, now)} snapshots a second` : '';
}

export function roundTripText(state) {
  return state.phase === 'live' && state.roundTrip !== null
    ? `round trip ${Math.round(state.roundTrip)} ms`
    : '';
}

export function pickedText(state) {
  if (state.minusTyped) return 'Picking: - then a digit…';
  if (state.picked === null) return 'No switch picked.';
  const item = switchById(state, state.picked);
  return item ? `Picked: switch ${item.Id}, ${positionName(item.IsSwitched)}.` : `Picked: switch ${state.picked}.`;
}

// Why the session is over, for the notice after it.
export function endedText(end) {
  if (!end) return '';
  switch (end.reason) {
    case 'unreachable':
      return 'Cannot reach the server.';
    case 'garbled':
      return 'The server sent a message this page cannot read, so the session is closed.';
    default:
      return end.code === 1001
        ? 'The server is shutting down and ended the session.'
        : 'The server ended the session.';
  }
}

export const REFUSED_TEXT = 'The server refused the user or token.';
