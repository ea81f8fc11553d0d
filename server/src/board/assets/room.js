// A room's page: its plan (/rooms/<room>), the projector on the wall
// (/rooms/<room>/projector, read-only) and the record to print and sign
// (/rooms/<room>/record). The push channel says when something changed; the
// page then fetches its room's state, so it never reloads itself.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const tokenQuery = token ? '?token=' + encodeURIComponent(token) : '';

const pathParts = location.pathname.split('/').filter((part) => part !== '');
const roomName = decodeURIComponent(pathParts[1] || '');
const mode = pathParts[2] === 'projector' ? 'projector' : pathParts[2] === 'record' ? 'record' : 'plan';
const roomPath = '/rooms/' + encodeURIComponent(roomName);

const seatLook = {
  unassigned: { mark: '·', word: '空座' },
  'not-connected': { mark: '—', word: '未连接' },
  'login-window': { mark: '○', word: '待登录' },
  'logged-in': { mark: '✔', word: '已登录' },
  'wrong-seat': { mark: '⚠', word: '坐错位置' },
  throttled: { mark: '⊘', word: '已限制' },
  'workstation-down': { mark: '✖', word: '机器掉线' },
  finished: { mark: '■', word: '已结束' },
};

const actionWord = { moved: '换座', admitted: '准许迟到入场', note: '备注', 'exam-over': '考试结束' };

let room = null;
let actions = [];
let lastState = {};
let fetching = false;
let fetchAgain = false;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

function clockTime(iso) {
  return iso ? iso.substring(11, 16) : '';
}

function setLink(state, text) {
  const link = document.getElementById('link');
  link.className = 'link link-' + state;
  link.textContent = text;
}

// A seat as the server sends it: { room, seat }.
function seatName(seat) {
  return seat ? seat.room + ' ' + seat.seat + ' 号座' : '';
}

// On the record a seat's state is what happened to its candidate.
function recordWord(seat) {
  if (seat.state === 'not-connected' || seat.state === 'login-window') {
    if (seat.candidateLoggedInAddress) return '在其他座位';
    return seat.firstLogin ? '已离开' : '未到';
  }
  if (seat.state === 'logged-in') return '在座';
  return (seatLook[seat.state] || { word: seat.state }).word;
}

function whoAt(seat) {
  if (seat.state === 'wrong-seat') return seat.occupantNumber + (seat.occupantName ? ' ' + seat.occupantName : '');
  if (!seat.candidateNumber) return '';
  return seat.candidateNumber + (seat.name ? ' ' + seat.name : '');
}

function seatNote(seat) {
  const parts = [];
  if (seat.state === 'wrong-seat') {
    parts.push(seat.occupantAssignedSeat ? '应坐 ' + seatName(seat.occupantAssignedSeat) : '本场无座位');
    if (seat.candidateNumber) parts.push('本座应为 ' + seat.candidateNumber);
  }
  if (seat.candidateLoggedInAddress) {
    parts.push('考生在 ' + (seat.candidateLoggedInAt ? seatName(seat.candidateLoggedInAt) : seat.candidateLoggedInAddress));
  }
  if (seat.since && (seat.state === 'workstation-down' || seat.state === 'finished')) parts.push('自 ' + clockTime(seat.since));
  if (seat.late) parts.push('迟到，待准许');
  return parts.join('；');
}

