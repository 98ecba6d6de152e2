"""A private installation root for black-box runs of the kestrun program.

Root(...) makes a short directory under /tmp with etc/kestrun.ini (the tests' written
kestrun.ini with the root's directories), etc/marllog.properties and the agent's base directory inside it. run() starts
build/kestrun there with KESTRUN_SYSROOT set and a time limit.
"""
import ctypes
import os
import random
import shutil
import subprocess
import tempfile
import time

BUILD_DIR = os.environ.get("KESTRUN_BUILD_DIR", os.path.join(os.getcwd(), "build"))
SOURCE_DIR = os.environ.get("KESTRUN_SOURCE_DIR", os.getcwd())
KESTRUN = os.path.join(BUILD_DIR, "kestrun")


# The tests' written kestrun.ini (every key of the agent's key table).
FIXTURE_INI = os.path.join(SOURCE_DIR, "tests", "fixtures", "conf", "kestrun.ini")

# Values that belong to a staged root: its directories and the local peers' address.
ROOT_VALUES = {
    "server": lambda base: "127.0.0.1",
    "agent_base_dir": lambda base: os.path.join(base, "agent"),
    "agent_base_data_dir": lambda base: os.path.join(base, "data"),
    "halvard_common_dir": lambda base: os.path.join(base, "common"),
    "agent_temp_dir": lambda base: os.path.join(base, "tmp"),
}


def kestrun_pids(root_path):
    """Live kestrun processes started with KESTRUN_SYSROOT=`root_path`."""
    marker = ("KESTRUN_SYSROOT=%s" % root_path).encode()
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open("/proc/%s/environ" % name, "rb") as f:
                env = f.read().split(b"\0")
            exe = os.readlink("/proc/%s/exe" % name)
        except OSError:
            continue
        if marker in env and os.path.basename(exe) == "kestrun":
            pids.append(int(name))
    return pids


def wait_for(condition, what, limit=30):
    """Polls `condition` until it holds; fails after `limit` seconds."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def become_subreaper():
    """Makes this process the reaper of its orphaned descendants: a daemon ends as a child of
    this process once its -g parent has ended, so that its exit status can be read."""
    pr_set_child_subreaper = 36
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_child_subreaper, 1, 0, 0, 0)


def make_pki():
    """A new directory with the test certificates and keys of tests/fixtures/tls."""
    pki = tempfile.mkdtemp(prefix="ktp", dir="/tmp")
    subprocess.run(["sh", os.path.join(SOURCE_DIR, "tests", "fixtures", "tls", "make_certs.sh"),
                    pki], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return pki


def default_values(base):
    """The keys of the written kestrun.ini, in its order, for an agent installed in `base`."""
    values = []
    with open(FIXTURE_INI) as f:
        for line in f:
            if line.startswith("#") or "=" not in line:
                continue
            key, value = (part.strip() for part in line.split("=", 1))
            if key in ROOT_VALUES:
                value = ROOT_VALUES[key](base)
            values.append((key, value))
    return values


class Root:
    """A staged root; `changes` maps a key to a new value, or to None to leave it out."""

    def __init__(self, changes=None, properties=True):
        self.path = tempfile.mkdtemp(prefix="kr", dir="/tmp")
        self.etc = os.path.join(self.path, "etc")
        os.makedirs(self.etc)
        os.makedirs(os.path.join(self.path, "agent"))
        self.values = dict(default_values(self.path))
        self.write_ini(changes or {})
        # The log semaphore of this root only: its own key, removed by clean().
        self.sem_key = random.randint(0x4B520000, 0x4B52FFFF)
        if properties:
            with open(os.path.join(SOURCE_DIR, "data", "marllog.properties")) as f:
                text = f.read()
            text = text.replace("MPFileSemKey=31821", "MPFileSemKey=%d" % self.sem_key)
            with open(os.path.join(self.etc, "marllog.properties"), "w") as f:
                f.write(text)

    def write_ini(self, changes):
        lines = []
        for key, value in default_values(self.path):
            if key in changes:
                value = changes[key]
                if value is None:
                    continue
            lines.append("%s = %s\n" % (key, value))
        with open(os.path.join(self.etc, "kestrun.ini"), "w") as f:
            f.writelines(lines)

    def stage_daemon_files(self):
        """The toolkit in the agent's base directory and the scanner's ini file naming
        <root>/fenn, which a daemon start needs."""
        shutil.copytree(os.path.join(BUILD_DIR, "vaskit"),
                        os.path.join(self.path, "agent", "vaskit"))
        os.makedirs(os.path.join(self.etc, "fenn"), exist_ok=True)
        with open(os.path.join(self.etc, "fenn", "fenn.ini"), "w") as f:
            f.write("FENN_HomeDirectory=%s\n" % os.path.join(self.path, "fenn"))

    def env(self):
        env = dict(os.environ)
        env["KESTRUN_SYSROOT"] = self.path
        env.pop("ORL_CODESET", None)
        return env

    def run(self, *args, stdin=subprocess.DEVNULL, timeout=60):
        """Runs kestrun with `args`; returns (exit status, stdout text)."""
        done = subprocess.run([KESTRUN] + list(args), stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env(), timeout=timeout,
                              cwd=self.path)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def clean(self):
        subprocess.run(["ipcrm", "-S", str(self.sem_key)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.path, ignore_errors=True)
