// One session with the server over a WebSocket on the page's own host: logs
// in, hands on what the server sends, and tells how the session ended.

import { Type, authMessage, decodeMessage, requestUpdateMessage, setSwitchMessage } from './protocol.js';

export function sessionUrl(location) {
  return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
}

// How a session ended, as `onEnd` is told:
//   'unreachable': the socket never opened;
//   'refused':     it opened, and closed before the login reply (the server
//                  sends none to a refused login);
//   'ended':       it closed after the login (`code` 1001: the server drains);
//   'garbled':     the server sent a message that is no envelope.
export function openSession(url, { user, token, onLogin, onSnapshot, onFlag, onEnd }) {
  const socket = new WebSocket(url);
  let opened = false;
  let loggedIn = false;
  let garbled = false;
  let over = false;

  socket.addEventListener('open', () => {
    opened = true;
    socket.send(authMessage(user, token));
  });

  socket.addEventListener('message', (event) => {
    if (over || typeof event.data !== 'string') return;
    let message;
    try {
      message = decodeMessage(event.data);
    } catch {
      garbled = true;
      socket.close();
      return;
    }
    if (message.type === Type.AuthResponse) {
      loggedIn = true;
      onLogin(message.payload ?? {});
    } else if (message.type === Type.StateUpdate && message.payload) {
      onSnapshot(message.payload);
    } else if (message.type === Type.Flag && message.payload) {
      onFlag(message.payload);
    }
  });

  socket.addEventListener('close', (event) => {
    if (over) return;
    over = true;
    let reason = 'ended';
    if (garbled) reason = 'garbled';
    else if (!opened) reason = 'unreachable';
    else if (!loggedIn) reason = 'refused';
    onEnd({ reason, code: event.code });
  });

  const sendIfOpen = (text) => {
    if (socket.readyState !== WebSocket.OPEN) return false;
    socket.send(text);
    return true;
  };

  return {
    requestUpdate: () => sendIfOpen(requestUpdateMessage()),
    setSwitch: (id, diverging) => sendIfOpen(setSwitchMessage(id, diverging)),
    close: () => socket.close(),
  };
}
