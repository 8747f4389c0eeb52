// The level as the page sees it, and where its points fall on the canvas.
// The three circles share one centre; the map keeps north up as the terminal
// map does: the world's y axis points up the screen.

export const CENTER = Object.freeze({ x: 400, y: 300 });
export const RADII = Object.freeze([100, 200, 300]);

// CSS pixels kept free around the outer circle for the switch labels.
const MARGIN = 36;

// The projection that fits the outer circle, centred, into a canvas of
// `width` x `height` CSS pixels.
export function fitProjection(width, height) {
  const outer = RADII[RADII.length - 1];
  const scale = Math.max(0.01, (Math.min(width, height) - 2 * MARGIN) / (2 * outer));
  const middleX = width / 2;
  const middleY = height / 2;
  return {
    scale,
    toScreen(x, y) {
      return { x: middleX + (x - CENTER.x) * scale, y: middleY - (y - CENTER.y) * scale };
    },
  };
}

// The circle (1 inner, 2 middle, 3 outer) a point lies on, or 0 for none.
export function circleOf(x, y) {
  const radius = Math.hypot(x - CENTER.x, y - CENTER.y);
  const index = RADII.findIndex((r) => Math.abs(radius - r) < 0.5);
  return index + 1;
}

// Train 1 is A, train 2 is B.
export function trainLetter(id) {
  return id === 1 ? 'A' : id === 2 ? 'B' : `#${id}`;
}
