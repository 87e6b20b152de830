#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a benchmark harness inside a private network namespace (so that the fixed ports 8787,
# 18787 and 2222 are its alone, whatever else runs on the machine), as the unprivileged user
# mevbench (created when missing), with HOME in the given work folder, which is made theirs.
# The harness keeps CAP_SYS_ADMIN and CAP_SYS_PTRACE only to read physical page numbers of the
# measured processes (bench/footprint); it drops them before it starts anything.
#
#     bench/py/sandbox.sh WORK_DIR COMMAND [ARGS...]
#
# Needs root. With MEV_BENCH_NO_NETNS=1 it runs the command as the calling user instead (the
# ports must then be free, and memory is reported without the footprint).
set -euo pipefail

work=${1:?work folder}
shift
user=mevbench
mkdir -p "$work/home"

if [ "${MEV_BENCH_NO_NETNS:-0}" = 1 ]; then
  exec env HOME="$work/home" PYTHONDONTWRITEBYTECODE=1 "$@"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "bench: needs root for a private network namespace (or set MEV_BENCH_NO_NETNS=1)" >&2
  exit 2
fi
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
fi
mkdir -p "$work/runtime"
chown -R "$user:" "$work"
chmod 700 "$work" "$work/runtime"
# sshd wants its privilege separation folder even when it runs as its user.
mkdir -p /run/sshd

# A private mount namespace too, with its own /tmp/.X11-unix: the sandboxed web processes reach
# the X server through its socket file there, and no X server outside (another benchmark, a
# test run) can replace or remove it.
exec unshare --net --mount --propagation private -- bash -c '
  set -e
  ip link set lo up
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  exec setpriv --reuid="$0" --regid="$0" --clear-groups \
    --inh-caps=+sys_admin,+sys_ptrace --ambient-caps=+sys_admin,+sys_ptrace -- \
    env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 USER="$0" LOGNAME="$0" \
    HOME="$1/home" XDG_RUNTIME_DIR="$1/runtime" PYTHONDONTWRITEBYTECODE=1 "${@:2}"
' "$user" "$work" "$@"
