// The settings screen. mev owns the settings: the screen shows what "mev-settings" last
// reported and sends every change back whole; a rejected change comes back as the old values.

import { insideMev, native, onPageEvent } from './bridge.js';

const FLAGS = ['soundsEnabled', 'notificationsEnabled', 'showMessagePreview', 'backgroundEnabled'];
const EVENTS = [
  ['message', 'Новое сообщение'],
  ['sent', 'Сообщение отправлено'],
  ['file', 'Новый файл'],
  ['error', 'Ошибка'],
  ['reconnected', 'Связь восстановлена'],
];
const SOUNDS = [
  ['pebble', 'Галька'],
  ['lift', 'Подъём'],
  ['parcel', 'Посылка'],
  ['ember', 'Уголёк'],
  ['harbor', 'Гавань'],
  ['silent', 'Без звука'],
];
const PERMISSIONS = {
  authorized: 'разрешены',
  denied: 'запрещены',
  notDetermined: 'ещё не запрошены',
  unknown: 'неизвестно',
};

const $ = (id) => document.getElementById(id);
let current = null;  // the last "mev-settings" detail

function settingsOf(detail) {
  const s = {};
  for (const key of FLAGS) s[key] = detail[key];
  s.volume = detail.volume;
  s.sounds = { ...detail.sounds };
  return s;
}

function change(mutate) {
  if (!current) return;
  const next = settingsOf(current);
  mutate(next);
  native('setSettings', { settings: next });
}

function buildSoundTable() {
  const table = $('sound-table');
  for (const [event, label] of EVENTS) {
    const row = document.createElement('div');
    row.className = 'sound-row';
    const name = document.createElement('label');
    name.textContent = label;
    name.htmlFor = `sound-${event}`;
    const select = document.createElement('select');
    select.id = `sound-${event}`;
    select.dataset.event = event;
    for (const [id, title] of SOUNDS) {
      const option = document.createElement('option');
      option.value = id;
      option.textContent = title;
      select.append(option);
    }
    select.addEventListener('change', () => change((s) => { s.sounds[event] = select.value; }));
    const play = document.createElement('button');
    play.type = 'button';
    play.className = 'ghost preview';
    play.id = `preview-${event}`;
    play.textContent = '▶';
    play.title = 'Прослушать';
    play.addEventListener('click', () => {
      native('previewSound', { sound: select.value, volume: Number($('set-volume').value) / 100 });
    });
    row.append(name, select, play);
    table.append(row);
  }
}

function render(detail) {
  current = detail;
  $('settings-waiting').hidden = true;
  $('settings-form').hidden = false;
  for (const key of FLAGS) $(`set-${key}`).checked = detail[key] === true;
  const volume = typeof detail.volume === 'number' ? detail.volume : 0;
  if (document.activeElement !== $('set-volume')) $('set-volume').value = Math.round(volume * 100);
  $('volume-value').textContent = `${Math.round(volume * 100)} %`;
  for (const [event] of EVENTS) {
    const select = $(`sound-${event}`);
    if (detail.sounds && typeof detail.sounds[event] === 'string') select.value = detail.sounds[event];
  }
  const permission = detail.notificationPermission;
  $('permission').textContent = PERMISSIONS[permission] || String(permission ?? 'неизвестно');
  $('permission').dataset.permission = permission ?? '';
}

export function openSettings() {
  $('settings-panel').hidden = false;
  if (!insideMev()) {
    $('settings-unavailable').hidden = false;
    return;
  }
  if (!current) $('settings-waiting').hidden = false;
  native('getSettings');
}

export function closeSettings() {
  $('settings-panel').hidden = true;
}

export function initSettings() {
  buildSoundTable();
  for (const key of FLAGS) {
    $(`set-${key}`).addEventListener('change', (e) => change((s) => { s[key] = e.target.checked; }));
  }
  const volume = $('set-volume');
  volume.addEventListener('input', () => { $('volume-value').textContent = `${volume.value} %`; });
  volume.addEventListener('change', () => change((s) => { s.volume = Number(volume.value) / 100; }));
  $('request-notifications').addEventListener('click', () => native('requestNotifications'));
  $('test-notification').addEventListener('click', () => native('testNotification'));
  $('settings-close').addEventListener('click', closeSettings);
  $('settings-panel').addEventListener('click', (e) => {
    if (e.target === $('settings-panel')) closeSettings();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeSettings();
  });
  onPageEvent('mev-settings', render);
}
