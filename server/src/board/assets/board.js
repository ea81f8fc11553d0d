// The board page: one push channel (server-sent events) brings the whole
// state first and then what changed; the page never reloads itself. Views
// are tables of columns, so that a view (rooms, seats) is one more entry.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const tokenQuery = token ? '?token=' + encodeURIComponent(token) : '';

const board = {
  session: {},
  candidates: new Map(),    // candidate number -> row, roster order
  workstations: new Map(),  // address -> row
  events: new Map(),        // id -> event
};

const kKeptEvents = 200;

const candidateStatus = {
  present: { mark: '✔', word: '在座' },
  absent: { mark: '—', word: '未到' },
  left: { mark: '↩', word: '已离开' },
};

const workstationState = {
  'logged-in': { mark: '✔', word: '已登录' },
  connected: { mark: '○', word: '登录窗口' },
  throttled: { mark: '⊘', word: '已限制' },
  disconnected: { mark: '✖', word: '已断开' },
};

const refusalReason = {
  'unknown candidate': '准考证号不存在',
  'wrong ID-card number': '身份证号不符',
  'second seat': '已在其他机器登录',
  throttled: '机器已被限制',
  malformed: '请求格式错误',
};

// ---- helpers -------------------------------------------------------------

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

function clockTime(iso) {
  return iso ? iso.substring(11, 19) : '';
}

function nameOf(candidateNumber) {
  const candidate = board.candidates.get(candidateNumber);
  return candidate ? candidate.name : '';
}

function who(candidateNumber) {
  const name = nameOf(candidateNumber);
  return name ? `${candidateNumber} ${name}` : candidateNumber;
}

function badge(kind, table) {
  const look = table[kind] || { mark: '?', word: kind };
  return element('span', `badge badge-${kind}`, `${look.mark} ${look.word}`);
}

// ---- views: tables of columns --------------------------------------------

const views = {
  candidates: {
    rows: () => board.candidates.values(),
    key: (row) => row.candidateNumber,
    rowClass: (row) => `row-${row.status}`,
    statuses: [['', '全部状态'], ['present', '在座'], ['absent', '未到'], ['left', '已离开']],
    status: (row) => row.status,
    searchText: (row) => [row.candidateNumber, row.name, row.workstation, candidateStatus[row.status].word,
      ...row.notes.map((note) => note.text)].join(' '),
    columns: [
      { title: '准考证号', cell: (row) => row.candidateNumber },
      { title: '姓名', cell: (row) => row.name },
      { title: '身份证号', cell: (row) => row.idCard },
      { title: '状态', cell: (row) => badge(row.status, candidateStatus) },
      { title: '机器', cell: (row) => row.workstation },
      { title: '首次登录', cell: (row) => clockTime(row.firstLogin) },
      { title: '最近登录', cell: (row) => clockTime(row.lastLogin) },
      { title: '输错', cell: (row) => row.failedAttempts ? element('span', 'failures', String(row.failedAttempts)) : '' },
      { title: '备注', className: 'wrap', cell: (row) => row.notes.length ? row.notes[row.notes.length - 1].text : '' },
      { title: '操作', className: 'actions', cell: candidateActions },
    ],
  },
  workstations: {
    rows: () => board.workstations.values(),
    key: (row) => row.address,
    rowClass: (row) => `row-${row.state}`,
    statuses: [['', '全部状态'], ['logged-in', '已登录'], ['connected', '登录窗口'], ['throttled', '已限制'],
      ['disconnected', '已断开']],
    status: (row) => row.state,
    searchText: (row) => [row.address, row.candidateNumber, nameOf(row.candidateNumber),
      workstationState[row.state].word].join(' '),
    columns: [
      { title: 'IP 地址', cell: (row) => row.address },
      { title: '状态', cell: (row) => badge(row.state, workstationState) },
      { title: '考生', cell: (row) => row.candidateNumber ? who(row.candidateNumber) : '' },
      { title: '连接时间', cell: (row) => clockTime(row.connectedSince) },
      { title: '断开时间', cell: (row) => clockTime(row.disconnectedAt) },
      { title: '近一分钟输错', cell: (row) => row.failuresLastMinute ? element('span', 'failures', String(row.failuresLastMinute)) : '' },
      { title: '连接数', cell: (row) => String(row.connections) },
    ],
  },
};

