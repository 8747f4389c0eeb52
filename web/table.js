// The switches and trains as text tables beside the map, for screen readers
// and for reading exact values. Rows are made once and their cells updated in
// place, so a focused button keeps its focus.

import { circleOf, trainLetter } from './geometry.js';
import { positionName } from './switch_verdict.js';

function cell(row, tag, text) {
  const element = document.createElement(tag);
  element.textContent = text;
  row.append(element);
  return element;
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// Switch 1, then -1, then 2, -2...: the two switches of a crossover together.
function byCrossover(a, b) {
  return Math.abs(a.Id) - Math.abs(b.Id) || b.Id - a.Id;
}

// `onAsk(id)` asks for the other position of switch `id`.
export function createTables(switchBody, trainBody, onAsk) {
  let switchRows = new Map(); // id -> {row, position, button}
  let trainRows = new Map(); // id -> {x, y, circle}

  function buildSwitchRows(switches) {
    switchBody.replaceChildren();
    switchRows = new Map();
    for (const item of [...switches].sort(byCrossover)) {
      const row = document.createElement('tr');
      cell(row, 'th', String(item.Id)).scope = 'row';
      const position = cell(row, 'td', '');
      const actionCell = cell(row, 'td', '');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'set-switch';
      button.addEventListener('click', () => onAsk(item.Id));
      actionCell.append(button);
      switchBody.append(row);
      switchRows.set(item.Id, { row, position, button });
    }
  }

  function buildTrainRows(trains) {
    trainBody.replaceChildren();
    trainRows = new Map();
    for (const train of trains) {
      const row = document.createElement('tr');
      cell(row, 'th', trainLetter(train.Id)).scope = 'row';
      trainRows.set(train.Id, { x: cell(row, 'td', ''), y: cell(row, 'td', ''), circle: cell(row, 'td', '') });
      trainBody.append(row);
    }
  }

  const sameIds = (rows, items) => rows.size === items.length && items.every((i) => rows.has(i.Id));

  // Shows `snapshot` (or nothing for null); `picked` is the picked switch id;
  // the buttons work only while `live`.
  return function renderTables(snapshot, picked, live) {
    const switches = snapshot?.Switches ?? [];
    const trains = snapshot?.Trains ?? [];
    if (!sameIds(switchRows, switches)) buildSwitchRows(switches);
    if (!sameIds(trainRows, trains)) buildTrainRows(trains);
    for (const item of switches) {
      const { row, position, button } = switchRows.get(item.Id);
      setText(position, positionName(item.IsSwitched));
      const other = positionName(!item.IsSwitched);
      setText(button, `Set ${other}`);
      const label = `Switch ${item.Id}: set ${other}`;
      if (button.getAttribute('aria-label') !== label) button.setAttribute('aria-label', label);
      button.disabled = !live;
      row.classList.toggle('picked', item.Id === picked);
      row.classList.toggle('diverging', item.IsSwitched);
    }
    for (const train of trains) {
      const cells = trainRows.get(train.Id);
      setText(cells.x, train.X.toFixed(1));
      setText(cells.y, train.Y.toFixed(1));
      const circle = circleOf(train.X, train.Y);
      setText(cells.circle, circle ? ['inner', 'middle', 'outer'][circle - 1] : '-');
    }
  };
}
