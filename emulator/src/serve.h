// The scenarios' servers and waiters inside the guest, programs of their own
// so that a guest without Python runs the same scenario scripts:
//
//   emu-tftpd --root DIR [--bind ADDR] [--port N] [--ready FILE]
//       read-only TFTP (blksize and tsize options); one line per transfer
//       on standard output
//   emu-httpd --root DIR --port N --log FILE [--hold SECONDS]
//       HTTP on 127.0.0.1: /files/NAME (with "Range: bytes=N-") and
//       /stall/N/NAME (the first plain request gets N bytes of the announced
//       whole, then nothing for HOLD seconds); "GET PATH range=R" per request
//   emu-wait-port PORT
//       status 0 once 127.0.0.1:PORT accepts, 1 after 30 s
//   emu-cut FILE TEXT DELAY CGROUP RESULT
//       the power cut: once FILE holds TEXT, DELAY seconds later, every
//       process of CGROUP killed at once; RESULT says whether it came in time
#pragma once

namespace emu {

int TftpServer(int argc, char **argv);
int HttpServer(int argc, char **argv);
int WaitPort(int argc, char **argv);
int PowerCut(int argc, char **argv);

}  // namespace emu
