// Packages pass 2 GiB; a 32-bit guest must stat and seek them with 64-bit offsets.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "serve.h"

#include "emu.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace emu {

namespace {

void SleepSeconds(double seconds) {
    if (seconds <= 0) {
        return;
    }
    timespec left{};
    // The cast drops the fraction, which becomes nanoseconds: 0.25 gives 0 s and 250000000 ns.
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    // nanosleep writes the time still to go into left when a signal interrupts it, so the next
    // call sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

double SecondsNow() {
    return static_cast<double>(MonotonicNs()) / 1e9;
}

// "--name value" pairs; names absent from defaults are refused. A default of
// nullptr marks an option that must be given.
bool ParseOptions(const char *prog, int argc, char **argv, std::map<std::string, const char *> &values) {
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        // The map's keys are the list of known options, so a misspelt name is refused and not
        // added. A last name without a value fails here too, before argv[i + 1] is read.
        if (name.rfind("--", 0) != 0 || values.count(name.substr(2)) == 0 || i + 1 >= argc) {
            std::fprintf(stderr, "%s: bad argument '%s'\n", prog, argv[i]);
            return false;
        }
        values[name.substr(2)] = argv[i + 1];
    }
    for (const auto &[name, value] : values) {
        // Checked after the loop, when each given option has replaced its default; a nullptr that
        // is left means the option was not on the command line.
        if (value == nullptr) {
            std::fprintf(stderr, "%s: --%s is needed\n", prog, name.c_str());
            return false;
        }
    }
    return true;
}

bool ParseInt(const std::string &text, long long low, long long high, long long &value) {
    // strtoll turns an empty text into 0 with end at the terminator, which the test below would
    // accept as a number.
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    // value is written even when the text is then refused, so a caller may use it only after a
    // true result.
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// One line to standard output in a single write, so that the lines of
// transfers served side by side never mix.
__attribute__((format(printf, 1, 2))) void Say(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would have had, not what it stored, so the
    // length is capped below. A 2000-character message keeps 1022 characters, and the newline
    // takes the place of the terminating zero; a 5-character one is sent as 6 bytes.
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    std::size_t len = std::min(static_cast<std::size_t>(n), sizeof line - 2);
    line[len] = '\n';
    WriteAll(STDOUT_FILENO, line, len + 1);
}

// Servers answer each client in a child of their own: the kernel reaps the
// children, and a write to a client that left fails instead of killing.
void ChildrenReapThemselves() {
    signal(SIGCHLD, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

// True in the child, which dies with the server: a stalled answer does not
// outlive the server that the scenario stops.
bool ForkServer() {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        return true;
    }
    // A failed fork ends up here as well, so the server carries on as the parent and that request
    // gets no answer from a child.
    return false;
}

// ok stays false once false.
sockaddr_in Address(const char *host, unsigned port, bool &ok) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton returns 1 only for a well-formed dotted address, and 0 or -1 otherwise. Once ok is
    // false it is not called, and the returned address must not be used.
    ok = ok && inet_pton(AF_INET, host, &addr.sin_addr) == 1;
    return addr;
}

// Reads up to len bytes, fewer only at the end of the file.
ssize_t ReadFull(int fd, char *buf, std::size_t len) {
    // ServeTransfer takes a chunk shorter than the block size as the end of the file, so a partial
    // read must be completed here and not passed on.
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// ---- TFTP ----

constexpr std::uint16_t kRrq = 1;
constexpr std::uint16_t kWrq = 2;
constexpr std::uint16_t kData = 3;
constexpr std::uint16_t kAck = 4;
constexpr std::uint16_t kError = 5;
constexpr std::uint16_t kOack = 6;
constexpr int kTftpTimeoutMs = 1000;
// With kTftpTimeoutMs this gives a silent client about five seconds per packet before the transfer
// is dropped.
constexpr int kTftpRetries = 5;

void Put16(std::string &packet, std::uint16_t value) {
    // High byte first, the network's order: 513 is sent as the bytes 2 and 1.
    packet += static_cast<char>(value >> 8);
    packet += static_cast<char>(value & 0xff);
}

std::uint16_t Get16(const char *p) {
    // The casts keep bytes of 0x80 and above from being sign-extended: 0x00 0xff has to give 255,
    // and with a signed char it would give 65535.
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

std::string ErrorPacket(std::uint16_t code, const std::string &text) {
    std::string packet;
    Put16(packet, kError);
    Put16(packet, code);
    return packet + text + '\0';
}

std::string Lower(std::string text) {
    // Changes ASCII letters only, whatever the locale. It lets TFTP modes, TFTP option names and
    // HTTP header names be compared without regard to case.
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

struct TftpRequest {
    std::string name;
    std::string mode;
    std::map<std::string, std::string> options;
};

// NAME \0 MODE \0 then option/value pairs, each NUL-terminated.
bool ParseRequest(const std::string &packet, TftpRequest &request) {
    std::vector<std::string> fields;
    // Skips the two opcode bytes. A request for "a" in mode "octet" gives the fields "a", "octet"
    // and an empty one after the last zero byte; the pair loop below leaves that one out because
    // it has no partner.
    std::size_t at = 2;
    while (at <= packet.size()) {
        std::size_t end = packet.find('\0', at);
        if (end == std::string::npos) {
            end = packet.size();
        }
        fields.push_back(packet.substr(at, end - at));
        at = end + 1;
    }
    // The name and the mode are both required; options are not.
    if (fields.size() < 2) {
        return false;
    }
    request.name = fields[0];
    request.mode = Lower(fields[1]);
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
        if (!fields[i].empty()) {
            // Names are stored in lower case so that lookups such as "blksize" match any spelling;
            // when an option is repeated, its last value stays.
            request.options[Lower(fields[i])] = fields[i + 1];
        }
    }
    return true;
}

// Sends the packet until the client acknowledges the block, a second's wait
// each time; false when it reports an error or never answers.
bool SendUntilAck(int sock, const std::string &packet, std::uint16_t block) {
    for (int attempt = 0; attempt < kTftpRetries; ++attempt) {
        // The socket is connected, so the kernel reports a client port that has closed as
        // ECONNREFUSED, here or in recv. Trying again would be pointless.
        if (send(sock, packet.data(), packet.size(), 0) < 0 && errno == ECONNREFUSED) {
            return false;
        }
        // The deadline is fixed once per attempt, so packets that do not match use up the wait and
        // do not extend it.
        double deadline = SecondsNow() + kTftpTimeoutMs / 1000.0;
        for (;;) {
            int left = static_cast<int>((deadline - SecondsNow()) * 1000);
            pollfd p{sock, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) {
                break;
            }
            char reply[65536];
            ssize_t n = recv(sock, reply, sizeof reply, 0);
            if (n < 0 && errno == ECONNREFUSED) {
                return false;
            }
            // An acknowledgement of another block is read and dropped without sending again.
            // KeepAlive repeats data blocks, so late duplicates are expected, and answering each
            // with a packet would multiply them.
            if (n >= 4 && Get16(reply) == kAck && Get16(reply + 2) == block) {
                return true;
            }
            if (n >= 4 && Get16(reply) == kError) {
                return false;
            }
        }
    }
    return false;
}

// How a transfer is slowed down: a pause of pauseMs after every paceBytes,
// and a hold after holdAfter bytes until the file release exists.
struct TftpPacing {
    // The defaults slow nothing down: 0 means no pauses and -1 no hold. A holdAfter of 0 does
    // hold, before the first data block.
    long long paceBytes = 0;
    long long pauseMs = 0;
    long long holdAfter = -1;
    std::string release;
};

// Waits while done() is false (at most limitMs), keeping the client from
// giving up: the last data block again every half second, which the client
// acknowledges again without a byte more written.
template <typename Done>
void KeepAlive(int sock, const std::string &last, long long limitMs, Done done) {
    const double end = SecondsNow() + static_cast<double>(limitMs) / 1000.0;
    // done() is looked at again after each packet or after half a second of silence, so a release
    // is noticed within about half a second.
    while (!done() && SecondsNow() < end) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 500) > 0) {
            char reply[65536];
            (void)recv(sock, reply, sizeof reply, 0);
            // An arriving packet is only drained. The block is repeated after a quiet half second,
            // not in reply to each acknowledgement.
            continue;
        }
        // Before the first data block there is nothing to repeat, so a hold at 0 bytes just waits.
        if (!last.empty()) {
            send(sock, last.data(), last.size(), 0);
        }
    }
}

// The file below root that a request names, or "" when there is none.
std::string ServedPath(const std::string &root, const std::string &name) {
    // Leading slashes are dropped, so "/fw.bin" and "fw.bin" both name ROOT/fw.bin.
    std::size_t skip = name.find_first_not_of('/');
    std::string joined = root + "/" + (skip == std::string::npos ? "" : name.substr(skip));
    char real[PATH_MAX];
    char realRoot[PATH_MAX];
    // Both paths are resolved so that ".." and symbolic links are gone before they are compared.
    // realpath also fails for a name that does not exist, which gives the empty result.
    if (realpath(joined.c_str(), real) == nullptr || realpath(root.c_str(), realRoot) == nullptr) {
        return "";
    }
    std::string path = real;
    // The slash at the end matters: without it a root of /srv/tftp would also match
    // /srv/tftp2/file.
    std::string prefix = std::string(realRoot) + "/";
    struct stat st {};
    if (path.rfind(prefix, 0) != 0 || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    return path;
}

void ServeTransfer(const std::string &root, const std::string &packet, const sockaddr_in &client,
                   const sockaddr_in &local, const TftpPacing &pacing) {
    Fd sock(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in own = local;
    // Port 0 lets the kernel choose a free port, so each transfer has a port of its own and the
    // server's port stays free for new requests. The later connect limits what is received to this
    // client.
    own.sin_port = 0;
    if (!sock.ok() || bind(sock.get(), reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0 ||
        connect(sock.get(), reinterpret_cast<const sockaddr *>(&client), sizeof client) != 0) {
        return;
    }
    TftpRequest request;
    if (!ParseRequest(packet, request)) {
        return;
    }
    std::string path = ServedPath(root, request.name);
    // An empty path gives an Fd of -1, so a refused name and a failed open share the "File not
    // found" answer below.
    Fd file(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file.ok() || fstat(file.get(), &st) != 0) {
        std::string error = ErrorPacket(1, "File not found");
        send(sock.get(), error.data(), error.size(), 0);
        Say("tftpd: %s: not found", request.name.c_str());
        return;
    }
    long long blksize = 512;
    std::string oack;
    long long asked = 0;
    if (request.options.count("blksize") && ParseInt(request.options["blksize"], LLONG_MIN, LLONG_MAX, asked)) {
        // The size asked for is clamped, not refused: 70000 becomes 65464 and 3 becomes 8. The
        // option answer carries the clamped value, so both sides use the same size. A value that
        // is not a number keeps 512 and is left out of the answer.
        blksize = std::max(8LL, std::min(65464LL, asked));
        // The zero byte comes from a one-character string because a literal "blksize\0" would be
        // cut at its first zero when appended.
        oack += "blksize" + std::string(1, '\0') + std::to_string(blksize) + '\0';
    }
    if (request.options.count("tsize")) {
        oack += "tsize" + std::string(1, '\0') + std::to_string(static_cast<long long>(st.st_size)) + '\0';
    }
    // An option answer is sent only when an option was taken up, and the client acknowledges it as
    // block 0. Without options the transfer starts directly with data block 1.
    if (!oack.empty()) {
        std::string packetOut;
        Put16(packetOut, kOack);
        if (!SendUntilAck(sock.get(), packetOut + oack, 0)) {
            return;
        }
    }
    std::vector<char> chunk(static_cast<std::size_t>(blksize));
    const double started = SecondsNow();
    long long sent = 0;
    long long nextPause = pacing.paceBytes;
    bool held = false;
    std::string last;
    // The counter is wider than the 16-bit number in the packet, which wraps: block 65536 goes out
    // as 0 and block 65537 as 1. With 512-byte blocks this happens just short of 32 MiB, so larger
    // packages depend on it.
    for (unsigned long long block = 1;; ++block) {
        // held makes this happen once. The wait also ends after 600000 ms, ten minutes, when the
        // release file has not appeared, and the transfer then goes on.
        if (pacing.holdAfter >= 0 && !held && sent >= pacing.holdAfter) {
            held = true;
            Say("tftpd: %s: held at %lld bytes", request.name.c_str(), sent);
            KeepAlive(sock.get(), last, 600000, [&] { return access(pacing.release.c_str(), F_OK) == 0; });
            Say("tftpd: %s: released", request.name.c_str());
        }
        if (pacing.paceBytes > 0 && sent >= nextPause) {
            KeepAlive(sock.get(), last, pacing.pauseMs, [] { return false; });
            // The mark moves by a fixed step: with paceBytes 4096 and 1024-byte blocks the pauses
            // come before block 5 at 4096 bytes and before block 9 at 8192.
            nextPause += pacing.paceBytes;
        }
        ssize_t n = ReadFull(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            n = 0;
        }
        std::string data;
        Put16(data, kData);
        Put16(data, static_cast<std::uint16_t>(block & 0xffff));
        data.append(chunk.data(), static_cast<std::size_t>(n));
        if (!SendUntilAck(sock.get(), data, static_cast<std::uint16_t>(block & 0xffff))) {
            Say("tftpd: %s: transfer aborted at block %llu", request.name.c_str(), block);
            return;
        }
        sent += n;
        // Kept only once it is acknowledged, so KeepAlive repeats a block the client already has.
        last = data;
        // A short block tells the client that the file is complete. A file that is an exact
        // multiple therefore ends with an empty block: 1024 bytes at size 512 go out as 512, 512
        // and 0.
        if (n < blksize) {
            break;
        }
    }
    Say("tftpd: sent %s (%lld bytes, %s mode, block size %lld) in %.2f s", request.name.c_str(),
        static_cast<long long>(st.st_size), request.mode.c_str(), blksize, SecondsNow() - started);
}

// Binds, waiting a while for a server of the scenario before that may
// still be on its way out.
bool BindPatiently(int sock, const sockaddr_in &addr) {
    // Up to 100 tries 0.1 s apart, so about ten seconds. Only a port in use is waited for; other
    // errors will not go away by themselves.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            return true;
        }
        if (errno != EADDRINUSE) {
            break;
        }
        SleepSeconds(0.1);
    }
    std::perror("bind");
    return false;
}

// ---- HTTP ----

const char *Reason(int status) {
    // clang-format off
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Requested Range Not Satisfiable";
    // The server's 501 answer gets its text here.
    default: return "Not Implemented";
    }
    // clang-format on
}

std::string Head(int status, const std::vector<std::pair<std::string, std::string>> &headers) {
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + Reason(status) + "\r\nServer: emu-httpd\r\n";
    for (const auto &[name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    return head + "\r\n";
}

void SendBody(int conn, int status, const std::string &body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The standard headers go in front of the caller's, and the length is taken from the body, so
    // callers pass only what is special to their answer.
    headers.insert(headers.begin(),
                   {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(body.size())}});
    std::string reply = Head(status, headers) + body;
    WriteAll(conn, reply.data(), reply.size());
}

// Bytes [start, end] of the file to the connection.
bool SendRange(int conn, int file, long long start, long long end) {
    std::vector<char> buf(1 << 20);
    for (long long at = start; at <= end;) {
        // end is inclusive, hence the + 1: for the range 0 to 9 the first turn wants 10 bytes. A
        // range with end below start sends nothing and counts as success.
        std::size_t want =
            static_cast<std::size_t>(std::min<long long>(end - at + 1, static_cast<long long>(buf.size())));
        ssize_t n = pread(file, buf.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // pread returning 0 means the file is now shorter than the length already announced; the
        // answer cannot be completed, so it stops here.
        if (n <= 0 || !WriteAll(conn, buf.data(), static_cast<std::size_t>(n))) {
            return false;
        }
        at += n;
    }
    return true;
}

struct HttpRequest {
    std::string method;
    std::string path;
    std::string range;  // empty: no Range header
};

// The request line and headers (the client sends them at once; a client
// that does not within a few seconds is dropped).
bool ReadRequest(int conn, HttpRequest &request) {
    std::string head;
    // One deadline for the whole head. HttpServer calls this before it forks, so it also bounds
    // how long a slow client keeps the others waiting.
    double deadline = SecondsNow() + 10;
    while (head.find("\r\n\r\n") == std::string::npos) {
        int left = static_cast<int>((deadline - SecondsNow()) * 1000);
        pollfd p{conn, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0 || head.size() > 65536) {
            return false;
        }
        char buf[4096];
        ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) {
        return false;
    }
    request.method = line.substr(0, sp1);
    // In "GET /files/a HTTP/1.0" the spaces are at 3 and 12, so the path is the 8 characters from
    // 4.
    request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        std::size_t end = head.find("\r\n", at);
        std::string header = head.substr(at, end - at);
        at = end + 2;
        std::size_t colon = header.find(':');
        if (colon != std::string::npos && Lower(header.substr(0, colon)) == "range") {
            std::size_t value = header.find_first_not_of(" \t", colon + 1);
            // The value is kept without leading blanks, because SendFile expects it to begin with
            // "bytes=". A second Range header replaces the first.
            request.range = value == std::string::npos ? "" : header.substr(value);
        }
    }
    return true;
}

std::vector<std::string> PathParts(const std::string &path) {
    std::size_t first = path.find_first_not_of('/');
    std::size_t last = path.find_last_not_of('/');
    std::vector<std::string> parts;
    // Slashes at either end are cut off, so "/stall/100/a.bin" gives "stall", "100" and "a.bin".
    // The path "/" gives a single empty part, and a double slash inside gives an empty part of its
    // own, so it changes the count that HttpServer checks.
    std::string trimmed = first == std::string::npos ? "" : path.substr(first, last - first + 1);
    for (std::size_t at = 0;;) {
        std::size_t slash = trimmed.find('/', at);
        parts.push_back(trimmed.substr(at, slash - at));
        if (slash == std::string::npos) {
            return parts;
        }
        at = slash + 1;
    }
}

// ROOT/NAME, the part "bytes=N-" or "bytes=N-M" asks for (206) or all of it (200).
void SendFile(int conn, const std::string &root, const std::string &name, const std::string &range) {
    Fd file(open((root + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file.ok() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SendBody(conn, 404, "no such file");
        return;
    }
    long long total = st.st_size;
    long long start = 0;
    long long end = total - 1;
    // A range in other units is ignored and the whole file is sent with 200.
    bool wanted = range.rfind("bytes=", 0) == 0;
    if (wanted) {
        std::string bounds = range.substr(6);
        std::size_t dash = bounds.find('-');
        std::string last = dash == std::string::npos ? "" : bounds.substr(dash + 1);
        // For a 1000-byte file "bytes=200-" gives start 200 and keeps end at 999, so 800 bytes
        // follow. "bytes=-5" has an empty start and a list such as "bytes=0-1,5-6" leaves "1,5-6"
        // as the end; both are refused with 400.
        if (!ParseInt(bounds.substr(0, dash), 0, LLONG_MAX, start) ||
            (!last.empty() && !ParseInt(last, 0, LLONG_MAX, end))) {
            SendBody(conn, 400, "bad range");
            return;
        }
        // A client may ask past the end: "bytes=200-5000" of 1000 bytes is answered as 200-999.
        end = std::min(end, total - 1);
    }
    if (start >= total) {
        SendBody(conn, 416, "", {{"Content-Range", "bytes */" + std::to_string(total)}});
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/octet-stream"},
                                                                {"Content-Length", std::to_string(end - start + 1)}};
    if (wanted) {
        headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                  std::to_string(total));
    }
    std::string head = Head(wanted ? 206 : 200, headers);
    if (WriteAll(conn, head.data(), head.size())) {
        SendRange(conn, file.get(), start, end);
    }
}

// The whole file announced, its first bytes sent, then nothing for hold seconds.
void SendStalled(int conn, const std::string &root, const std::string &name, long long after, double hold) {
    Fd file(open((root + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file.ok() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SendBody(conn, 404, "no such file");
        return;
    }
    // The full size is announced although less will follow, so the client goes on waiting for the
    // rest during the hold.
    std::string head = Head(200, {{"Content-Length", std::to_string(static_cast<long long>(st.st_size))}});
    if (WriteAll(conn, head.data(), head.size()) &&
        (after <= 0 || SendRange(conn, file.get(), 0, std::min<long long>(after, st.st_size) - 1))) {
        // When the hold is over the caller exits, which closes the connection with the body still
        // incomplete.
        SleepSeconds(hold);
    }
}

enum class Answer { File, Stall, Bad };

bool AppendLine(const std::string &path, const std::string &line) {
    Fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    // The joined string is a temporary that lives until the end of the whole expression, so data()
    // stays valid during the write. The + 1 counts the newline.
    return fd.ok() && WriteAll(fd.get(), (line + "\n").data(), line.size() + 1);
}

}  // namespace

int TftpServer(int argc, char **argv) {
    // nullptr marks what must be given, while "" marks an option that may be left out; pacing and
    // holding are off by default.
    std::map<std::string, const char *> opt = {{"root", nullptr},    {"bind", "127.0.0.1"}, {"port", "69"},
                                               {"ready", ""},        {"pace-bytes", "0"},   {"pause-ms", "0"},
                                               {"hold-after", "-1"}, {"release", ""}};
    long long port = 0;
    TftpPacing pacing;
    bool ok = ParseOptions("emu-tftpd", argc, argv, opt) && ParseInt(opt["port"], 1, 65535, port) &&
              ParseInt(opt["pace-bytes"], 0, LLONG_MAX, pacing.paceBytes) &&
              ParseInt(opt["pause-ms"], 0, 600000, pacing.pauseMs) &&
              ParseInt(opt["hold-after"], -1, LLONG_MAX, pacing.holdAfter);
    pacing.release = opt["release"];
    // A hold needs a release file to wait for, so one without the other is refused.
    ok = ok && (pacing.holdAfter < 0 || !pacing.release.empty());
    sockaddr_in local = Address(opt["bind"], static_cast<unsigned>(port), ok);
    if (!ok) {
        std::fprintf(stderr,
                     "usage: emu-tftpd --root DIR [--bind ADDR] [--port N] [--ready FILE]\n"
                     "                 [--pace-bytes N --pause-ms MS] [--hold-after N --release FILE]\n");
        return 2;
    }
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.ok() || !BindPatiently(sock.get(), local)) {
        return 1;
    }
    // Written only after the bind, so whoever waits for this file finds the port taken and can
    // send at once; requests that arrive before the loop starts wait in the socket.
    if (*opt["ready"] != '\0' && !WriteFile(opt["ready"], "")) {
        std::perror(opt["ready"]);
        return 1;
    }
    std::string root = opt["root"];
    Say("tftpd: serving %s on %s:%lld", root.c_str(), opt["bind"], port);
    // Has to come before the first fork, because the children inherit these settings.
    ChildrenReapThemselves();
    for (;;) {
        char buf[65536];
        sockaddr_in client{};
        socklen_t len = sizeof client;
        ssize_t n = recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&client), &len);
        // This covers a failed receive, where n is -1, as well as packets too short to be a
        // request.
        if (n < 4) {
            continue;
        }
        std::uint16_t op = Get16(buf);
        if (op == kRrq) {
            if (ForkServer()) {
                // The child lets go of the server's port, so that only the parent holds it;
                // ServeTransfer opens its own socket.
                sock = Fd();
                ServeTransfer(root, std::string(buf, static_cast<std::size_t>(n)), client, local, pacing);
                // The child must end here, or it would go on into the receive loop as a second
                // server.
                _exit(0);
            }
        } else if (op == kWrq) {
            // Refused from the main socket without a child, since a single packet is the whole
            // answer. Other opcodes are ignored.
            std::string error = ErrorPacket(2, "Read-only server");
            sendto(sock.get(), error.data(), error.size(), 0, reinterpret_cast<const sockaddr *>(&client), len);
        }
    }
}

int HttpServer(int argc, char **argv) {
    std::map<std::string, const char *> opt = {{"root", nullptr}, {"port", nullptr}, {"log", nullptr}, {"hold", "40"}};
    long long port = 0;
    char *end = nullptr;
    bool ok = ParseOptions("emu-httpd", argc, argv, opt) && ParseInt(opt["port"], 1, 65535, port);
    // hold is converted only when the options were accepted; otherwise end stays nullptr, which
    // the next line tests before it reads *end.
    double hold = ok ? std::strtod(opt["hold"], &end) : 0;
    ok = ok && end != nullptr && *end == '\0' && hold >= 0;
    sockaddr_in local = Address("127.0.0.1", static_cast<unsigned>(port), ok);
    if (!ok) {
        std::fprintf(stderr, "usage: emu-httpd --root DIR --port N --log FILE [--hold SECONDS]\n");
        return 2;
    }
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while closed connections of an earlier server
    // still linger in TIME_WAIT.
    if (!listener.ok() || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        !BindPatiently(listener.get(), local) || listen(listener.get(), 16) != 0) {
        return 1;
    }
    std::printf("ready\n");
    // Standard output into a pipe is buffered, so without the flush a scenario waiting for "ready"
    // would not see it. It is printed after listen, when connections are already accepted by the
    // kernel.
    std::fflush(stdout);
    ChildrenReapThemselves();
    std::string root = opt["root"];
    std::set<std::string> stalled;
    for (;;) {
        Fd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        HttpRequest request;
        if (!conn.ok() || !ReadRequest(conn.get(), request)) {
            continue;
        }
        if (request.method != "GET") {
            SendBody(conn.get(), 501, "only GET");
            continue;
        }
        // Logged in the parent before the fork, so the lines are in the order in which the
        // requests were read.
        AppendLine(opt["log"], "GET " + request.path + " range=" + (request.range.empty() ? "-" : request.range));
        // Decided here, before a child answers: only the first plain request
        // of a stall path stalls.
        std::vector<std::string> parts = PathParts(request.path);
        // Starts as Bad, so a path that fits neither form below is answered with 400.
        Answer answer = Answer::Bad;
        std::string name;
        long long after = 0;
        if (parts.size() == 2 && parts[0] == "files") {
            answer = Answer::File;
            name = parts[1];
        } else if (parts.size() == 3 && parts[0] == "stall" && ParseInt(parts[1], 0, LLONG_MAX, after)) {
            // "/stall/4096/fw.bin" sends 4096 bytes and stalls the first time, and serves the file
            // normally after that. The insert runs before the range is looked at, so a first
            // request with a range uses up the stall too. The set lives in the parent; a change
            // made in a child would be lost.
            bool first = stalled.insert(request.path).second && request.range.empty();
            answer = first ? Answer::Stall : Answer::File;
            name = parts[2];
        }
        // In the parent conn is closed by the next turn, while the child's copy keeps the
        // connection open.
        if (!ForkServer()) {
            continue;
        }
        listener = Fd();
        if (answer == Answer::Stall) {
            SendStalled(conn.get(), root, name, after, hold);
        } else if (answer == Answer::File) {
            SendFile(conn.get(), root, name, request.range);
        } else {
            SendBody(conn.get(), 400, "bad script path");
        }
        _exit(0);
    }
}

int WaitPort(int argc, char **argv) {
    long long port = 0;
    bool ok = argc == 2 && ParseInt(argv[1], 1, 65535, port);
    sockaddr_in addr = Address("127.0.0.1", static_cast<unsigned>(port), ok);
    if (!ok) {
        std::fprintf(stderr, "usage: emu-wait-port PORT\n");
        return 2;
    }
    // Tries for 30 seconds, and at least once. Returns 0 when something listens, 1 when the time
    // is up and 2 for a bad argument.
    double deadline = SecondsNow() + 30;
    do {
        // A new socket for each try, because one whose connect failed cannot portably be used
        // again. The connection that succeeds is closed without sending anything, and ReadRequest
        // drops it.
        Fd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (sock.ok() && connect(sock.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            return 0;
        }
        SleepSeconds(0.2);
    } while (SecondsNow() < deadline);
    return 1;
}

namespace {

bool Alive(const std::string &cgroup) {
    std::string procs;
    // A group that cannot be read counts as empty, so the waiting loop in PowerCut also ends when
    // the group is gone.
    return ReadFile(cgroup + "/cgroup.procs", procs) && procs.find_first_not_of(" \t\n") != std::string::npos;
}

}  // namespace

int PowerCut(int argc, char **argv) {
    char *end = nullptr;
    double delay = argc == 6 ? std::strtod(argv[3], &end) : -1;
    // The count is tested first: with a wrong count end is still nullptr and must not be read.
    if (argc != 6 || *end != '\0' || delay < 0) {
        std::fprintf(stderr, "usage: emu-cut FILE TEXT DELAY CGROUP RESULT\n");
        return 2;
    }
    std::string file = argv[1];
    std::string text = argv[2];
    std::string cgroup = argv[4];
    // Polled every few milliseconds, so the cut lands close to the point named.
    double deadline = SecondsNow() + 300;
    bool found = false;
    while (!found && SecondsNow() < deadline) {
        std::string data;
        // The whole file is read again on each turn, so text that is written in pieces is found
        // once it is complete.
        found = ReadFile(file, data) && data.find(text) != std::string::npos;
        if (!found) {
            SleepSeconds(0.002);
        }
    }
    if (found) {
        SleepSeconds(delay);
    }
    // Sampled before the kill, since afterwards the group is empty either way. This tells a real
    // cut from a program that had already ended.
    bool wasAlive = Alive(cgroup);
    // Writing 1 to cgroup.kill makes the kernel send SIGKILL to all processes of the group. It is
    // done even when the text never appeared, so nothing of the run is left behind.
    if (!WriteFile(cgroup + "/cgroup.kill", "1")) {
        std::perror((cgroup + "/cgroup.kill").c_str());
        return 1;
    }
    // The kill takes effect a little later; the result is written only when the group is empty, so
    // a reader of it finds the processes gone.
    while (Alive(cgroup)) {
        SleepSeconds(0.005);
    }
    const char *result = found && wasAlive ? "cut\n" : (found ? "ended before the cut\n" : "text never logged\n");
    // The outcome is in the result file, not in the exit status: 0 only says that the file was
    // written, even for "text never logged".
    return WriteFile(argv[5], result) ? 0 : 1;
}

}  // namespace emu