// A seat with a candidate on the plan is a button (Tab, Enter) that opens its
// dialog; its note is written on it, not left to a tooltip.
function seatBox(seat) {
  const look = seatLook[seat.state] || { mark: '?', word: seat.state };
  const actionable = mode === 'plan' && Boolean(seat.candidateNumber);
  const box = element(actionable ? 'button' : 'div', 'seat state-' + seat.state);
  box.dataset.seat = seat.seat;
  box.dataset.state = seat.state;
  const label = element('span', 'seat-label');
  label.append(element('span', null, seat.seat), element('span', 'seat-mark', look.mark));
  // The number and the name each kept whole: a narrow seat breaks between them.
  const who = element('span', 'seat-who');
  const [number, ...name] = (mode === 'projector' ? (seat.state === 'wrong-seat' ? seat.occupantNumber : seat.candidateNumber) || '' : whoAt(seat)).split(' ');
  who.append(element('span', 'seat-whole', number));
  if (name.length) who.append(' ', element('span', 'seat-whole', name.join(' ')));
  box.append(label, who);
  const word = element('span', 'seat-word', look.word + (seat.since && seat.state === 'workstation-down' ? ' ' + clockTime(seat.since) : ''));
  box.append(word);
  const note = seatNote(seat);
  if (note && mode !== 'projector') box.append(element('span', 'seat-note', note));
  if (actionable) {
    box.type = 'button';
    box.classList.add('actionable');
    box.dataset.focusKey = 'seat:' + seat.seat;
    box.setAttribute('aria-haspopup', 'dialog');
    box.addEventListener('click', () => openSeat(seat));
  }
  return box;
}

function renderCounts() {
  const counts = room.counts;
  document.getElementById('count-seats').textContent = counts.seats;
  document.getElementById('count-assigned').textContent = counts.assigned;
  document.getElementById('count-present').textContent = counts.present;
  document.getElementById('count-absent').textContent = counts.absent;
  document.getElementById('count-wrong').textContent = counts.wrongSeats;
  document.getElementById('count-down').textContent = counts.down;
  document.getElementById('count-finished').textContent = counts.finished;
}

function renderGrid() {
  const grid = document.getElementById('grid');
  const unplaced = document.getElementById('unplaced');
  grid.replaceChildren();
  unplaced.replaceChildren();
  const placed = room.seats.filter((seat) => seat.row && seat.column);
  const columns = Math.max(1, ...placed.map((seat) => seat.column));
  grid.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
  for (const seat of placed) {
    const box = seatBox(seat);
    box.style.gridRow = seat.row;
    box.style.gridColumn = seat.column;
    grid.append(box);
  }
  for (const seat of room.seats.filter((seat) => !(seat.row && seat.column))) unplaced.append(seatBox(seat));
  document.getElementById('unplaced-title').hidden = unplaced.childElementCount === 0;
  const legend = document.getElementById('legend');
  if (legend.childElementCount === 0) {
    for (const [state, look] of Object.entries(seatLook)) {
      legend.append(element('li', 'state-' + state, look.mark + ' ' + look.word));
    }
  }
}

// A move as the record says it: where to, from where, why.
function moveText(action) {
  return '换到 ' + seatName(action.to) + (action.from ? '，原 ' + seatName(action.from) : '') +
    (action.text ? '（' + action.text + '）' : '');
}

function recordLines(candidateNumber) {
  // A seat with no candidate has no lines: an exam-over line names nobody.
  if (!candidateNumber) return [];
  return actions.filter((action) => action.candidateNumber === candidateNumber)
    .map((action) => clockTime(action.time) + ' ' + (action.kind === 'moved' ? moveText(action)
      : (actionWord[action.kind] || action.kind) + (action.text && action.kind !== 'admitted' ? '：' + action.text : '')));
}

function renderTable() {
  const body = document.getElementById('table-body');
  body.replaceChildren();
  for (const seat of room.seats) {
    const look = seatLook[seat.state] || { mark: '?', word: seat.state };
    const row = element('tr', 'row-' + seat.state);
    row.dataset.seat = seat.seat;
    const note = seatNote(seat);
    const number = seat.state === 'wrong-seat' && !seat.candidateNumber ? seat.occupantNumber : seat.candidateNumber;
    const name = seat.state === 'wrong-seat' && !seat.candidateNumber ? seat.occupantName : seat.name;
    const word = mode === 'record' ? recordWord(seat) : look.mark + ' ' + look.word;
    row.append(element('td', null, seat.seat), element('td', null, word + (note ? '（' + note + '）' : '')),
      element('td', null, number), element('td', null, name), element('td', null, clockTime(seat.firstLogin)));
    const record = element('td', 'record-only', recordLines(seat.candidateNumber).join('\n'));
    record.style.whiteSpace = 'pre-line';
    row.append(record);
    body.append(row);
  }
}

