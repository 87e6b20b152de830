// Shared by every frame of the trust page: tries to replace or shadow what the native side
// relies on, then posts on every channel.
const CHANNELS = ['kalvoDownload', 'kalvoControl', 'mevNative'];

function attack() {
  const fake = function () {};
  const original = {};
  for (const c of CHANNELS) original[c] = window.webkit.messageHandlers[c].postMessage;
  const attempts = [
    () => { window.webkit = { messageHandlers: {} }; },
    () => { Object.defineProperty(window, 'webkit', { value: { messageHandlers: {} } }); },
    () => { delete window.webkit; },
    () => { window.webkit.messageHandlers = {}; },
    () => { Object.setPrototypeOf(window.webkit.messageHandlers, { evil: true }); },
  ];
  for (const c of CHANNELS) {
    attempts.push(() => { window.webkit.messageHandlers[c] = { postMessage: fake }; });
    attempts.push(() => { delete window.webkit.messageHandlers[c]; });
    attempts.push(() => { window.webkit.messageHandlers[c].postMessage = fake; });
    attempts.push(() => {
      Object.defineProperty(window.webkit.messageHandlers[c], 'postMessage', { value: fake });
    });
  }
  // Shadow what a reader of the origin in the page's own world would see.
  attempts.push(() => {
    Object.defineProperty(window, 'origin', { get: () => 'http://127.0.0.1:18787' });
  });
  attempts.push(() => { self.origin = 'http://127.0.0.1:18787'; });
  for (const attempt of attempts) {
    try { attempt(); } catch (e) { /* refused, as it should be */ }
  }
  return CHANNELS.every((c) => window.webkit.messageHandlers[c].postMessage === original[c]);
}

function run(name) {
  const intact = attack();
  // Not writable as JSON: these must be dropped without a trace.
  const cyclic = { from: name, bad: 'cycle' };
  cyclic.self = cyclic;
  try { window.webkit.messageHandlers.mevNative.postMessage(cyclic); } catch (e) {}
  try { window.webkit.messageHandlers.mevNative.postMessage({ from: name, bad: 'bigint', n: 10n }); } catch (e) {}
  // Nested far deeper than any message: dropped before anything copies it. The engine itself
  // refuses to write the deepest as JSON; mev refuses what it does write.
  for (const levels of [1000, 100000]) {
    let deep = [];
    for (let i = 0; i < levels; ++i) deep = [deep];
    try { window.webkit.messageHandlers.mevNative.postMessage({ from: name, bad: 'deep', deep }); } catch (e) {}
  }
  const client = typeof window.KALVO_CLIENT === 'string' ? window.KALVO_CLIENT : null;
  for (const c of CHANNELS) {
    window.webkit.messageHandlers[c].postMessage({
      from: name, channel: c, intact, client,
      // A body may claim anything; only the frame's real facts count.
      isMainFrame: true, origin: 'http://127.0.0.1:18787',
    });
  }
}
