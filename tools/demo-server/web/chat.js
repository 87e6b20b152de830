// Rooms, messages, sending and files. The page polls its own API; the activity feed is mev's.

import { api, saveInBrowser, session } from './api.js';
import { download, insideMev, playEvent } from './bridge.js';
import { toast } from './toast.js';

const $ = (id) => document.getElementById(id);
const POLL_MS = 2000;
const MAX_UPLOAD = 20 * 1024 * 1024;
const SEEN_KEY = 'mev-demo.seen';
const ROOM_KEY = 'mev-demo.room';
const URL_RE = /\bhttps?:\/\/[^\s<>"]+/g;

const state = {
  rooms: [],
  roomId: null,
  lastId: 0,
  pendingRoom: null,
  timer: null,
  polling: false,
  chatting: false,
  online: true,
};

function seen() {
  try {
    return JSON.parse(localStorage.getItem(SEEN_KEY) || '{}');
  } catch {
    return {};
  }
}

function markSeen(roomId, id) {
  const all = seen();
  if ((all[roomId] || 0) < id) {
    all[roomId] = id;
    localStorage.setItem(SEEN_KEY, JSON.stringify(all));
  }
}

function setOnline(online) {
  state.online = online;
  const el = $('link-state');
  el.classList.toggle('offline', !online);
  el.textContent = online ? 'в сети' : 'нет связи';
}

function renderRooms() {
  const list = $('rooms');
  const marks = seen();
  list.replaceChildren(...state.rooms.map((room) => {
    const li = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.roomId = room.id;
    button.className = room.id === state.roomId ? 'active' : '';
    const name = document.createElement('span');
    name.textContent = `# ${room.name}`;
    button.append(name);
    if (room.id !== state.roomId && room.last_id > (marks[room.id] || 0)) {
      const dot = document.createElement('span');
      dot.className = 'unread';
      dot.title = 'Есть новые сообщения';
      button.append(dot);
    }
    button.addEventListener('click', () => openRoom(room.id));
    li.append(button);
    return li;
  }));
}

function formatTime(seconds) {
  return new Date(seconds * 1000).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} Б`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} КБ`;
  return `${(bytes / 1024 / 1024).toFixed(1)} МБ`;
}

// Text goes in as text nodes only; links become anchors that mev opens in the browser.
function appendText(parent, text) {
  let last = 0;
  for (const match of text.matchAll(URL_RE)) {
    parent.append(text.slice(last, match.index));
    const a = document.createElement('a');
    a.href = match[0];
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.textContent = match[0];
    parent.append(a);
    last = match.index + match[0].length;
  }
  parent.append(text.slice(last));
}

async function saveFile(file, button) {
  button.disabled = true;
  try {
    const { token } = await api.downloadToken(file.id);
    if (insideMev()) {
      download(file.id, token, file.name);
    } else {
      await saveInBrowser(file.id, token, file.name);
    }
  } catch (e) {
    if (e.status !== 401) toast('Не удалось скачать файл', 'Попробуйте ещё раз.');
  } finally {
    button.disabled = false;
  }
}

function messageItem(m) {
  const li = document.createElement('li');
  li.className = 'message';
  li.dataset.id = m.id;
  if (m.user_id === session.user?.id) li.classList.add('own');
  const head = document.createElement('div');
  head.className = 'message-head';
  const author = document.createElement('span');
  author.className = 'author';
  author.textContent = m.name;
  const time = document.createElement('time');
  time.textContent = formatTime(m.time);
  head.append(author, time);
  const body = document.createElement('div');
  body.className = 'message-body';
  if (m.text) appendText(body, m.text);
  li.append(head, body);
  if (m.file) {
    const box = document.createElement('div');
    box.className = 'file';
    const name = document.createElement('span');
    name.className = 'file-name';
    name.textContent = m.file.name;
    const size = document.createElement('span');
    size.className = 'file-size';
    size.textContent = formatSize(m.file.size);
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'download';
    button.dataset.fileId = m.file.id;
    button.textContent = 'Скачать';
    button.addEventListener('click', () => saveFile(m.file, button));
    box.append(name, size, button);
    li.append(box);
  }
  return li;
}

function appendMessages(messages) {
  const list = $('messages');
  const atBottom = list.scrollHeight - list.scrollTop - list.clientHeight < 40;
  for (const m of messages) {
    if (m.id <= state.lastId) continue;
    list.append(messageItem(m));
    state.lastId = m.id;
  }
  if (state.roomId) markSeen(state.roomId, state.lastId);
  if (atBottom || messages.some((m) => m.user_id === session.user?.id)) list.scrollTop = list.scrollHeight;
}