function renderRecordFoot() {
  const foot = document.getElementById('record-foot');
  foot.hidden = mode !== 'record';
  if (foot.hidden) return;
  const counts = room.counts;
  const over = actions.find((action) => action.kind === 'exam-over');
  document.getElementById('record-totals').textContent =
    `座位 ${counts.seats}，应到 ${counts.assigned}，实到 ${counts.assigned - counts.absent}，未到 ${counts.absent}，` +
    `坐错位置 ${counts.wrongSeats}，机器掉线 ${counts.down}` + (over ? `；考试结束 ${clockTime(over.time)}` : '');
  // Pins the audit log as it stood when this record was printed.
  const audit = lastState.audit;
  document.getElementById('record-audit').textContent = audit && audit.digest
    ? `审计日志截至第 ${audit.seq} 行，摘要 ${audit.digest}` : '';
}

// Every push redraws the page; the element with the keyboard focus and the
// scroll positions are put back, so that a push never moves a reader.
function keepingFocusAndScroll(draw) {
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.focusKey : undefined;
  const scrolled = [document.scrollingElement, ...document.querySelectorAll('.side')]
    .filter(Boolean).map((node) => [node, node.scrollLeft, node.scrollTop]);
  draw();
  if (focused) {
    const again = document.querySelector(`[data-focus-key="${CSS.escape(focused)}"]`);
    if (again && again !== document.activeElement) again.focus({ preventScroll: true });
  }
  for (const [node, left, top] of scrolled) {
    if (node.scrollLeft !== left || node.scrollTop !== top) node.scrollTo(left, top);
  }
}

function render(state) {
  keepingFocusAndScroll(() => draw(state));
}

function draw(state) {
  lastState = state;
  room = state.room;
  actions = state.seatingActions || [];
  document.getElementById('room-name').textContent = room.name;
  document.title = room.name + ' · ' + document.getElementById('mode-title').textContent;
  const session = state.session || {};
  document.getElementById('session').textContent = (session.startTime ? '开考 ' + session.startTime.substring(0, 16).replace('T', ' ') + ' · ' : '') +
    (state.now ? '更新于 ' + state.now.substring(11, 19) : '');
  const banner = document.getElementById('banner');
  banner.hidden = !room.examOverAt;
  // A room's own token has no centre to go back to and cannot reload the plan.
  document.getElementById('reload-plan').hidden = state.wholeCentre === false;
  document.getElementById('link-board').hidden = state.wholeCentre === false;
  banner.textContent = room.examOverAt ? '本考场考试已于 ' + clockTime(room.examOverAt) + ' 结束：此后关闭的机器记为已结束' : '';
  renderCounts();
  renderGrid();
  renderTable();
  renderRecordFoot();
  document.body.dataset.loaded = 'true';
}

async function fetchRoom() {
  if (fetching) {
    fetchAgain = true;
    return;
  }
  fetching = true;
  try {
    const response = await fetch('/api' + roomPath + (mode === 'projector' ? '/projector-state' : '/state') + tokenQuery);
    if (response.ok) {
      render(await response.json());
    } else {
      setLink('lost', response.status === 403 ? '无权查看此考场' : '读取失败 ' + response.status);
    }
  } finally {
    fetching = false;
    if (fetchAgain) {
      fetchAgain = false;
      fetchRoom();
    }
  }
}

async function post(path, body) {
  const response = await fetch(path + tokenQuery, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Exam-Board': '1' },
    body: JSON.stringify(body || {}),
  });
  let answer = {};
  try { answer = await response.json(); } catch (ignored) { /* a body that is not JSON */ }
  return { ok: response.ok, status: response.status, error: answer.error || '' };
}

