#!/usr/bin/env python3
"""A gateway console for tests: a small getty-like login front on a
pseudo-terminal that runs the host's real /bin/sh as the logged-in shell, so
the inventory script runs against the real ip, awk, df, /proc and /sys of this
machine. Like a getty it comes back with its prompt when the shell exits, and
its interrupt character (^C) aborts a login in progress.

Run by socat with the console side as its controlling terminal:
  socat pty,raw,echo=0,link=DIR/gw EXEC:"python3 console_front.py MODE USER PASSWORD RECORD",pty,setsid,ctty,stderr

MODE:
  login      "login: " then "Password: "; right credentials give the shell,
             wrong ones "Login incorrect" and a new "login: "
  denied     like login, but any credentials give "Access denied" and a new
             "login: "
  password   only a "Password: " prompt, then the shell
  shell      the shell at once (no login); after it exits, "Please press
             Enter to activate this console." and a new shell on Enter
  color      like shell, its prompt wrapped in colour escape sequences
  noip       login, then a shell whose PATH has neither ip nor ifconfig
  hang       login, then a shell whose df never ends (the script stalls
             until it is interrupted)
  slowlogin  login, but the answer to a password takes a minute (^C aborts it)
  silent     prints nothing, ever
  mute       login, then a "# " prompt that never answers what is typed
  afterpass  "login: ", "Password: ", then silence
  chatty     a line of boot noise every 200 ms, never a prompt
  flood      200 KiB of noise at once, never a prompt
RECORD: a file that receives every byte the front read at the console (what
the session typed at the prompts; what the shell reads is not in it), or
"-"; RECORD.ready appears once the front holds nothing of the session's side
of the line; RECORD.events gets one line per prompt the front showed
("login", "password", "shell", "activate") and per shell that ended ("exit").
"""
import os
import select
import signal
import sys
import termios
import time

# socat hands its child the descriptors it holds, the other pseudo-terminal's
# side among them; a console keeps none of the line it is reached over.
os.closerange(3, 1024)

mode, user, password, record = sys.argv[1:5]
if record != "-":
    # The test ends what is left of the console by these numbers when socat is slow to.
    with open(record + ".pids", "w") as f:
        f.write(f"{os.getpid()}\n")
    open(record + ".ready", "w").close()  # the line is free for the session from now on
tty_in = sys.stdin.fileno()
tty_out = sys.stdout.fileno()
# The front takes the terminal back when a shell that ran as its foreground
# job has ended; a background process would be stopped for that.
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
signal.signal(signal.SIGTTIN, signal.SIG_IGN)


class Interrupted(Exception):
    pass


def out(text):
    os.write(tty_out, text.encode())


def log(data):
    if record != "-":
        with open(record, "ab") as f:
            f.write(data)


def event(name):
    if record != "-":
        with open(record + ".events", "a") as f:
            f.write(name + "\n")


def set_flag(index, flag, on):
    attrs = termios.tcgetattr(tty_in)
    attrs[index] = attrs[index] | flag if on else attrs[index] & ~flag
    termios.tcsetattr(tty_in, termios.TCSANOW, attrs)


def set_echo(on):
    set_flag(3, termios.ECHO, on)


# While the front reads, the interrupt character reaches it as a byte, as a
# getty sees it; the shell gets the terminal's own signals.
def set_signals(on):
    set_flag(3, termios.ISIG, on)


def read_line():
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(tty_in, 1)
        if not chunk:
            sys.exit(0)
        data += chunk
        if chunk == b"\x03":
            log(data)
            raise Interrupted()
    log(data)
    return data.decode(errors="replace").rstrip("\r\n")


def swallow_forever():
    while True:
        chunk = os.read(tty_in, 4096)
        if not chunk:
            sys.exit(0)
        log(chunk)


