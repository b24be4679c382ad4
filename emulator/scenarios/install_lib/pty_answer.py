"""Runs a command on a pseudo-terminal, waits for the confirmation prompt and
types an answer (or ends the input); prints the output and the exit status.
  pty_answer.py OUT ANSWER_HEX|eof CMD..."""
import os
import pty
import select
import signal
import sys
import time

out, answer, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    if answer == "eof":
        # Closing the terminal also hangs up its session; the tool must then
        # see the end of its input, not die of the hang-up first.
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
    os.execvp(cmd[0], cmd)
data = b""
sent = False
# A hang, not a loaded guest: the limit stretches by the guest's speed as the scenario's does.
deadline = time.monotonic() + 150 * max(100, int(os.environ.get("EMU_STRETCH_PCT", "100"))) / 100
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.5)
    if ready:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    if not sent and b"please confirm (y/n):" in data:
        time.sleep(0.3)
        if answer == "eof":
            os.write(fd, b"\x04")  # end of input on a canonical terminal; raw mode sees a control code
            os.close(fd)
            fd = os.open(os.devnull, os.O_RDONLY)
            data += b"<input closed>"
        else:
            os.write(fd, bytes.fromhex(answer))
        sent = True
_, status = os.waitpid(pid, 0)
with open(out, "wb") as f:
    f.write(data)
with open(out + ".status", "w") as f:
    f.write("%d\n" % (os.waitstatus_to_exitcode(status) & 0xFF))
