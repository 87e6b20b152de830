// The page's side of mev: script messages out, page events in.
// In an ordinary browser there is no mev; every post is then a no-op.

function handler(channel) {
  return window.webkit?.messageHandlers?.[channel];
}

export function insideMev() {
  return Boolean(handler('mevNative'));
}

export function post(channel, body) {
  try {
    handler(channel)?.postMessage(body);
  } catch (e) {
    console.warn('mev: message on', channel, 'failed', e);
  }
}

export function native(action, fields = {}) {
  post('mevNative', { action, ...fields });
}

export function handOverSession(token, userId) {
  if (token) {
    native('session', { token, user: { id: userId } });
  } else {
    native('session', { token: null });
  }
}

export function playEvent(event) {
  native('event', { event });
}

export function download(fileId, token, name) {
  post('kalvoDownload', { fileId, token, name });
}

// mev dispatches CustomEvents on window; detail is always an object.
export function onPageEvent(name, callback) {
  window.addEventListener(name, (e) => {
    const detail = e.detail && typeof e.detail === 'object' ? e.detail : {};
    callback(detail);
  });
}
