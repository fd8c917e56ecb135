#!/usr/bin/env python3
"""A gateway console for tests: a small login front on a pseudo-terminal that
then execs the host's real /bin/sh, so the inventory script runs against the
real ip, awk, df, /proc and /sys of this machine.

Run by socat with the console side as its controlling terminal:
  socat pty,raw,echo=0,link=DIR/gw EXEC:"python3 console_front.py MODE USER PASSWORD RECORD",pty,setsid,ctty,stderr

MODE:
  login      "login: " then "Password: "; right credentials give the shell,
             wrong ones "Login incorrect" and a new "login: "
  denied     like login, but any credentials end in "Access denied"
  password   only a "Password: " prompt, then the shell
  shell      the shell at once (no login)
  color      the shell at once, its prompt wrapped in colour escape sequences
  noip       login, then a shell whose PATH has neither ip nor ifconfig
  silent     prints nothing, ever
  mute       login, then a "# " prompt that never answers what is typed
  afterpass  "login: ", "Password: ", then silence
  chatty     a line of boot noise every 200 ms, never a prompt
  flood      200 KiB of noise at once, never a prompt
RECORD: a file that receives every byte typed at the console (for checks of
what the session sent), or "-"; RECORD.ready appears once the front holds
nothing of the session's side of the line.
"""
import os
import sys
import termios
import time

# socat hands its child the descriptors it holds, the other pseudo-terminal's
# side among them; a console keeps none of the line it is reached over.
os.closerange(3, 1024)

mode, user, password, record = sys.argv[1:5]
if record != "-":
    open(record + ".ready", "w").close()  # the line is free for the session from now on
tty_in = sys.stdin.fileno()
tty_out = sys.stdout.fileno()


def out(text):
    os.write(tty_out, text.encode())


def log(data):
    if record != "-":
        with open(record, "ab") as f:
            f.write(data)


def set_echo(on):
    attrs = termios.tcgetattr(tty_in)
    attrs[3] = attrs[3] | termios.ECHO if on else attrs[3] & ~termios.ECHO
    termios.tcsetattr(tty_in, termios.TCSANOW, attrs)


def read_line():
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(tty_in, 1)
        if not chunk:
            sys.exit(0)
        data += chunk
    log(data)
    return data.decode(errors="replace").rstrip("\r\n")


def swallow_forever():
    while True:
        chunk = os.read(tty_in, 4096)
        if not chunk:
            sys.exit(0)
        log(chunk)


def shell(prompt="# ", path=None):
    env = dict(os.environ)
    env["PS1"] = prompt
    env["PS2"] = "> "
    if path is not None:
        env["PATH"] = path
    os.execve("/bin/sh", ["sh", "-i"], env)


def restricted_path():
    folder = os.path.join(os.path.dirname(os.path.abspath(record)) if record != "-" else "/tmp", "noip-bin")
    os.makedirs(folder, exist_ok=True)
    for tool in ("sh", "basename", "cat", "awk", "sed", "df"):
        link = os.path.join(folder, tool)
        if not os.path.exists(link):
            for d in ("/usr/bin", "/bin"):
                if os.path.exists(os.path.join(d, tool)):
                    os.symlink(os.path.join(d, tool), link)
                    break
    return folder


def login(always_deny=False):
    while True:
        out("\r\ngateway login: ")
        name = read_line()
        if not name:
            continue
        set_echo(False)
        out("Password: ")
        given = read_line()
        set_echo(True)
        out("\r\n")
        if always_deny:
            out("Access denied\r\n")
            swallow_forever()
        if name == user and given == password:
            out("Last login: Tue Dec 15 09:12:01 2026 on ttyS0\r\n")
            return
        time.sleep(0.2)
        out("Login incorrect\r\n")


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
elif mode == "shell":
    read_line()
    shell()
elif mode == "color":
    read_line()
    shell("\x1b[1;32mroot@gateway\x1b[0m:\x1b[1;34m~\x1b[0m# ")
elif mode == "password":
    read_line()
    set_echo(False)
    out("Password: ")
    given = read_line()
    set_echo(True)
    out("\r\n")
    if given != password:
        out("Login incorrect\r\n")
        swallow_forever()
    shell()
elif mode == "afterpass":
    read_line()
    out("gateway login: ")
    read_line()
    out("Password: ")
    swallow_forever()
else:
    read_line()  # the first carriage return wakes the console
    login(always_deny=(mode == "denied"))
    if mode == "mute":
        out("# ")
        swallow_forever()
    shell(path=restricted_path() if mode == "noip" else None)
