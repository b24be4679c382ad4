"""A loopback HTTPS server with certificates made for one test run.

Certificates come from the openssl command line: a test CA and server
certificates signed by it (or by a second CA that the client never trusts).
The server listens on 127.0.0.1 only, on a port the kernel picks, serves one
payload and records every request it answered in full.
"""
import http.server
import os
import shutil
import ssl
import subprocess
import tempfile
import threading

OPENSSL = shutil.which("openssl") or "openssl"

CA_EXTENSIONS = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"


def _server_extensions(names):
    # IP:... for libraries that check IP addresses as such (OpenSSL, mbed TLS
    # 3.6), DNS:... too for clients that compare the URL's host text with DNS
    # names only.
    return ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % ",".join(names))


def _openssl(*args, cwd):
    subprocess.run([OPENSSL] + list(args), cwd=cwd, check=True, capture_output=True)


class Certificates:
    """ca.pem (trusted), other-ca.pem (never trusted), and server pairs."""

    def __init__(self, parent):
        self.dir = tempfile.mkdtemp(prefix="tls-", dir=parent)
        self.serial = 1
        for ca in ("ca", "other-ca"):
            self._write(ca + ".ext", CA_EXTENSIONS)
            _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", ca + ".key", "-out", ca + ".csr", "-subj", "/CN=update test %s" % ca,
                     cwd=self.dir)
            _openssl("x509", "-req", "-in", ca + ".csr", "-signkey", ca + ".key", "-days", "2",
                     "-extfile", ca + ".ext", "-out", ca + ".pem", cwd=self.dir)

    def _write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def path(self, name):
        return os.path.join(self.dir, name)

    def server(self, name, signer="ca", names=("IP:127.0.0.1", "DNS:127.0.0.1")):
        """Makes name.pem/name.key for the given subject names, signed by signer."""
        self._write(name + ".ext", _server_extensions(names))
        self.serial += 1
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=update test server",
                 cwd=self.dir)
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", signer + ".pem", "-CAkey", signer + ".key",
                 "-set_serial", str(self.serial), "-days", "2", "-extfile", name + ".ext",
                 "-out", name + ".pem", cwd=self.dir)
        return self.path(name + ".pem"), self.path(name + ".key")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class HttpsServer:
    """Serves `payload` at /Program.bin over TLS on 127.0.0.1."""

    def __init__(self, cert, key, payload):
        self.payload = payload
        self.served = []  # (path, status, bytes) of every answered request
        self.lock = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                # A query is recorded with the path but picks nothing.
                if self.path.partition("?")[0] != "/Program.bin":
                    self.send_error(404)
                    outer._record(self.path, 404, 0)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(outer.payload)))
                self.end_headers()
                self.wfile.write(outer.payload)
                self.wfile.flush()
                outer._record(self.path, 200, len(outer.payload))

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        # A failed handshake is the expected outcome of some tests: keep quiet.
        self.httpd.handle_error = lambda request, address: None
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def _record(self, path, status, size):
        with self.lock:
            self.served.append((path, status, size))
            self.lock.notify_all()

    def answered(self, count, timeout=10):
        """The requests answered so far, after waiting (up to timeout seconds)
        for at least count of them: the client may see the last byte before
        the server's thread has noted its answer."""
        with self.lock:
            self.lock.wait_for(lambda: len(self.served) >= count, timeout=timeout)
            return list(self.served)

    def url(self, path="/Program.bin"):
        return "https://127.0.0.1:%d%s" % (self.port, path)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=10)



def built_in_bundle(emulator, probe):
    """The CA bundle path compiled into libcurl, as the probe reads it."""
    out = subprocess.run(list(emulator) + [probe, "--ca"], capture_output=True, text=True, check=True).stdout
    paths = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return paths.get("cainfo", "")
