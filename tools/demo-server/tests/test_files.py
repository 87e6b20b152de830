# SPDX-License-Identifier: GPL-3.0-or-later
"""Uploads, download tokens and the file endpoint that mev downloads from."""

import socket
import unittest
import urllib.parse

from support import ServerTest, valid_token

LIMIT = 20 * 1024 * 1024


def raw_get(port, path, token):
    """The status, headers and every byte up to the close of the connection, so that a body
    that differs from its Content-Length can be seen as it is."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
                   "Connection: close\r\n\r\n").encode())
        data = bytearray()
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    return status, headers, body


class FilesTest(ServerTest):
    def setUp(self):
        self.token = self.server.login("anna")

    def upload(self, name, data, room="general", token=None):
        quoted = urllib.parse.quote(name, safe="")
        return self.server.request("POST", f"/api/rooms/{room}/files?name={quoted}",
                                   token=token or self.token, body=data,
                                   headers={"Content-Type": "application/octet-stream"})

    def download_token(self, file_id, token=None):
        r = self.server.post(f"/api/files/{file_id}/download-token", token=token or self.token,
                             body=b"")
        self.assertEqual(r.status, 200, r.body)
        return r.json()["token"]

    def special(self, kind, name=None):
        body = {"kind": kind, "user": "boris", "room": "general"}
        if name:
            body["name"] = name
        r = self.server.post("/api/test/special-file", body)
        self.assertEqual(r.status, 200, r.body)
        return r.json()["message"]["file"]

    def test_upload_then_download_gives_the_same_bytes(self):
        data = bytes(range(256)) * 1000 + b"\0end"
        r = self.upload("отчёт за март.pdf", data)
        self.assertEqual(r.status, 200, r.body)
        file = r.json()["message"]["file"]
        self.assertEqual((file["name"], file["size"]), ("отчёт за март.pdf", len(data)))
        token = self.download_token(file["id"])
        self.assertTrue(valid_token(token))
        r = self.server.get(f"/api/files/{file['id']}", token)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, data)
        self.assertEqual(int(r.headers["Content-Length"]), len(data))

    def test_upload_names_lose_their_folders(self):
        for given, stored in (("../../etc/passwd", "passwd"), ("a\\b\\c.txt", "c.txt"),
                              ("x" * 300, "x" * 255), ("строка\nвторая", "строкавторая")):
            with self.subTest(given=given):
                r = self.upload(given, b"data")
                self.assertEqual(r.json()["message"]["file"]["name"], stored)
        for bad in ("", "..", "dir/"):
            with self.subTest(bad=bad):
                self.assertEqual(self.upload(bad, b"data").status, 400)

    def test_upload_limits(self):
        # Refused from the announced length alone, before any of the body is read.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
            s.sendall((f"POST /api/rooms/general/files?name=big.bin HTTP/1.1\r\n"
                       f"Host: 127.0.0.1\r\nAuthorization: Bearer {self.token}\r\n"
                       f"Content-Length: {LIMIT + 1}\r\n\r\n").encode())
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 413 "))
        self.assertEqual(self.upload("limit.bin", b"\0" * LIMIT).status, 200)
        self.assertEqual(self.upload("x.txt", b"data", room="nowhere").status, 404)
        self.assertEqual(self.upload("x.txt", b"data", token="y" * 43).status, 401)

    def test_download_needs_a_live_token_for_that_file(self):
        one = self.upload("one.txt", b"one").json()["message"]["file"]
        two = self.upload("two.txt", b"two").json()["message"]["file"]
        token = self.download_token(one["id"])
        cases = [
            ("session token is not a download token", one["id"], self.token, 401),
            ("unknown token", one["id"], "z" * 32, 401),
            ("token of another file", two["id"], token, 403),
            ("unknown file", "no-such-file", token, 404),
            ("the right token", one["id"], token, 200),
        ]
        for name, file_id, bearer, status in cases:
            with self.subTest(name):
                self.assertEqual(self.server.get(f"/api/files/{file_id}", bearer).status, status)
        self.assertEqual(self.server.get(f"/api/files/{one['id']}").status, 401)

    def test_expired_and_revoked_download_tokens_get_401(self):
        file = self.upload("t.txt", b"t").json()["message"]["file"]
        path = f"/api/files/{file['id']}"
        expiring = self.download_token(file["id"])
        self.server.post("/api/test/advance-clock", {"seconds": 601})
        self.assertEqual(self.server.get(path, expiring).status, 401)

        revoked = self.download_token(file["id"])
        self.assertEqual(self.server.get(path, revoked).status, 200)
        self.server.post("/api/test/revoke-download-tokens", {})
        self.assertEqual(self.server.get(path, revoked).status, 401)

        session = self.server.login("vera")
        through_session = self.download_token(file["id"], token=session)
        self.server.post("/api/logout", token=session, body=b"")
        self.assertEqual(self.server.get(path, through_session).status, 401)

    def test_made_up_files_for_the_size_and_length_checks(self):
        oversized = self.special("oversized")
        status, headers, body = raw_get(self.server.port, f"/api/files/{oversized['id']}",
                                        self.download_token(oversized["id"]))
        self.assertEqual((status, int(headers["content-length"]), len(body)),
                         (200, LIMIT + 1, LIMIT + 1))

        exact = self.special("exact-limit")
        status, headers, body = raw_get(self.server.port, f"/api/files/{exact['id']}",
                                        self.download_token(exact["id"]))
        self.assertEqual((status, int(headers["content-length"]), len(body)),
                         (200, LIMIT, LIMIT))

        short = self.special("length-mismatch")
        status, headers, body = raw_get(self.server.port, f"/api/files/{short['id']}",
                                        self.download_token(short["id"]))
        self.assertEqual(status, 200)
        self.assertGreater(int(headers["content-length"]), len(body))

        open_ended = self.special("no-length", name="поток.bin")
        status, headers, body = raw_get(self.server.port, f"/api/files/{open_ended['id']}",
                                        self.download_token(open_ended["id"]))
        self.assertEqual(status, 200)
        self.assertNotIn("content-length", headers)
        self.assertNotIn("transfer-encoding", headers)
        self.assertEqual(len(body), open_ended["size"])
        self.assertIn("filename*=UTF-8''%D0%BF%D0%BE%D1%82%D0%BE%D0%BA.bin",
                      headers["content-disposition"])


if __name__ == "__main__":
    unittest.main()
