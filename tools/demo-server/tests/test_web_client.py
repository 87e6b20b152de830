# SPDX-License-Identifier: GPL-3.0-or-later
"""The web client in headless Chromium, with a recording stand-in for mev's message channels.

Checks what the page posts to mev and how it answers mev's page events.
"""

import json
import time
import unittest

import cdp
from support import ServerTest, valid_token

# Stands in for mev: records every posted body per channel, as mev would receive it.
FAKE_MEV = """
window.__posts = [];
const channel = (name) => ({ postMessage(body) {
  window.__posts.push({ channel: name, body: JSON.parse(JSON.stringify(body)) });
} });
window.webkit = { messageHandlers: {
  mevNative: channel('mevNative'), kalvoDownload: channel('kalvoDownload'),
  kalvoControl: channel('kalvoControl') } };
window.KALVO_CLIENT = 'mac';
"""

SETTINGS = {
    "soundsEnabled": True, "volume": 0.6, "notificationsEnabled": True,
    "showMessagePreview": False, "backgroundEnabled": True,
    "sounds": {"message": "pebble", "sent": "lift", "file": "parcel", "error": "ember",
               "reconnected": "harbor"},
    "notificationPermission": "notDetermined",
}


class PageCase(ServerTest):
    """A fresh browser page on the web client for every test."""

    fake_mev = True

    def setUp(self):
        self.browser = cdp.Browser()
        self.addCleanup(self.browser.close)
        self.browser.open(f"http://127.0.0.1:{self.server.port}/",
                          FAKE_MEV if self.fake_mev else None)
        self.browser.wait_for("!document.getElementById('login-screen').hidden")

    def js(self, expression):
        return self.browser.eval(expression)

    def posts(self, channel="mevNative"):
        return [p["body"] for p in self.js("window.__posts") if p["channel"] == channel]

    def fire(self, name, detail):
        self.js(f"window.dispatchEvent(new CustomEvent({json.dumps(name)}, "
                f"{{detail: {json.dumps(detail)}}})), 1")

    def click(self, selector):
        self.js(f"document.querySelector({json.dumps(selector)}).click(), 1")

    def login(self, user="anna"):
        self.js(f"""(() => {{
            document.getElementById('login-user').value = {json.dumps(user)};
            document.getElementById('login-password').value = {json.dumps(user + '-demo')};
            document.getElementById('login-form').requestSubmit(); return 1; }})()""")
        self.browser.wait_for("document.querySelectorAll('#messages .message').length > 0")