let dialogSeat = null;

function openSeat(seat) {
  dialogSeat = seat;
  document.getElementById('seat-title').textContent = '座位 ' + seat.seat + '：' + whoAt(seat);
  document.getElementById('seat-detail').textContent = (seatLook[seat.state] || {}).word + (seatNote(seat) ? '（' + seatNote(seat) + '）' : '');
  const target = document.getElementById('move-target');
  target.replaceChildren();
  for (const spare of room.seats.filter((other) => !other.candidateNumber && other.state !== 'wrong-seat')) {
    const option = element('option', null, spare.seat);
    option.value = spare.seat;
    target.append(option);
  }
  document.getElementById('seat-admit').hidden = !seat.late;
  document.getElementById('seat-error').textContent = '';
  document.getElementById('seat-dialog').showModal();
}

// The dialog gives the focus back to its seat, drawn anew since it opened.
function seatDialogClosed() {
  if (!dialogSeat) return;
  const box = document.querySelector(`[data-focus-key="${CSS.escape('seat:' + dialogSeat.seat)}"]`);
  if (box) box.focus();
}

async function moveSeat(event) {
  event.preventDefault();
  const target = document.getElementById('move-target').value;
  if (!dialogSeat || !target) return;
  const result = await post('/api/candidates/' + encodeURIComponent(dialogSeat.candidateNumber) + '/move',
    { room: roomName, seat: target, reason: document.getElementById('move-reason').value });
  if (!result.ok) {
    document.getElementById('seat-error').textContent =
      result.status === 409 ? '该座位已有在座考生' : '未能换座：' + result.error;
    return;
  }
  document.getElementById('seat-dialog').close();
  fetchRoom();
}

async function admit() {
  if (!dialogSeat) return;
  const result = await post('/api/candidates/' + encodeURIComponent(dialogSeat.candidateNumber) + '/admit');
  if (!result.ok) {
    document.getElementById('seat-error').textContent = '未能准许：' + result.error;
    return;
  }
  document.getElementById('seat-dialog').close();
  fetchRoom();
}

async function examOver() {
  if (!confirm('确认 ' + roomName + ' 考试结束？此后关闭的机器记为已结束。')) return;
  const result = await post('/api' + roomPath + '/exam-over');
  if (!result.ok) alert('未能记录：' + result.error);
  fetchRoom();
}

async function reloadPlan() {
  const result = await post('/api/rooms/reload');
  alert(result.ok ? '座位表已重新读取' : '座位表未更改：' + result.error);
  fetchRoom();
}

function start() {
  document.body.classList.add('mode-' + mode);
  document.documentElement.classList.add('mode-' + mode);
  document.getElementById('mode-title').textContent = { plan: '座位图', projector: '投影', record: '考场记录' }[mode];
  document.getElementById('link-plan').href = roomPath + tokenQuery;
  document.getElementById('link-projector').href = roomPath + '/projector' + tokenQuery;
  document.getElementById('link-record').href = roomPath + '/record' + tokenQuery;
  document.getElementById('seat-form').addEventListener('submit', moveSeat);
  document.getElementById('seat-cancel').addEventListener('click', () => document.getElementById('seat-dialog').close());
  document.getElementById('seat-admit').addEventListener('click', admit);
  document.getElementById('seat-dialog').addEventListener('close', seatDialogClosed);
  document.getElementById('exam-over').addEventListener('click', examOver);
  document.getElementById('reload-plan').addEventListener('click', reloadPlan);
  const source = new EventSource('/api' + roomPath + '/events' + tokenQuery);
  source.onopen = () => setLink('live', '实时');
  source.onmessage = () => fetchRoom();
  source.onerror = () => setLink(source.readyState === EventSource.CLOSED ? 'lost' : 'connecting',
    source.readyState === EventSource.CLOSED ? '连接已断开，请刷新' : '连接中断，正在重连…');
  fetchRoom();
}

start();