let currentView = 'candidates';

function candidateActions(row) {
  const cell = document.createDocumentFragment();
  if (row.status === 'present') {
    const release = element('button', 'small release', '释放座位');
    release.type = 'button';
    release.dataset.candidate = row.candidateNumber;
    release.dataset.focusKey = `release:${row.candidateNumber}`;
    release.addEventListener('click', () => openAction('release', row.candidateNumber));
    cell.append(release);
  }
  const note = element('button', 'small note', '备注');
  note.type = 'button';
  note.dataset.focusKey = `note:${row.candidateNumber}`;
  note.addEventListener('click', () => openAction('note', row.candidateNumber));
  cell.append(note);
  return cell;
}

// ---- rendering -----------------------------------------------------------

let renderPending = false;
function scheduleRender() {
  if (renderPending) return;
  renderPending = true;
  requestAnimationFrame(() => {
    renderPending = false;
    render();
  });
}

function renderHead() {
  const head = document.getElementById('table-head');
  head.replaceChildren(...views[currentView].columns.map((column) => element('th', null, column.title)));
  const select = document.getElementById('status-filter');
  select.replaceChildren(...views[currentView].statuses.map(([value, label]) => {
    const option = element('option', null, label);
    option.value = value;
    return option;
  }));
}

function renderRow(view, row) {
  const tr = element('tr', view.rowClass(row));
  tr.dataset.key = view.key(row);
  for (const column of view.columns) {
    const td = element('td', column.className);
    const content = column.cell(row);
    if (content instanceof Node) td.append(content); else td.textContent = content ?? '';
    tr.append(td);
  }
  return tr;
}

// Every push redraws the tables; the element with the keyboard focus is found
// again by its key and focused, and the scrolled lists keep their place.
function render() {
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.focusKey : undefined;
  const scrolled = [document.scrollingElement, ...document.querySelectorAll('.table-wrap, .alert-list, .event-list')]
    .filter(Boolean).map((node) => [node, node.scrollLeft, node.scrollTop]);
  draw();
  if (focused && !document.activeElement.closest('dialog')) {
    const again = document.querySelector(`[data-focus-key="${CSS.escape(focused)}"]`);
    if (again && again !== document.activeElement) again.focus({ preventScroll: true });
  }
  for (const [node, left, top] of scrolled) {
    if (node.scrollLeft !== left || node.scrollTop !== top) node.scrollTo(left, top);
  }
}

function draw() {
  const session = board.session;
  document.getElementById('session-roster').textContent = session.roster ? `名单：${session.roster}` : '';
  document.getElementById('session-start').textContent = session.startTime ? `开始：${session.startTime.substring(0, 19).replace('T', ' ')}` : '';
  for (const key of ['expected', 'present', 'absent', 'left']) {
    document.getElementById(`count-${key}`).textContent = session[key] ?? '–';
  }
  document.getElementById('count-workstations').textContent = session.workstationsConnected ?? '–';

  const view = views[currentView];
  const words = document.getElementById('filter').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const status = document.getElementById('status-filter').value;
  const rows = [];
  for (const row of view.rows()) {
    if (status && view.status(row) !== status) continue;
    const text = view.searchText(row).toLowerCase();
    if (words.every((word) => text.includes(word))) rows.push(renderRow(view, row));
  }
  document.getElementById('table-body').replaceChildren(...rows);
  document.getElementById('table-empty').hidden = rows.length > 0;

  renderEvents();
}

// A seat as the server sends it: { room, seat }.
function seatName(seat) {
  return seat ? `${seat.room} ${seat.seat} 号座` : '';
}

function wrongSeatText(event) {
  const assigned = event.assignedSeat ? seatName(event.assignedSeat) : '（无座位）';
  const actual = event.workstationSeat ? seatName(event.workstationSeat) : '不在座位表中的机器';
  return `应坐 ${assigned}，实际在 ${actual}`;
}