def shell(prompt="# ", path=None):
    """Runs one interactive shell to its end, as the terminal's foreground job."""
    env = dict(os.environ)
    env["PS1"] = prompt
    env["PS2"] = "> "
    if path is not None:
        env["PATH"] = path
    event("shell")
    set_signals(True)
    pid = os.fork()
    if pid == 0:
        os.execve("/bin/sh", ["sh", "-i"], env)
    if record != "-":
        with open(record + ".pids", "a") as f:
            f.write(f"{pid}\n")
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    os.waitpid(pid, 0)
    signal.signal(signal.SIGINT, previous)
    os.tcsetpgrp(tty_in, os.getpgrp())
    set_signals(False)
    set_echo(True)
    event("exit")


def tool_folder(name, tools, extra=None):
    base = os.path.dirname(os.path.abspath(record)) if record != "-" else "/tmp"
    folder = os.path.join(base, name)
    os.makedirs(folder, exist_ok=True)
    for tool in tools:
        link = os.path.join(folder, tool)
        if not os.path.exists(link):
            for d in ("/usr/bin", "/bin"):
                if os.path.exists(os.path.join(d, tool)):
                    os.symlink(os.path.join(d, tool), link)
                    break
    for tool, text in (extra or {}).items():
        with open(os.path.join(folder, tool), "w") as f:
            f.write(text)
        os.chmod(os.path.join(folder, tool), 0o755)
    return folder


def restricted_path():
    return tool_folder("noip-bin", ("sh", "basename", "cat", "awk", "sed", "df"))


def hanging_path():
    return tool_folder("hang-bin", (), {"df": "#!/bin/sh\nexec sleep 3600\n"}) + ":" + os.environ.get("PATH", "/usr/bin:/bin")


def login_once(always_deny=False, slow=False):
    """One round of the login prompts; True when the credentials were right."""
    out("\r\ngateway login: ")
    event("login")
    name = read_line()
    if not name:
        return False
    set_echo(False)
    out("Password: ")
    event("password")
    try:
        given = read_line()
    finally:
        set_echo(True)
    out("\r\n")
    if slow:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([tty_in], [], [], max(0, deadline - time.monotonic()))
            if ready and os.read(tty_in, 1) == b"\x03":
                raise Interrupted()
    if always_deny:
        out("Access denied\r\n")
        return False
    if name == user and given == password:
        out("Last login: Tue Dec 15 09:12:01 2026 on ttyS0\r\n")
        return True
    time.sleep(0.2)
    out("Login incorrect\r\n")
    return False


def getty(shell_path=None, always_deny=False, slow=False):
    while True:
        try:
            if login_once(always_deny, slow):
                shell(path=shell_path)
        except Interrupted:
            out("^C\r\n")


set_signals(False)
if mode == "silent":
    set_echo(False)  # a dead console does not even echo
    swallow_forever()
elif mode == "chatty":
    n = 0
    while True:
        out("[%8.3f] kernel: noise line %d\r\n" % (n * 0.2, n))
        n += 1
        time.sleep(0.2)
elif mode == "flood":
    out("x" * (200 * 1024))
    swallow_forever()
elif mode in ("shell", "color"):
    prompt = "# " if mode == "shell" else "\x1b[1;32mroot@gateway\x1b[0m:\x1b[1;34m~\x1b[0m# "
    read_line()
    while True:
        shell(prompt)
        out("\r\nPlease press Enter to activate this console. ")
        event("activate")
        try:
            read_line()
        except Interrupted:
            pass
elif mode == "password":
    read_line()
    while True:
        set_echo(False)
        out("Password: ")
        event("password")
        try:
            given = read_line()
        except Interrupted:
            continue
        finally:
            set_echo(True)
        out("\r\n")
        if given == password:
            shell()
        else:
            out("Login incorrect\r\n")
elif mode == "afterpass":
    read_line()
    out("gateway login: ")
    read_line()
    out("Password: ")
    swallow_forever()
elif mode == "mute":
    read_line()
    while not login_once():
        pass
    out("# ")
    swallow_forever()
else:
    try:
        read_line()  # the first carriage return wakes the console
    except Interrupted:
        pass
    if mode == "noip":
        getty(shell_path=restricted_path())
    elif mode == "hang":
        getty(shell_path=hanging_path())
    else:
        getty(always_deny=(mode == "denied"), slow=(mode == "slowlogin"))
