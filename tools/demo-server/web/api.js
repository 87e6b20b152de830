// The demo server's JSON API, with the session token kept in localStorage.

const TOKEN_KEY = 'mev-demo.token';
const USER_KEY = 'mev-demo.user';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export const session = {
  get token() {
    return localStorage.getItem(TOKEN_KEY);
  },
  get user() {
    try {
      return JSON.parse(localStorage.getItem(USER_KEY) || 'null');
    } catch {
      return null;
    }
  },
  save(token, user) {
    localStorage.setItem(TOKEN_KEY, token);
    localStorage.setItem(USER_KEY, JSON.stringify(user));
  },
  clear() {
    localStorage.removeItem(TOKEN_KEY);
    localStorage.removeItem(USER_KEY);
  },
};

let onUnauthorized = () => {};

export function setUnauthorizedHandler(callback) {
  onUnauthorized = callback;
}

async function request(method, path, { json, body, auth = true } = {}) {
  const headers = {};
  if (auth && session.token) headers.Authorization = `Bearer ${session.token}`;
  if (json !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(json);
  }
  let response;
  try {
    response = await fetch(path, { method, headers, body, cache: 'no-store' });
  } catch (e) {
    throw new ApiError(0, 'network');
  }
  let data = null;
  try {
    data = await response.json();
  } catch {
    data = null;
  }
  if (!response.ok) {
    if (response.status === 401 && auth) onUnauthorized();
    throw new ApiError(response.status, data?.error || response.statusText);
  }
  return data;
}

export const api = {
  login: (user, password) =>
    request('POST', 'api/login', { json: { user, password }, auth: false }),
  logout: () => request('POST', 'api/logout'),
  me: () => request('GET', 'api/me'),
  rooms: () => request('GET', 'api/rooms'),
  messages: (roomId, after) =>
    request('GET', `api/rooms/${encodeURIComponent(roomId)}/messages?after=${after}`),
  send: (roomId, text) =>
    request('POST', `api/rooms/${encodeURIComponent(roomId)}/messages`, { json: { text } }),
  upload: (roomId, file) =>
    request('POST', `api/rooms/${encodeURIComponent(roomId)}/files?name=${encodeURIComponent(file.name)}`,
      { body: file }),
  downloadToken: (fileId) =>
    request('POST', `api/files/${encodeURIComponent(fileId)}/download-token`),
};

// Outside mev the page saves a file itself: fetch it with the download token, hand it to the
// browser as a blob.
export async function saveInBrowser(fileId, token, name) {
  const response = await fetch(`api/files/${encodeURIComponent(fileId)}`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  if (!response.ok) throw new ApiError(response.status, 'download failed');
  const url = URL.createObjectURL(await response.blob());
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
