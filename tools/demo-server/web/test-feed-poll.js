// The activity feed read from the page, every 3 seconds, as the web client would have to do
// itself in a plain browser to learn of new messages in the background. The benchmarks compare
// its cost with mev's native polling. The server serves this file, and adds it to index.html,
// only with --test-hooks after the page-scripts hook asked for it.

const PERIOD_MS = 3000;
const MORE_MS = 100;
const TOKEN_KEY = 'mev-demo.token';
const USER_KEY = 'mev-demo.user';

let token = null;
let cursor = 0;

function notify(events) {
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
  let me = null;
  try {
    me = JSON.parse(localStorage.getItem(USER_KEY) || 'null')?.id ?? null;
  } catch {
    me = null;
  }
  for (const event of events) {
    if (event.user_id !== me) new Notification(event.name, { body: event.text, tag: `message-${event.id}` });
  }
}

async function poll() {
  let next = PERIOD_MS;
  const current = localStorage.getItem(TOKEN_KEY);
  if (current !== token) {
    token = current;
    cursor = 0;
  }
  if (token) {
    try {
      const response = await fetch(`api/activity?after=${cursor}`, {
        headers: { Authorization: `Bearer ${token}` },
        cache: 'no-store',
      });
      if (response.ok) {
        const page = await response.json();
        if (Number.isSafeInteger(page.cursor) && page.cursor >= cursor) {
          if (cursor > 0 && Array.isArray(page.events)) notify(page.events);
          cursor = page.cursor;
          if (page.has_more === true) next = MORE_MS;
        }
      }
    } catch {
      // Offline for now; the next turn asks again from the same place.
    }
  }
  setTimeout(poll, next);
}

poll();
