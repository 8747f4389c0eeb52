// Wires the page together: the login form, the session and its snapshot
// rate, the keys and clicks, and one render a frame of the map, the tables
// and the status line from the page's state.

import { openSession, sessionUrl } from './connection.js';
import { createPoller } from './polling.js';
import {
  applySnapshot, askOtherPosition, beginSession, createState, flagArrived, loggedIn, pressKey,
  sessionEnded,
} from './state.js';
import { drawMap, readPalette } from './drawing.js';
import { createTables } from './table.js';
import { installControls } from './controls.js';
import { REFUSED_TEXT, connectionText, endedText, pickedText, rateText, roundTripText } from './status.js';

const byId = (id) => document.getElementById(id);
const ui = {
  loginPanel: byId('login-panel'),
  loginForm: byId('login-form'),
  user: byId('login-user'),
  token: byId('login-token'),
  loginError: byId('login-error'),
  endedPanel: byId('ended-panel'),
  endedText: byId('ended-text'),
  reconnect: byId('reconnect'),
  flagPanel: byId('flag-panel'),
  flagMessage: byId('flag-message'),
  flagText: byId('flag-text'),
  live: byId('live'),
  mapArea: byId('map-area'),
  canvas: byId('map'),
  picked: byId('picked'),
  notice: byId('notice'),
  connection: byId('connection-state'),
  rate: byId('snapshot-rate'),
  roundTrip: byId('round-trip'),
};

const state = createState();
// The credentials live in this tab's memory only, for reconnecting.
let credentials = null;
let session = null;

const poller = createPoller({
  send: () => session?.requestUpdate() ?? false,
  isHidden: () => document.hidden,
});

function connect() {
  beginSession(state, credentials.user);
  ui.loginError.textContent = '';
  session = openSession(sessionUrl(window.location), {
    user: credentials.user,
    token: credentials.token,
    onLogin(reply) {
      loggedIn(state, reply.Ticket);
      ui.token.value = '';
      showPanels();
      ui.canvas.focus();
      poller.start();
    },
    onSnapshot(snapshot) {
      applySnapshot(state, snapshot, performance.now(), poller.answered());
    },
    onFlag(flag) {
      flagArrived(state, flag);
      ui.flagMessage.textContent = state.flag.Message;
      ui.flagText.textContent = state.flag.Flag;
      showPanels();
    },
    onEnd(end) {
      poller.stop();
      session = null;
      sessionEnded(state, end);
      showPanels();
      if (end.reason === 'refused') {
        ui.loginError.textContent = REFUSED_TEXT;
        ui.token.focus();
      } else {
        ui.endedText.textContent = endedText(end);
        ui.reconnect.focus();
      }
    },
  });
  showPanels();
}

// Which panels show for the phase; while connecting they stay as they were.
function showPanels() {
  const phase = state.phase;
  if (phase === 'connecting') return;
  ui.loginPanel.hidden = phase !== 'login';
  ui.endedPanel.hidden = phase !== 'ended';
  ui.live.hidden = !(phase === 'live' || (phase === 'ended' && state.snapshot));
  ui.live.classList.toggle('stale', phase === 'ended');
  ui.flagPanel.hidden = state.flag === null;
}

ui.loginForm.addEventListener('submit', (event) => {
  event.preventDefault();
  if (state.phase === 'connecting') return;
  const user = ui.user.value;
  const token = ui.token.value;
  if (!user || !token) {
    ui.loginError.textContent = 'Give the user and the access token.';
    (user ? ui.token : ui.user).focus();
    return;
  }
  credentials = { user, token };
  connect();
});

ui.reconnect.addEventListener('click', () => {
  if (credentials && state.phase !== 'connecting') connect();
});

document.addEventListener('visibilitychange', () => poller.visibilityChanged());

function sendSwitch(request) {
  if (request) session?.setSwitch(request.id, request.diverging);
}

const renderTables = createTables(byId('switch-rows'), byId('train-rows'), (id) => {
  if (state.phase === 'live') sendSwitch(askOtherPosition(state, id, performance.now()));
});

installControls({
  canvas: ui.canvas,
  switches: () => state.snapshot?.Switches ?? [],
  onKey(key) {
    if (state.phase !== 'live') return false;
    const { handled, send } = pressKey(state, key, performance.now());
    sendSwitch(send);
    return handled;
  },
  onSwitch(id) {
    if (state.phase === 'live') sendSwitch(askOtherPosition(state, id, performance.now()));
  },
});

// The map's size: a square that fits its area's width and the window's height.
function fitCanvas() {
  const top = ui.mapArea.getBoundingClientRect().top + window.scrollY;
  const room = Math.min(ui.mapArea.clientWidth, Math.max(260, window.innerHeight - top - 12));
  const side = Math.max(200, Math.floor(room));
  const dpr = window.devicePixelRatio || 1;
  if (ui.canvas.style.width !== `${side}px`) {
    ui.canvas.style.width = `${side}px`;
    ui.canvas.style.height = `${side}px`;
  }
  const pixels = Math.round(side * dpr);
  if (ui.canvas.width !== pixels || ui.canvas.height !== pixels) {
    ui.canvas.width = pixels;
    ui.canvas.height = pixels;
  }
  return { width: side, height: side, dpr };
}

let palette = readPalette(document.documentElement);
window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
  palette = readPalette(document.documentElement);
  drawn = null;
});

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// What the last frame drew, so a frame draws only when something changed.
let drawn = null;

function frame() {
  const now = performance.now();
  setText(ui.connection, connectionText(state));
  setText(ui.rate, rateText(state, now));
  setText(ui.roundTrip, roundTripText(state));
  if (!ui.live.hidden) {
    const view = fitCanvas();
    const key = `${state.version} ${view.width} ${view.dpr}`;
    if (key !== drawn) {
      drawn = key;
      drawMap(ui.canvas.getContext('2d'), view, state, palette);
      renderTables(state.snapshot, state.picked, state.phase === 'live');
      setText(ui.picked, pickedText(state));
      setText(ui.notice, state.notice);
    }
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
