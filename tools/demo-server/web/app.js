// Start-up, login and logout, and the page events that mev sends.

import { api, session, setUnauthorizedHandler } from './api.js';
import { handOverSession, onPageEvent } from './bridge.js';
import { initChat, openRoom, startChat, stopChat } from './chat.js';
import { closeSettings, initSettings, openSettings } from './settings.js';
import { toast } from './toast.js';

const $ = (id) => document.getElementById(id);
const RETRY_MS = 3000;

function show(screen) {
  for (const id of ['boot', 'login-screen', 'chat-screen']) $(id).hidden = id !== screen;
}

function showLogin(message = '') {
  stopChat();
  show('login-screen');
  $('login-error').textContent = message;
  $('login-error').hidden = !message;
  $('login-password').value = '';
  $('login-user').focus();
}

async function enter(token, user) {
  session.save(token, user);
  handOverSession(token, user.id);
  show('chat-screen');
  await startChat(user);
}

async function login(e) {
  e.preventDefault();
  const button = $('login-submit');
  button.disabled = true;
  $('login-error').hidden = true;
  try {
    const { token, user } = await api.login($('login-user').value.trim(), $('login-password').value);
    $('login-password').value = '';
    await enter(token, user);
  } catch (err) {
    $('login-error').textContent = err.status === 401
      ? 'Неверное имя пользователя или пароль.'
      : 'Сервер недоступен. Повторите попытку.';
    $('login-error').hidden = false;
  } finally {
    button.disabled = false;
  }
}

async function logout() {
  try {
    await api.logout();
  } catch {
    // The token is forgotten here whatever the server says.
  }
  session.clear();
  handOverSession(null);
  closeSettings();
  showLogin();
}

// mev learns of an expired session from its own feed; the page only forgets the token.
function sessionExpired() {
  if (!session.token) return;
  session.clear();
  closeSettings();
  showLogin('Сессия завершена. Войдите снова.');
}

async function resume() {
  const token = session.token;
  if (!token) {
    handOverSession(null);
    showLogin();
    return;
  }
  try {
    const { user } = await api.me();
    await enter(token, user);
  } catch (e) {
    if (e.status === 401) {
      session.clear();
      handOverSession(null);
      showLogin('Сессия завершена. Войдите снова.');
    } else {
      $('boot').textContent = 'Нет связи с сервером. Повторяем…';
      show('boot');
      setTimeout(resume, RETRY_MS);
    }
  }
}

function listen() {
  onPageEvent('mev-open-room', (d) => {
    if (typeof d.roomId === 'string') openRoom(d.roomId);
  });
  onPageEvent('mev-open-settings', openSettings);
  onPageEvent('mev-native-event', (d) => {
    const room = typeof d.roomId === 'string' ? d.roomId : null;
    toast(String(d.title ?? ''), String(d.body ?? ''), {
      kind: d.event === 'error' ? 'error' : d.event === 'reconnected' ? 'ok' : 'info',
      onClick: room ? () => openRoom(room) : undefined,
    });
  });
  onPageEvent('kalvo-download-result', () => toast('Файл сохранён', 'Загрузка завершена.', { kind: 'ok' }));
}

function init() {
  listen();
  initChat();
  initSettings();
  setUnauthorizedHandler(sessionExpired);
  $('login-form').addEventListener('submit', login);
  $('logout').addEventListener('click', logout);
  $('open-settings').addEventListener('click', openSettings);
  resume();
}

init();
