# SPDX-License-Identifier: GPL-3.0-or-later
"""The users and rooms a fresh data folder starts with.

The passwords are demo passwords, published in the README on purpose: the server listens on
loopback only and holds nothing but demo conversations. They are stored hashed all the same.
"""

USERS = (
    # (id, display name, demo password)
    ("anna", "Анна", "anna-demo"),
    ("boris", "Борис", "boris-demo"),
    ("vera", "Вера", "vera-demo"),
)

ROOMS = (
    # (id, name)
    ("general", "Общий"),
    ("work", "Работа"),
    ("coffee", "Кофе-брейк"),
)

WELCOME = (
    # (room, user, text)
    ("general", "vera", "Добро пожаловать в mev! Это демонстрационный сервер."),
    ("general", "boris", "Всем привет! Пишите сюда, если что-то не работает."),
    ("work", "anna", "Отчёт за неделю пришлю к вечеру."),
)


def demo_password(user_id):
    for uid, _name, password in USERS:
        if uid == user_id:
            return password
    return None