@unittest.skipUnless(cdp.find_chromium(), "chromium is not installed")
class WebClientTest(PageCase):
    def test_login_hands_the_session_over_and_a_reload_hands_it_again(self):
        # Not signed in at load: the page says so.
        self.assertEqual(self.posts(), [{"action": "session", "token": None}])
        self.login()
        handed = self.posts()[-1]
        self.assertEqual(handed["action"], "session")
        self.assertEqual(handed["user"], {"id": "anna"})
        self.assertTrue(valid_token(handed["token"]))
        self.assertEqual(self.server.feed(handed["token"], 0).status, 200)

        self.browser.reload()
        self.browser.wait_for("document.querySelectorAll('#messages .message').length > 0")
        self.assertEqual(self.posts(), [handed])

    def test_sending_shows_the_message_and_plays_sent(self):
        self.login()
        self.js("""(() => { const t = document.getElementById('composer-text');
            t.value = 'Привет, "мир" <b>не жирный</b>'; 
            document.getElementById('composer').requestSubmit(); return 1; })()""")
        self.browser.wait_for("[...document.querySelectorAll('.message-body')].some("
                              "b => b.textContent.includes('не жирный'))")
        self.assertEqual(self.js("document.querySelectorAll('.message-body b').length"), 0)
        self.assertEqual(self.posts()[-1], {"action": "event", "event": "sent"})
        rooms = self.server.get("/api/rooms/general/messages",
                                self.server.login("vera")).json()["messages"]
        self.assertEqual(rooms[-1]["text"], 'Привет, "мир" <b>не жирный</b>')

    def test_download_posts_a_working_token_for_the_file(self):
        self.login()
        file = self.server.post("/api/test/special-file",
                                {"kind": "no-length", "user": "boris", "room": "general",
                                 "name": "план.txt"}).json()["message"]["file"]
        selector = f".download[data-file-id='{file['id']}']"
        self.browser.wait_for(f"!!document.querySelector({json.dumps(selector)})")
        self.click(selector)
        self.browser.wait_for("window.__posts.some(p => p.channel === 'kalvoDownload')")
        (request,) = self.posts("kalvoDownload")
        self.assertEqual(set(request), {"fileId", "token", "name"})
        self.assertEqual((request["fileId"], request["name"]), (file["id"], "план.txt"))
        self.assertTrue(valid_token(request["token"]))
        self.assertEqual(self.server.get(f"/api/files/{file['id']}", request["token"]).status, 200)
        self.fire("kalvo-download-result", {})
        self.assertIn("Файл сохранён", self.js("document.getElementById('toasts').textContent"))

    def test_settings_screen_reads_and_changes_mev_settings(self):
        self.login()
        self.click("#open-settings")
        self.assertEqual(self.posts()[-1], {"action": "getSettings"})
        self.fire("mev-settings", SETTINGS)
        state = self.js("""({
            sounds: document.getElementById('set-soundsEnabled').checked,
            preview: document.getElementById('set-showMessagePreview').checked,
            volume: document.getElementById('set-volume').value,
            error: document.getElementById('sound-error').value,
            permission: document.getElementById('permission').textContent })""")
        self.assertEqual(state, {"sounds": True, "preview": False, "volume": "60",
                                 "error": "ember", "permission": "ещё не запрошены"})

        self.click("#set-showMessagePreview")
        change = self.posts()[-1]
        expected = {k: v for k, v in SETTINGS.items() if k != "notificationPermission"}
        self.assertEqual(change, {"action": "setSettings",
                                  "settings": dict(expected, showMessagePreview=True)})
        self.js("""(() => { const s = document.getElementById('sound-sent');
            s.value = 'silent'; s.dispatchEvent(new Event('change')); return 1; })()""")
        self.assertEqual(self.posts()[-1]["settings"]["sounds"],
                         dict(SETTINGS["sounds"], sent="silent"))
        self.js("""(() => { const v = document.getElementById('set-volume');
            v.value = '25'; v.dispatchEvent(new Event('change')); return 1; })()""")
        self.assertEqual(self.posts()[-1]["settings"]["volume"], 0.25)

        self.click("#preview-file")
        self.assertEqual(self.posts()[-1],
                         {"action": "previewSound", "sound": "parcel", "volume": 0.25})
        self.click("#request-notifications")
        self.click("#test-notification")
        self.assertEqual(self.posts()[-2:], [{"action": "requestNotifications"},
                                             {"action": "testNotification"}])
        # A rejected change comes back as the old values, and the screen shows them.
        self.fire("mev-settings", dict(SETTINGS, notificationPermission="authorized"))
        self.assertEqual(self.js("document.getElementById('set-volume').value"), "60")
        self.assertEqual(self.js("document.getElementById('sound-sent').value"), "lift")
        self.assertEqual(self.js("document.getElementById('permission').textContent"),
                         "разрешены")

    def test_page_events_open_rooms_settings_and_notices(self):
        self.login()
        self.fire("mev-open-room", {"roomId": "work"})
        self.browser.wait_for("document.getElementById('room-title').textContent === '# Работа'")
        self.fire("mev-open-settings", {})
        self.assertFalse(self.js("document.getElementById('settings-panel').hidden"))
        self.assertEqual(self.posts()[-1], {"action": "getSettings"})
        self.js("document.getElementById('settings-close').click(), 1")

        body = 'Строка "один"\nи \\ вторая — <i>без разметки</i>'
        self.fire("mev-native-event", {"event": "message", "title": "Борис", "body": body,
                                       "roomId": "coffee", "messageId": 7})
        toast = self.js("(() => { const t = document.querySelector('#toasts .toast');"
                        " return [t.querySelector('strong').textContent,"
                        " t.querySelector('p').textContent, t.querySelectorAll('i').length]; })()")
        self.assertEqual(toast, ["Борис", body, 0])
        self.click("#toasts .toast")
        self.browser.wait_for(
            "document.getElementById('room-title').textContent === '# Кофе-брейк'")

    def test_revoked_session_returns_to_login_without_a_logout_message(self):
        self.login()
        before = self.posts()
        self.server.post("/api/test/revoke-user", {"user": "anna"})
        self.browser.wait_for("!document.getElementById('login-screen').hidden", timeout=10)
        self.assertIn("Сессия завершена", self.js("document.getElementById('login-error').textContent"))
        # mev finds out from its own feed; the page does not hand over an empty session here.
        self.assertEqual(self.posts(), before)

    def test_hidden_page_stops_polling_and_catches_up_when_shown(self):
        self.login()

        def rooms_requests():
            log = self.server.get("/api/test/requests").json()["requests"]
            return sum(1 for e in log if e["path"] == "/api/rooms")

        def set_hidden(hidden):
            self.js(f"Object.defineProperty(document, 'hidden', {{configurable: true, "
                    f"get: () => {str(hidden).lower()}}}); "
                    f"document.dispatchEvent(new Event('visibilitychange')), 1")

        set_hidden(True)
        self.server.post("/api/test/clear-requests", {})
        time.sleep(4.5)  # over two of the page's 2-second poll periods
        self.assertEqual(rooms_requests(), 0)
        set_hidden(False)
        deadline = time.monotonic() + 1.5  # sooner than the next period would come
        while rooms_requests() == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreater(rooms_requests(), 0, "the page did not catch up when shown")

    def test_logout_ends_the_session_on_both_sides(self):
        self.login()
        token = self.posts()[-1]["token"]
        self.click("#logout")
        self.browser.wait_for("!document.getElementById('login-screen').hidden")
        self.assertEqual(self.posts()[-1], {"action": "session", "token": None})
        self.assertEqual(self.server.feed(token, 0).status, 401)
        self.assertIsNone(self.js("localStorage.getItem('mev-demo.token')"))


@unittest.skipUnless(cdp.find_chromium(), "chromium is not installed")
class PlainBrowserTest(PageCase):
    """The same page outside mev: no message channels at all."""

    fake_mev = False

    def test_page_works_without_mev(self):
        self.js("window.__errors = []; window.addEventListener('error', e => "
                "window.__errors.push(String(e.message))), 1")
        self.login()
        self.js("""(() => { document.getElementById('composer-text').value = 'из браузера';
            document.getElementById('composer').requestSubmit(); return 1; })()""")
        self.browser.wait_for("[...document.querySelectorAll('.message-body')].some("
                              "b => b.textContent === 'из браузера')")
        self.click("#open-settings")
        self.assertFalse(self.js("document.getElementById('settings-unavailable').hidden"))
        self.click("#logout")
        self.browser.wait_for("!document.getElementById('login-screen').hidden")
        self.assertEqual(self.js("window.__errors"), [])


if __name__ == "__main__":
    unittest.main()
