// The end-to-end tests' view into the page. The server serves this file, and adds it to
// index.html, only when it runs with --test-hooks.
//
// It reports to the server what the page saw (its loading, every page event of mev) and does
// what the tests ask through the server: report the page's state, report where an element is
// (so that the tests can click it with real input), or post a script message as the page does.

const instance = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
const EVENTS = ['mev-settings', 'mev-native-event', 'mev-open-room', 'mev-open-settings',
  'kalvo-download-result'];
const FLAGS = ['soundsEnabled', 'notificationsEnabled', 'showMessagePreview', 'backgroundEnabled'];
const $ = (id) => document.getElementById(id);

function report(kind, fields = {}) {
  return fetch('api/test/page-report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    cache: 'no-store',
    body: JSON.stringify({ report: { instance, kind, ...fields } }),
  }).catch(() => {});
}

function text(element) {
  return element ? element.textContent : null;
}

function state() {
  const settings = {};
  for (const key of FLAGS) settings[key] = $(`set-${key}`).checked;
  settings.volume = Number($('set-volume').value) / 100;
  return {
    client: window.KALVO_CLIENT ?? null,
    screen: ['boot', 'login-screen', 'chat-screen'].find((id) => !$(id).hidden) ?? null,
    room: document.querySelector('#rooms button.active')?.dataset.roomId ?? null,
    roomTitle: $('room-title').textContent,
    loginError: $('login-error').hidden ? null : $('login-error').textContent,
    linkState: $('link-state').textContent,
    settingsOpen: !$('settings-panel').hidden,
    settingsShown: !$('settings-form').hidden,
    settings,
    permission: $('permission').dataset.permission ?? null,
    toasts: [...document.querySelectorAll('#toasts .toast')].map((t) => ({
      title: text(t.querySelector('strong')), body: text(t.querySelector('p')),
    })),
    messages: [...document.querySelectorAll('#messages .message')].slice(-20).map((li) => ({
      id: Number(li.dataset.id),
      author: text(li.querySelector('.author')),
      text: text(li.querySelector('.message-body')),
      file: li.querySelector('.download')?.dataset.fileId ?? null,
    })),
    focused: document.hasFocus(),
    viewport: { width: window.innerWidth, height: window.innerHeight },
  };
}

function rect(selector) {
  const element = document.querySelector(selector);
  if (!element) return null;
  element.scrollIntoView({ block: 'center', inline: 'center' });
  const r = element.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

function run(command) {
  if (command.do === 'navigate') {
    // Answered first: the page that would send the answer is gone once it navigates.
    report('reply', { command: command.seq, result: true })
      .finally(() => setTimeout(() => { window.location = command.url; }, command.delay ?? 0));
    return;
  }
  let result = null;
  try {
    if (command.do === 'state') {
      result = state();
    } else if (command.do === 'rect') {
      result = rect(command.selector);
    } else if (command.do === 'post') {
      window.webkit.messageHandlers[command.channel].postMessage(command.body);
      result = true;
    } else {
      result = { error: `unknown command ${command.do}` };
    }
  } catch (e) {
    result = { error: String(e) };
  }
  report('reply', { command: command.seq, result });
}

let after = 0;
let server = null;

async function poll() {
  try {
    const response = await fetch(`api/test/page-commands?after=${after}&instance=${instance}`,
      { cache: 'no-store' });
    const answer = await response.json();
    // A server started again numbers its commands from the start.
    const commands = answer.server === server ? answer.commands : [];
    if (answer.server !== server) {
      server = answer.server;
      after = 0;
    }
    for (const command of commands) {
      after = Math.max(after, command.seq);
      if (command.instance === instance) run(command);
    }
  } catch {
    // The server or the tunnel is away; ask again.
  }
  setTimeout(poll, 150);
}

for (const name of EVENTS) {
  window.addEventListener(name, (e) => report('event', { name, detail: e.detail ?? null }));
}
report('load', { client: window.KALVO_CLIENT ?? null });
poll();
