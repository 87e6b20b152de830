# SPDX-License-Identifier: GPL-3.0-or-later
"""A private sshd on loopback and an SSH client setup that reaches it, for mev's own tunnel.

mev runs /usr/bin/ssh with a fixed argument list ending in a destination. ssh reads its
configuration, keys and known hosts from the home folder of the password database, not from
$HOME, so the client side is a home folder of our own that nss_wrapper puts into the password
database for mev and its children. The user's own ~/.ssh is never read or written.

Layout under `root` (kept between runs, so the host key stays known):

    ssh/host_ed25519[.pub]   host key of the private sshd
    ssh/authorized_keys      the client key, limited to forwarding to 127.0.0.1:8787
    ssh/sshd_config, ssh/sshd.log
    home/.ssh/config         Host alias -> 127.0.0.1:PORT with the keys below
    home/.ssh/id_ed25519     client key
    home/.ssh/known_hosts    the host key for [127.0.0.1]:PORT
    nss/passwd, nss/group    this user with home/ as home folder
"""

import grp
import os
import pwd
import signal
import socket
import subprocess
import time

SSHD = "/usr/sbin/sshd"
SSH_KEYGEN = "/usr/bin/ssh-keygen"
NSS_WRAPPER_NAMES = ("/usr/lib/x86_64-linux-gnu/libnss_wrapper.so",
                     "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so",
                     "/usr/lib/libnss_wrapper.so")
FORWARD_TARGET = "127.0.0.1:8787"


def nss_wrapper_library():
    for path in NSS_WRAPPER_NAMES:
        if os.path.exists(path):
            return path
    import glob
    found = glob.glob("/usr/lib/*/libnss_wrapper.so")
    return found[0] if found else None


def _private_dir(path):
    os.makedirs(path, mode=0o700, exist_ok=True)
    os.chmod(path, 0o700)
    return path


def _write(path, text, mode=0o600):
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def _keygen(path, comment):
    if not os.path.exists(path):
        subprocess.run([SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path],
                       check=True, stdin=subprocess.DEVNULL)
    with open(path + ".pub") as f:
        return f.read().strip()


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def wait_for_port(port, proc, timeout):
    """True once something accepts on 127.0.0.1:port; False if `proc` ends or time runs out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def _path_is_private(path):
    """True when no one but this user and root can change `path` or a folder above it, which
    is what sshd's StrictModes demands of the authorized keys."""
    uid = os.getuid()
    while True:
        st = os.stat(path)
        if st.st_uid not in (0, uid) or st.st_mode & 0o022:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


class SshBox:
    def __init__(self, root, port, alias="mev-demo", strict_modes=None):
        self.root = _private_dir(os.path.abspath(root))
        self.port = port
        self.alias = alias
        # StrictModes stays on where the folder allows it; a folder under /tmp cannot pass it.
        self.strict_modes = _path_is_private(self.root) if strict_modes is None else strict_modes
        self.user = pwd.getpwuid(os.getuid())
        self.ssh_dir = _private_dir(os.path.join(self.root, "ssh"))
        self.home = _private_dir(os.path.join(self.root, "home"))
        self.client_dir = _private_dir(os.path.join(self.home, ".ssh"))
        self.nss_dir = _private_dir(os.path.join(self.root, "nss"))
        self.log_path = os.path.join(self.ssh_dir, "sshd.log")
        self.proc = None

    @property
    def destination(self):
        return self.alias

    def prepare(self):
        """Writes keys (once) and every configuration file for the current port."""
        host_key = os.path.join(self.ssh_dir, "host_ed25519")
        host_pub = _keygen(host_key, "mev-demo-host")
        client_key = os.path.join(self.client_dir, "id_ed25519")
        client_pub = _keygen(client_key, "mev-demo-client")
        # The key can only open the one forward mev needs: no shell, no other port.
        _write(os.path.join(self.ssh_dir, "authorized_keys"),
               f'restrict,port-forwarding,permitopen="{FORWARD_TARGET}",command="/bin/false" '
               f"{client_pub}\n")
        _write(os.path.join(self.ssh_dir, "sshd_config"), "\n".join([
            f"Port {self.port}",
            "ListenAddress 127.0.0.1",
            f"HostKey {host_key}",
            "PidFile none",
            f"AuthorizedKeysFile {os.path.join(self.ssh_dir, 'authorized_keys')}",
            "AuthenticationMethods publickey",
            "PubkeyAuthentication yes",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "UsePAM no",
            f"AllowUsers {self.user.pw_name}",
            "PermitRootLogin prohibit-password",
            f"StrictModes {'yes' if self.strict_modes else 'no'}",
            "AllowTcpForwarding local",
            f"PermitOpen {FORWARD_TARGET}",
            "AllowAgentForwarding no",
            "X11Forwarding no",
            "PermitTTY no",
            "PermitUserEnvironment no",
            "ClientAliveInterval 15",
            "LogLevel VERBOSE",
            "",
        ]))
        key_type, key_data = host_pub.split()[:2]
        _write(os.path.join(self.client_dir, "known_hosts"),
               f"[127.0.0.1]:{self.port} {key_type} {key_data}\n")
        _write(os.path.join(self.client_dir, "config"), "\n".join([
            f"Host {self.alias}",
            "  HostName 127.0.0.1",
            f"  Port {self.port}",
            f"  User {self.user.pw_name}",
            f"  IdentityFile {client_key}",
            "  IdentitiesOnly yes",
            "  IdentityAgent none",
            f"  UserKnownHostsFile {os.path.join(self.client_dir, 'known_hosts')}",
            "  GlobalKnownHostsFile /dev/null",
            "  CheckHostIP no",
            "  PasswordAuthentication no",
            "",
        ]))
        u = self.user
        _write(os.path.join(self.nss_dir, "passwd"),
               f"{u.pw_name}:x:{u.pw_uid}:{u.pw_gid}:{u.pw_gecos}:{self.home}:{u.pw_shell}\n",
               0o644)
        try:
            group = grp.getgrgid(u.pw_gid).gr_name
        except KeyError:
            group = u.pw_name
        _write(os.path.join(self.nss_dir, "group"), f"{group}:x:{u.pw_gid}:\n", 0o644)

    def client_env(self, base=None):
        """Environment under which /usr/bin/ssh sees our home folder as the user's."""
        library = nss_wrapper_library()
        if library is None:
            raise RuntimeError("libnss-wrapper is not installed (tools/install-deps adds it)")
        env = dict(os.environ if base is None else base)
        preload = env.get("LD_PRELOAD", "")
        env["LD_PRELOAD"] = f"{library} {preload}".strip() if library not in preload else preload
        env["NSS_WRAPPER_PASSWD"] = os.path.join(self.nss_dir, "passwd")
        env["NSS_WRAPPER_GROUP"] = os.path.join(self.nss_dir, "group")
        return env

    def start(self, timeout=10):
        if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # privilege separation folder
        if not port_is_free(self.port):
            raise RuntimeError(f"port {self.port} on 127.0.0.1 is in use")
        self.prepare()
        log = open(self.log_path, "ab")
        try:
            self.proc = subprocess.Popen(
                [SSHD, "-D", "-f", os.path.join(self.ssh_dir, "sshd_config"), "-E",
                 self.log_path], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        finally:
            log.close()
        if not wait_for_port(self.port, self.proc, timeout):
            self.stop()
            raise RuntimeError(f"sshd did not start; see {self.log_path}")

    def stop(self):
        """Ends sshd and the connection processes it forked (its own process group)."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None