function eventText(event) {
  const at = event.address ? ` @ ${event.address}` : '';
  switch (event.kind) {
    case 'login': return { title: '登录', text: `${who(event.candidateNumber)}${at}` };
    case 'refused': return { title: '登录被拒', text: `${event.candidateNumber ? who(event.candidateNumber) + '：' : ''}${refusalReason[event.text] || event.text}${at}` };
    case 'second-seat': {
      const seated = board.candidates.get(event.candidateNumber);
      const where = seated && seated.workstation ? `已在 ${seated.workstation} 登录` : '已在其他机器登录';
      return { title: '二次登录被拒', text: `有人在 ${event.address} 以 ${who(event.candidateNumber)} 登录（${where}）` };
    }
    case 'throttled': return { title: '机器已被限制', text: `${event.address} 多次输错，暂停登录` };
    case 'disconnected': return { title: '机器断开', text: `${who(event.candidateNumber)}${at}` };
    case 'revoked': return { title: '登录作废', text: `${who(event.candidateNumber)}${at}（审计日志未能写入磁盘）` };
    case 'release': return { title: '释放座位', text: `${who(event.candidateNumber)}${at}（${event.text ? event.text + '，' : ''}操作：${event.actor}）` };
    case 'note': return { title: '备注', text: `${who(event.candidateNumber)}：${event.text}（${event.address}）` };
    case 'dismissed': return { title: '警报已处理', text: `操作：${event.address}` };
    case 'late': return { title: '迟到被拒', text: `${who(event.candidateNumber)}${at}：${event.lateEntryUntil} 后首次登录，需监考员在座位图上准许入场` };
    case 'wrong-seat': return { title: '坐错位置', text: `${who(event.candidateNumber)}${at}：${wrongSeatText(event)}` };
    case 'moved': return { title: '换座', text: `${who(event.candidateNumber)}：换到 ${seatName(event.targetSeat)}${event.assignedSeat ? '，原 ' + seatName(event.assignedSeat) : ''}${event.text ? '，' + event.text : ''}（${event.actor}）` };
    case 'admitted': return { title: '准许迟到入场', text: `${who(event.candidateNumber)}（${event.address}）` };
    case 'exam-over': return { title: '考试结束', text: `${event.targetSeat ? event.targetSeat.room : '全考点'}（${event.actor}）` };
    case 'plan': return { title: '座位表', text: `${event.text}（${event.address}）` };
    default: return { title: event.kind, text: event.text };
  }
}

function renderEvents() {
  const events = [...board.events.values()].sort((a, b) => b.id - a.id);
  const standing = events.filter((event) => event.alert && !event.dismissed);
  document.getElementById('alerts').replaceChildren(...standing.map((event) => {
    const { title, text } = eventText(event);
    const item = element('li', `alert alert-${event.kind}`);
    item.dataset.alert = event.id;
    const body = element('div', 'alert-body');
    body.append(element('div', 'alert-title', event.repeats > 1 ? `${title} ×${event.repeats}` : title),
      element('div', null, text), element('div', 'alert-time', clockTime(event.time)));
    const dismiss = element('button', 'small dismiss', '已处理');
    dismiss.type = 'button';
    dismiss.dataset.focusKey = `dismiss:${event.id}`;
    dismiss.addEventListener('click', () => post(`/api/alerts/${event.id}/dismiss`, {}).catch(showProblem));
    item.append(body, dismiss);
    return item;
  }));
  document.getElementById('alerts-none').hidden = standing.length > 0;
  const alertCount = document.getElementById('count-alerts');
  alertCount.textContent = standing.length;
  alertCount.parentElement.classList.toggle('has-alerts', standing.length > 0);

  document.getElementById('events').replaceChildren(...events.map((event) => {
    const { title, text } = eventText(event);
    const item = element('li', `event event-${event.kind}${event.alert ? ' event-alert' : ''}`);
    item.append(element('span', 'event-time', clockTime(event.time)), element('span', 'event-title', title),
      element('span', 'event-text', text));
    return item;
  }));
}

// ---- the push channel ----------------------------------------------------

function apply(message) {
  if (message.session) board.session = message.session;
  if (message.type === 'state') {
    board.candidates.clear();
    board.workstations.clear();
    board.events.clear();
  }
  for (const row of message.candidates || []) board.candidates.set(row.candidateNumber, row);
  for (const row of message.workstations || []) board.workstations.set(row.address, row);
  for (const event of message.events || []) board.events.set(event.id, event);
  if (message.rooms && window.renderRooms) window.renderRooms(message.rooms, message.unplannedWorkstations);
  // The log keeps the newest events and every standing alert.
  if (board.events.size > kKeptEvents) {
    const ordinary = [...board.events.values()].filter((event) => !(event.alert && !event.dismissed))
      .sort((a, b) => a.id - b.id);
    for (const event of ordinary.slice(0, board.events.size - kKeptEvents)) board.events.delete(event.id);
  }
  scheduleRender();
}

