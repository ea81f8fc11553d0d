// The rooms on the main board: each room with its counts, linking to its
// plan, and the workstations in no plan. board.js calls renderRooms with the
// rooms of each message that has them.
'use strict';

window.renderRooms = function renderRooms(rooms, unplanned) {
  const nav = document.getElementById('rooms');
  if (!nav || !Array.isArray(rooms)) return;
  const query = new URLSearchParams(location.search).get('token');
  const tokenQuery = query ? '?token=' + encodeURIComponent(query) : '';
  nav.replaceChildren();
  nav.hidden = rooms.length === 0;
  for (const room of rooms) {
    const link = document.createElement('a');
    link.className = 'room-link';
    link.href = '/rooms/' + encodeURIComponent(room.name) + tokenQuery;
    link.dataset.room = room.name;
    const counts = room.counts;
    const alerts = counts.wrongSeats + counts.down;
    link.textContent = `${room.name}：在座 ${counts.present}/${counts.assigned} · 未到 ${counts.absent}` +
      (counts.wrongSeats ? ` · ⚠ 坐错 ${counts.wrongSeats}` : '') + (counts.down ? ` · ✖ 掉线 ${counts.down}` : '') +
      (room.examOverAt ? ' · 已结束' : '');
    if (alerts) link.classList.add('room-link-alert');
    nav.append(link);
  }
  if (Array.isArray(unplanned) && unplanned.length) {
    const note = document.createElement('span');
    note.className = 'room-unplanned';
    note.textContent = '不在座位表中的机器：' + unplanned.join('、');
    nav.append(note);
  }
};
