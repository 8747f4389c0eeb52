// Whether a switch change the operator asked for has shown, in the terminal
// map's words. The server never answers a switch request, so the page watches
// its snapshots: the change shows, or a snapshot a second after the request
// still has the old position (refused, or still waiting for its delay).

// The default hardware delay is 200 ms; a second leaves room for a tick, a
// snapshot and a busy machine.
export const VERDICT_WAIT_MS = 1000;

export function positionName(diverging) {
  return diverging ? 'DIVERGING' : 'STRAIGHT';
}

export function askedLine(id, diverging) {
  return `asked for switch ${id} to go ${positionName(diverging)}; the interlocking decides`;
}

// The line for `request` ({id, diverging, askedAt}) once `snapshot`, which
// arrived at `now`, settles it, or null while the change may still come.
export function switchVerdict(request, snapshot, now) {
  const item = snapshot.Switches?.find((s) => s.Id === request.id);
  if (!item) return `there is no switch ${request.id}`;
  if (item.IsSwitched === request.diverging) {
    return `switch ${request.id} is ${positionName(request.diverging)} now`;
  }
  if (now - request.askedAt < VERDICT_WAIT_MS) return null;
  return `switch ${request.id} still ${positionName(item.IsSwitched)}: refused or still pending; the server log says which`;
}
