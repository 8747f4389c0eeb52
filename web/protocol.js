// The game's messages: one JSON envelope {"Type":N,"Payload":"<JSON text>"}
// per WebSocket text message, exactly as on the game's TCP port.

export const Type = Object.freeze({
  Auth: 1,
  StateUpdate: 2,
  SetSwitch: 3,
  RequestUpdate: 4,
  AuthResponse: 5,
  Flag: 99,
});

function envelope(type, payload) {
  return JSON.stringify({ Type: type, Payload: JSON.stringify(payload) });
}

export function authMessage(user, token) {
  return envelope(Type.Auth, { Username: user, Password: token });
}

export function requestUpdateMessage() {
  return JSON.stringify({ Type: Type.RequestUpdate });
}

// `diverging` true asks for DIVERGING, false for STRAIGHT.
export function setSwitchMessage(id, diverging) {
  return envelope(Type.SetSwitch, { SwitchId: id, TargetSwitched: diverging });
}

// The type and decoded payload of one message from the server; throws on
// anything that is not an envelope.
export function decodeMessage(text) {
  const outer = JSON.parse(text);
  if (typeof outer !== 'object' || outer === null || typeof outer.Type !== 'number') {
    throw new Error('not an envelope');
  }
  const payload = typeof outer.Payload === 'string' ? JSON.parse(outer.Payload) : null;
  return { type: outer.Type, payload };
}
