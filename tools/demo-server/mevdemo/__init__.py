# SPDX-License-Identifier: GPL-3.0-or-later
"""The demo messenger server that mev talks to in development and in the end-to-end tests."""
