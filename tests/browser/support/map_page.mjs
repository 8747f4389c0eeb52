// What the tests do on the page and read off it: by role and label, and the
// map's pixels at the points where the level and the tables put things.

import { USER, TOKEN } from './server.mjs';
import { expect } from './expect.mjs';

export async function logIn(page, { user = USER, token = TOKEN } = {}) {
  await page.getByLabel('User').fill(user);
  await page.getByLabel('Access token').fill(token);
  await page.getByRole('button', { name: 'Log in' }).click();
}

// The status line's connection state ("Connected as operator, ...").
export const connectionState = (page) => page.getByRole('banner').getByRole('status');

// The line that says what became of the last switch request.
export const switchNotice = (page) =>
  page.getByRole('complementary', { name: 'Switches and trains' }).getByRole('status');

export const map = (page) => page.getByRole('img', { name: /Live map/ });

function rowOf(page, table, header) {
  return page
    .getByRole('table', { name: table })
    .getByRole('row')
    .filter({ has: page.getByRole('rowheader', { name: header, exact: true }) });
}

// The Position cell of switch `id` in the switch table.
export const switchPosition = (page, id) => rowOf(page, 'Switches', String(id)).getByRole('cell').first();

// Train `letter`'s position as the train table shows it.
export async function trainPosition(page, letter) {
  const cells = rowOf(page, 'Trains', letter).getByRole('cell');
  return { x: Number(await cells.nth(0).textContent()), y: Number(await cells.nth(1).textContent()) };
}

// Where each switch stands in the level: its circle and its angle there.
export const SWITCH_PLACES = {
  1: [1, 0], [-1]: [2, 0], 2: [1, Math.PI], [-2]: [2, Math.PI],
  3: [1, Math.PI / 3], [-3]: [3, Math.PI / 3], 4: [1, (4 * Math.PI) / 3], [-4]: [3, (4 * Math.PI) / 3],
  5: [2, (5 * Math.PI) / 3], [-5]: [3, (5 * Math.PI) / 3], 6: [2, (2 * Math.PI) / 3], [-6]: [3, (2 * Math.PI) / 3],
};

// Reads, in the page and within one task (so no frame is drawn in between):
// the train table, the map's colours, and the canvas pixels at a point of
// each circle away from the trains, at train A and at switch `switchId`.
// Uses the page's own projection (geometry.js).
export function sampleMap(page, switchId = -3) {
  return map(page).evaluate(async (canvas, { switchPlace }) => {
    const { fitProjection, CENTER, RADII, circleOf } = await import('/geometry.js');
    const box = canvas.getBoundingClientRect();
    const ratio = canvas.width / box.width;
    const projection = fitProjection(box.width, box.height);
    const context = canvas.getContext('2d');
    const pixel = (x, y) => {
      const at = projection.toScreen(x, y);
      const data = context.getImageData(Math.floor(at.x * ratio), Math.floor(at.y * ratio), 1, 1).data;
      return [data[0], data[1], data[2]];
    };
    const table = [...document.querySelectorAll('table')].find((t) => t.caption?.textContent === 'Trains');
    const trains = {};
    for (const row of table.tBodies[0].rows) {
      trains[row.cells[0].textContent] = { x: Number(row.cells[1].textContent), y: Number(row.cells[2].textContent) };
    }
    const style = getComputedStyle(document.documentElement);
    const colour = (name) => style.getPropertyValue(name).trim();
    const colours = {
      background: colour('--map-bg'), track: colour('--track'), straight: colour('--straight'),
      diverging: colour('--diverging'), trainA: colour('--train-a'), trainB: colour('--train-b'),
    };
    const angleOf = (p) => Math.atan2(p.y - CENTER.y, p.x - CENTER.x);
    const apart = (a, b) => Math.abs(Math.atan2(Math.sin(a - b), Math.cos(a - b)));
    const circles = RADII.map((radius, index) => {
      const near = Object.values(trains).filter((t) => circleOf(t.x, t.y) === index + 1).map(angleOf);
      let best = null;
      for (let k = 0; k < 6; k++) {
        const angle = Math.PI / 6 + (k * Math.PI) / 3;
        const room = Math.min(Math.PI, ...near.map((a) => apart(a, angle)));
        if (!best || room > best.room) best = { angle, room };
      }
      const x = CENTER.x + radius * Math.cos(best.angle);
      const y = CENTER.y + radius * Math.sin(best.angle);
      return { radius, angle: best.angle, rgb: pixel(x, y) };
    });
    const [circle, angle] = switchPlace;
    const switchRgb = pixel(CENTER.x + RADII[circle - 1] * Math.cos(angle), CENTER.y + RADII[circle - 1] * Math.sin(angle));
    return { trains, colours, circles, trainA: pixel(trains.A.x, trains.A.y), switchRgb, ratio };
  }, { switchPlace: SWITCH_PLACES[switchId] });
}

// The CSS-pixel point of switch `id` on the map, to click.
export function switchOnMap(page, id) {
  return map(page).evaluate(async (canvas, [circle, angle]) => {
    const { fitProjection, CENTER, RADII } = await import('/geometry.js');
    const box = canvas.getBoundingClientRect();
    const at = fitProjection(box.width, box.height).toScreen(
      CENTER.x + RADII[circle - 1] * Math.cos(angle), CENTER.y + RADII[circle - 1] * Math.sin(angle));
    return { x: at.x, y: at.y };
  }, SWITCH_PLACES[id]);
}

export function rgbOf(hex) {
  const digits = hex.replace('#', '');
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
}

// Whether two colours are the same but for anti-aliasing.
export function near(rgb, hex, tolerance = 30) {
  const want = rgbOf(hex);
  return rgb.every((value, i) => Math.abs(value - want[i]) <= tolerance);
}

// Train `letter`'s circle as the train table shows it: inner, middle, outer.
export const trainCircle = (page, letter) => rowOf(page, 'Trains', letter).getByRole('cell').nth(2);

// The terminal map's keys for "pick switch `id`, ask for its other position".
export async function askWithKeys(page, id) {
  if (id < 0) await page.keyboard.press('-');
  await page.keyboard.press(String(Math.abs(id)));
  await page.keyboard.press(' ');
}

// Waits until the page is logged in and shows its first snapshot (before it,
// the keys find no switch to pick).
export async function waitForFirstSnapshot(page) {
  await expect(connectionState(page)).toHaveText(/^Connected as operator/);
  await expect(switchPosition(page, 1)).toHaveText(/^(STRAIGHT|DIVERGING)$/);
}