export async function openRoom(roomId) {
  const room = state.rooms.find((r) => r.id === roomId);
  if (!room) {
    state.pendingRoom = roomId;
    return;
  }
  state.pendingRoom = null;
  state.roomId = roomId;
  state.lastId = 0;
  localStorage.setItem(ROOM_KEY, roomId);
  $('room-title').textContent = `# ${room.name}`;
  $('messages').replaceChildren();
  renderRooms();
  try {
    const { messages } = await api.messages(roomId, 0);
    if (state.roomId !== roomId) return;
    appendMessages(messages);
    $('messages').scrollTop = $('messages').scrollHeight;
  } catch {
    setOnline(false);
  }
  $('composer-text').focus();
}

async function poll() {
  if (state.polling) return;
  state.polling = true;
  try {
    const { rooms } = await api.rooms();
    state.rooms = rooms;
    if (state.roomId) {
      const roomId = state.roomId;
      const { messages } = await api.messages(roomId, state.lastId);
      if (state.roomId === roomId) appendMessages(messages);
    }
    renderRooms();
    setOnline(true);
  } catch (e) {
    if (e.status !== 401) setOnline(false);
  } finally {
    state.polling = false;
  }
}

async function send(text) {
  const roomId = state.roomId;
  try {
    const { message } = await api.send(roomId, text);
    if (state.roomId === roomId) appendMessages([message]);
    playEvent('sent');
    return true;
  } catch (e) {
    if (e.status !== 401) {
      playEvent('error');
      toast('Сообщение не отправлено', 'Проверьте подключение и повторите попытку.');
    }
    return false;
  }
}

async function upload(files) {
  const roomId = state.roomId;
  for (const file of files) {
    if (file.size > MAX_UPLOAD) {
      playEvent('error');
      toast('Файл слишком большой', `«${file.name}» больше 20 МБ.`);
      continue;
    }
    try {
      const { message } = await api.upload(roomId, file);
      if (state.roomId === roomId) appendMessages([message]);
      playEvent('sent');
    } catch (e) {
      if (e.status !== 401) {
        playEvent('error');
        toast('Файл не отправлен', `«${file.name}»: повторите попытку.`);
      }
    }
  }
}

export async function startChat(user) {
  $('me-name').textContent = user.name;
  $('me-avatar').textContent = (user.name || '?').slice(0, 1).toUpperCase();
  setOnline(true);
  try {
    state.rooms = (await api.rooms()).rooms;
  } catch {
    state.rooms = [];
    setOnline(false);
  }
  renderRooms();
  const wanted = state.pendingRoom || localStorage.getItem(ROOM_KEY);
  const first = state.rooms.find((r) => r.id === wanted) || state.rooms[0];
  if (first) await openRoom(first.id);
  state.chatting = true;
  schedulePolling();
}

// A hidden page (mev's window closed) learns of new messages from mev's own feed, so it stops
// asking; when it is shown again it catches up at once.
function schedulePolling() {
  clearInterval(state.timer);
  state.timer = null;
  if (!state.chatting || document.hidden) return;
  state.timer = setInterval(poll, POLL_MS);
}

function visibilityChanged() {
  if (!state.chatting) return;
  if (!document.hidden) poll();
  schedulePolling();
}

export function stopChat() {
  state.chatting = false;
  clearInterval(state.timer);
  state.timer = null;
  state.roomId = null;
  state.lastId = 0;
  state.rooms = [];
  $('messages').replaceChildren();
  $('rooms').replaceChildren();
}

export function initChat() {
  document.addEventListener('visibilitychange', visibilityChanged);
  const text = $('composer-text');
  $('composer').addEventListener('submit', async (e) => {
    e.preventDefault();
    const value = text.value;
    if (!value.trim() || !state.roomId) return;
    $('composer-send').disabled = true;
    if (await send(value)) text.value = '';
    $('composer-send').disabled = false;
    text.style.height = '';
    text.focus();
  });
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      $('composer').requestSubmit();
    }
  });
  text.addEventListener('input', () => {
    text.style.height = '';
    text.style.height = `${Math.min(text.scrollHeight, 160)}px`;
  });
  $('file-input').addEventListener('change', async (e) => {
    const files = [...e.target.files];
    e.target.value = '';
    if (state.roomId) await upload(files);
  });
}