function setLink(kind, text) {
  const link = document.getElementById('link');
  link.className = `link link-${kind}`;
  link.textContent = text;
}

function connect() {
  const source = new EventSource('/api/events' + tokenQuery);
  source.onopen = () => setLink('live', '实时');
  source.onmessage = (message) => {
    setLink('live', '实时');
    apply(JSON.parse(message.data));
  };
  // EventSource reconnects by itself; the first message then is the whole state.
  source.onerror = () => setLink(source.readyState === EventSource.CLOSED ? 'lost' : 'connecting',
    source.readyState === EventSource.CLOSED ? '连接已断开，请刷新' : '连接中断，正在重连…');
}

// ---- actions -------------------------------------------------------------

async function post(path, body) {
  const headers = { 'Content-Type': 'application/json', 'X-Exam-Board': '1' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body) });
  if (!response.ok) {
    let reason = `HTTP ${response.status}`;
    try { reason = (await response.json()).error || reason; } catch (ignored) { /* not JSON */ }
    throw new Error(reason);
  }
}

function showProblem(error) {
  setLink('lost', `操作失败：${error.message}`);
}

let pendingAction = null;

function openAction(kind, candidateNumber) {
  pendingAction = { kind, candidateNumber };
  const release = kind === 'release';
  document.getElementById('action-title').textContent = release ? '释放座位' : '添加备注';
  document.getElementById('action-who').textContent = `${who(candidateNumber)}` +
    (release ? '：释放后该考生可在其他机器登录，原机器的连接保持不变。' : '');
  document.getElementById('action-label').textContent = release ? '原因（可不填）' : '备注内容';
  document.getElementById('action-submit').textContent = release ? '释放' : '保存';
  const text = document.getElementById('action-text');
  text.value = '';
  document.getElementById('action-count').textContent = '0';
  document.getElementById('action-error').textContent = '';
  document.getElementById('action-dialog').showModal();
  text.focus();
}

async function submitAction(event) {
  event.preventDefault();
  if (!pendingAction) return;
  const text = document.getElementById('action-text').value;
  const { kind, candidateNumber } = pendingAction;
  const path = `/api/candidates/${encodeURIComponent(candidateNumber)}/${kind}`;
  try {
    await post(path, kind === 'release' ? { reason: text } : { text });
    pendingAction = null;
    document.getElementById('action-dialog').close();
  } catch (error) {
    document.getElementById('action-error').textContent = error.message;
  }
}

// ---- start ---------------------------------------------------------------

// The view tabs follow the tabs pattern: the selected tab alone is in the Tab
// order, arrow keys, Home and End move to another tab and select it.
const viewNames = ['candidates', 'workstations'];

function selectView(name) {
  currentView = name;
  for (const tab of viewNames) {
    const button = document.getElementById(`tab-${tab}`);
    button.setAttribute('aria-selected', String(tab === name));
    button.tabIndex = tab === name ? 0 : -1;
  }
  document.getElementById('table-panel').setAttribute('aria-labelledby', `tab-${name}`);
  renderHead();
  render();
}

function tabKey(event) {
  const at = viewNames.indexOf(currentView);
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: viewNames.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  const name = viewNames[(to + viewNames.length) % viewNames.length];
  selectView(name);
  document.getElementById(`tab-${name}`).focus();
}

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('tab-candidates').addEventListener('click', () => selectView('candidates'));
  document.getElementById('tab-workstations').addEventListener('click', () => selectView('workstations'));
  document.querySelector('.tabs').addEventListener('keydown', tabKey);
  document.getElementById('filter').addEventListener('input', scheduleRender);
  document.getElementById('status-filter').addEventListener('change', scheduleRender);
  document.getElementById('action-form').addEventListener('submit', submitAction);
  document.getElementById('action-cancel').addEventListener('click', () => document.getElementById('action-dialog').close());
  document.getElementById('action-text').addEventListener('input', (event) => {
    document.getElementById('action-count').textContent = [...event.target.value].length;
  });
  renderHead();
  connect();
});
