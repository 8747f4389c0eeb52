// Draws the live map on a canvas: a pure function of the last snapshot, the
// trains' trails, the picked switch, the canvas size and the colours.

import { RADII, CENTER, circleOf, fitProjection, trainLetter } from './geometry.js';

// The radius in CSS pixels of a switch's mark, for a projection's scale.
export function switchMarkRadius(scale) {
  return Math.min(9, Math.max(6, scale * 12));
}

// The colours of the map, read from the page's CSS custom properties.
export function readPalette(element) {
  const style = getComputedStyle(element);
  const get = (name) => style.getPropertyValue(name).trim();
  return {
    background: get('--map-bg'),
    track: get('--track'),
    crossover: get('--crossover'),
    straight: get('--straight'),
    diverging: get('--diverging'),
    picked: get('--picked'),
    label: get('--label'),
    trains: { 1: get('--train-a'), 2: get('--train-b') },
  };
}

function drawTracks(ctx, projection, palette) {
  const middle = projection.toScreen(CENTER.x, CENTER.y);
  ctx.strokeStyle = palette.track;
  ctx.lineWidth = 3;
  for (const radius of RADII) {
    ctx.beginPath();
    ctx.arc(middle.x, middle.y, radius * projection.scale, 0, 2 * Math.PI);
    ctx.stroke();
  }
}

// Switch k and switch -k join the same two points: a dashed line between them.
function drawCrossovers(ctx, projection, switches, palette) {
  ctx.strokeStyle = palette.crossover;
  ctx.lineWidth = 1.5;
  ctx.setLineDash([4, 4]);
  for (const item of switches) {
    if (item.Id <= 0) continue;
    const partner = switches.find((s) => s.Id === -item.Id);
    if (!partner) continue;
    const a = projection.toScreen(item.X, item.Y);
    const b = projection.toScreen(partner.X, partner.Y);
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
  }
  ctx.setLineDash([]);
}

// The track a train covered lately, in its colour; a move from one circle to
// another leaves no trail between the two.
function drawTrails(ctx, projection, trails, palette) {
  ctx.lineWidth = 5;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.globalAlpha = 0.5;
  for (const [id, trail] of trails) {
    ctx.strokeStyle = palette.trains[id] ?? palette.label;
    ctx.beginPath();
    let circle = 0;
    for (const point of trail) {
      const on = circleOf(point.x, point.y);
      const at = projection.toScreen(point.x, point.y);
      if (on !== 0 && on === circle) ctx.lineTo(at.x, at.y);
      else ctx.moveTo(at.x, at.y);
      circle = on;
    }
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
  ctx.lineCap = 'butt';
  ctx.lineJoin = 'miter';
}

// STRAIGHT: a hollow circle; DIVERGING: a filled diamond. The id stands
// beside the mark, away from the centre.
function drawSwitches(ctx, projection, switches, picked, palette) {
  const size = switchMarkRadius(projection.scale);
  const middle = projection.toScreen(CENTER.x, CENTER.y);
  ctx.font = '600 12px system-ui, sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const item of switches) {
    const at = projection.toScreen(item.X, item.Y);
    if (item.IsSwitched) {
      ctx.fillStyle = palette.diverging;
      ctx.beginPath();
      ctx.moveTo(at.x, at.y - size - 1);
      ctx.lineTo(at.x + size + 1, at.y);
      ctx.lineTo(at.x, at.y + size + 1);
      ctx.lineTo(at.x - size - 1, at.y);
      ctx.closePath();
      ctx.fill();
    } else {
      ctx.fillStyle = palette.background;
      ctx.strokeStyle = palette.straight;
      ctx.lineWidth = 2.5;
      ctx.beginPath();
      ctx.arc(at.x, at.y, size - 1, 0, 2 * Math.PI);
      ctx.fill();
      ctx.stroke();
    }
    if (item.Id === picked) {
      ctx.strokeStyle = palette.picked;
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.arc(at.x, at.y, size + 5, 0, 2 * Math.PI);
      ctx.stroke();
    }
    const dx = at.x - middle.x;
    const dy = at.y - middle.y;
    const length = Math.hypot(dx, dy) || 1;
    const away = size + 14;
    ctx.fillStyle = palette.label;
    ctx.fillText(String(item.Id), at.x + (dx / length) * away, at.y + (dy / length) * away);
  }
}

function drawTrains(ctx, projection, trains, palette) {
  ctx.font = '700 14px system-ui, sans-serif';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  for (const train of trains) {
    if (circleOf(train.X, train.Y) === 0) continue; // not placed yet
    const at = projection.toScreen(train.X, train.Y);
    const colour = palette.trains[train.Id] ?? palette.label;
    ctx.fillStyle = colour;
    ctx.strokeStyle = palette.background;
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(at.x, at.y, 8, 0, 2 * Math.PI);
    ctx.fill();
    ctx.stroke();
    ctx.fillText(trainLetter(train.Id), at.x + 10, at.y - 10);
  }
}

// `view`: {width, height} in CSS pixels and `dpr`, the device pixels per CSS
// pixel; `scene`: {snapshot, trails, picked}.
export function drawMap(ctx, view, scene, palette) {
  ctx.setTransform(view.dpr, 0, 0, view.dpr, 0, 0);
  ctx.fillStyle = palette.background;
  ctx.fillRect(0, 0, view.width, view.height);
  const projection = fitProjection(view.width, view.height);
  drawTracks(ctx, projection, palette);
  const switches = scene.snapshot?.Switches ?? [];
  drawCrossovers(ctx, projection, switches, palette);
  drawTrails(ctx, projection, scene.trails, palette);
  drawSwitches(ctx, projection, switches, scene.picked, palette);
  drawTrains(ctx, projection, scene.snapshot?.Trains ?? [], palette);
}

// The switch whose mark holds the CSS-pixel point (x, y) of a canvas of
// `width` x `height`, within a finger's reach, or null.
export function switchAt(switches, width, height, x, y) {
  const projection = fitProjection(width, height);
  const reach = Math.max(18, switchMarkRadius(projection.scale) + 8);
  let best = null;
  let bestDistance = reach;
  for (const item of switches) {
    const at = projection.toScreen(item.X, item.Y);
    const distance = Math.hypot(at.x - x, at.y - y);
    if (distance <= bestDistance) {
      best = item;
      bestDistance = distance;
    }
  }
  return best;
}
