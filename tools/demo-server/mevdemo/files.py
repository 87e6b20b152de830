# SPDX-License-Identifier: GPL-3.0-or-later
"""Sending file bodies, including the made-up ones that exercise a client's download checks."""

import os
import urllib.parse

from .store import MAX_FILE_BYTES

CHUNK = 1 << 16


def _pattern(size):
    """Yields `size` bytes of a fixed, recognisable pattern in chunks."""
    block = bytes(range(256)) * (CHUNK // 256)
    left = size
    while left > 0:
        piece = block[:min(left, CHUNK)]
        left -= len(piece)
        yield piece


def content_disposition(name):
    quoted = urllib.parse.quote(name, safe="")
    ascii_name = "".join(c if c.isascii() and c.isprintable() and c not in '"\\' else "_"
                         for c in name) or "file"
    return f"attachment; filename=\"{ascii_name}\"; filename*=UTF-8''{quoted}"


def send_file(handler, store, record):
    """Writes the whole response for one file record."""
    kind = record["kind"]
    headers = {
        "Content-Type": "application/octet-stream",
        "Content-Disposition": content_disposition(record["name"]),
        "Cache-Control": "no-store",
        "X-Content-Type-Options": "nosniff",
    }
    if kind == "stored":
        with open(store.file_path(record["id"]), "rb") as f:
            size = os.fstat(f.fileno()).st_size
            handler.begin(200, headers, length=size)
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                handler.wfile.write(chunk)
        return
    if kind in ("oversized", "exact-limit"):
        size = MAX_FILE_BYTES + 1 if kind == "oversized" else MAX_FILE_BYTES
        handler.begin(200, headers, length=size)
        for chunk in _pattern(size):
            handler.wfile.write(chunk)
        return
    if kind == "length-mismatch":
        # Announces more than it sends, then closes: the body ends short of its length.
        size = record["size"]
        handler.close_connection = True
        handler.begin(200, dict(headers, Connection="close"), length=size + 1024)
        for chunk in _pattern(size):
            handler.wfile.write(chunk)
        return
    if kind == "no-length":
        # No Content-Length: the end of the connection ends the body.
        handler.close_connection = True
        handler.begin(200, dict(headers, Connection="close"), length=None)
        for chunk in _pattern(record["size"]):
            handler.wfile.write(chunk)
        return
    raise ValueError(f"unknown file kind {kind}")
