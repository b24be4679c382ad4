"""The package builder's command line: packages made from sub-image files,
shown back, and the refusals a script sees."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

MKPKG = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("MKPKG_BIN", "mkpkg")


def mpeg2_crc(data):
    """CRC-32/MPEG-2, written out bit by bit, as an independent reference."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def arm_elf(body=b""):
    """The head of a 32-bit little-endian ARM executable, as the recorder's tool has."""
    return b"\x7fELF\x01\x01\x01" + bytes(9) + (2).to_bytes(2, "little") + (40).to_bytes(2, "little") + \
        bytes(32) + body


def fingerprint(pub_pem):
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", pub_pem, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


MEANING = {0: "would install", 252: "CRC mismatch", 253: "board not in the list", 254: "not newer", 255: "refused"}
KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sign", "keys")


def key(name):
    return os.path.join(KEYS, "test-only-%s.pem" % name)


def mkpkg(*args):
    return subprocess.run([MKPKG] + list(args), capture_output=True, text=True, timeout=30)


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "mkpkg", "README.md")


def documented_json_members(test, report):
    """Every member of a JSON report, at every level, is named in the README's
    account of the JSON reports."""
    with open(README) as f:
        text = f.read()
    section = text[text.index("`--json` prints"):]
    section = section.split("\n## ")[0]

    def walk(value, where):
        if isinstance(value, dict):
            for name, member in value.items():
                test.assertIn("`%s`" % name, section, "JSON member %s%s is not in the README" % (where, name))
                walk(member, where + name + ".")
        elif isinstance(value, list):
            for member in value:
                walk(member, where)

    walk(report, "")


class MkpkgCli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def image(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def test_create_lays_out_head_and_payload(self):
        kernel = bytes(range(256)) * 3
        program = zlib.compress(b"program" * 1000)
        tool = arm_elf(b"tool")
        out = self.path("Program.bin")
        r = mkpkg("create", "-o", out, "--inner", "INN9", "--second", "two", "--pub", "A1001P09",
                  "--compat", "NVR8$NVR9", "--compat", "NVR10", "--kernel", self.image("uImage", kernel),
                  "--program", self.image("prog.img", program), "--tool", self.image("update", tool),
                  "--name", "program=Program", "--flash", "tool=0x20")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        data = read_bytes(out)
        payload = kernel + program + tool
        self.assertEqual(len(data), 4096 + len(payload))
        self.assertEqual(data[4096:], payload)
        head = data[:256].rstrip(b"\0").decode()
        self.assertEqual(head, "INN9$two$A1001P09$%d" % signed(mpeg2_crc(payload)))
        self.assertEqual(data[256:2048].rstrip(b"\0"), b"NVR8$NVR9$NVR10")
        self.assertEqual(int.from_bytes(data[2048:2052], "little"), 9)

        def entry(i):
            e = data[2052 + 144 * i: 2052 + 144 * (i + 1)]
            fields = [int.from_bytes(e[128 + 4 * k:132 + 4 * k], "little") for k in range(4)]
            return [e[:128].rstrip(b"\0").decode()] + fields

        self.assertEqual(entry(3), ["uImage", len(kernel), 4096, 0xd40000, 0])
        self.assertEqual(entry(4), ["Program", len(program), 4096 + len(kernel), 0x1ec0000, 0])
        self.assertEqual(entry(8), ["update", len(tool), 4096 + len(kernel) + len(program), 0x20, 0])
        for absent in (0, 1, 2, 5, 6, 7):
            self.assertEqual(entry(absent), ["", 0, 0, 0, 0])

        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("  inner version:  INN9\n  second token:   two\n  public version: A1001P09\n", r.stdout)
        self.assertIn("Compatibility list (3 names): NVR8$NVR9$NVR10\n", r.stdout)
        self.assertIn("sub image count 9\n", r.stdout)
        self.assertIn("matches the record", r.stdout)

        with open(out, "r+b") as f:
            f.seek(len(data) - 1)
            f.write(bytes([data[-1] ^ 1]))
        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("does NOT match the record", r.stdout)

    def test_empty_payload_and_written_crc_texts(self):
        out = self.path("Program.bin")
        for extra, token in (([], "$-1"), (["--crc-text", "4294967295"], "$4294967295"), (["--no-crc"], "")):
            with self.subTest(extra=extra):
                r = mkpkg("create", "-o", out, "--pub", "A1001P02", "--compat", "B", "--count", "1", *extra)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                data = read_bytes(out)
                self.assertEqual(len(data), 4096)
                self.assertEqual(data[:256].rstrip(b"\0").decode(), "$$A1001P02" + token)

    def test_refusals_name_the_problem(self):
        img = self.image("img", b"x")
        out = self.path("Program.bin")
        base = ["create", "-o", out, "--pub", "A1001P02", "--compat", "B"]
        # Packages the tool cannot read are refused (2); command lines mkpkg
        # cannot follow are usage errors (1).
        cases = [
            (["--entry", "14=" + img], 2, "mkpkg: entry 14 does not fit the head: it holds entries 0 to 13\n"),
            (["--kernel", img, "--entry", "3=" + img], 2, "mkpkg: two sub-images at entry 3\n"),
            (["--kernel", img, "--inner", "I" * 129], 2,
             "mkpkg: inner version is 129 characters; the tool keeps at most 128\n"),
            (["--kernel", img, "--compat", "ABCDEFGHIJKLMNOPQRST"], 2,
             'mkpkg: board type "ABCDEFGHIJKLMNOPQRST" is longer than the 19 characters the tool compares\n'),
            (["--kernel", img, "--compat", "$".join("B%d" % i for i in range(64))], 2,
             "mkpkg: compatibility list has 65 names; the tool examines only 64\n"),
            (["--kernel", img, "--flash", "kernel=-1"], 1, "mkpkg: --flash: not a 32-bit offset: -1\n"),
            (["--kernel", img, "--name", "uboot=U"], 1, "mkpkg: --name: no sub-image at entry 0 (uboot)\n"),
            (["--board", "9", "--activex", img], 1, "mkpkg: --activex: the board has no activex partition\n"),
            (["--board", "12", "--kernel", img], 1, "mkpkg: no board profile 12\n"),
            ([], 2, "mkpkg: no sub-image given\n"),
        ]
        for extra, status, message in cases:
            with self.subTest(extra=extra[:2]):
                r = mkpkg(*(base + extra))
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stderr, message)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(out + ".partial"))

    def test_images_that_do_not_fit_their_partition(self):
        # Board 8: kernel partition /dev/mtd4 of 8 MiB, boot loader /dev/mtd1 of 768 KiB.
        out = self.path("Program.bin")
        base = ["create", "-o", out, "--pub", "A1001P02", "--compat", "B"]
        exact = self.image("exact", b"\x5a" * 0x800000)
        over = self.image("over", b"\x5a" * 9000000)
        self.assertEqual(mkpkg(*(base + ["--kernel", exact])).returncode, 0)
        self.assertEqual(mkpkg("show", out).returncode, 0)
        os.unlink(out)
        for kind, path, message in (
                ("--kernel", over, "9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes"),
                ("--uboot", self.image("ub", b"u" * 0xc0001), "786433 bytes do not fit partition /dev/mtd1 of 786432 bytes"),
                ("--entry", "3=" + over, "9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes")):
            with self.subTest(kind=kind):
                r = mkpkg(*(base + [kind, path]))
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
        # The configuration is only cleared on the device, and the tool entry is no partition's.
        self.assertEqual(mkpkg(*(base + ["--config", over, "--tool", over, "--allow-foreign-tool"])).returncode, 0)
        os.unlink(out)

        # A fixture the tool refuses is kept on request, and show flags it.
        self.assertEqual(mkpkg(*(base + ["--kernel", over, "--allow-oversize"])).returncode, 0)
        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("(larger than its partition)", r.stdout)
        self.assertIn("refused by the tool: sub image uImage.bin: 9000000 bytes do not fit partition /dev/mtd4 "
                      "of 8388608 bytes", r.stdout)
        self.assertIn("matches the record", r.stdout)

        # An entry whose length reaches past the end of the file.
        small = self.image("small", b"k" * 1000)
        self.assertEqual(mkpkg(*(base + ["--kernel", small])).returncode, 0)
        with open(out, "r+b") as f:
            f.seek(2052 + 3 * 144 + 128)
            f.write((5000).to_bytes(4, "little"))
        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("(runs past the end of the file)", r.stdout)
        self.assertIn("sub image uImage.bin: 5000 bytes at offset 4096 reach past the end of the package "
                      "(5096 bytes)", r.stdout)

    def test_entries_placed_outside_their_partition(self):
        # Boards that write at the entry's flash offset: the NOR board 4 (kernel slot 0xb0000,
        # 0x150000 bytes, /dev/mtd4) and the eMMC board 11 (kernel slot 0xcc0000, 0x800000 bytes,
        # /dev/mmcblk0p7). The image is 0x1001 bytes.
        kernel = self.image("kernel", b"\x4b" * 0x1001)
        out = self.path("Program.bin")
        cases = [  # board, flash offset, accepted
            (4, 0x30000, False),     # before the slot (the flipped bit)
            (4, 0x200000, False),    # past its end
            (4, 0x1ff000, False),    # crossing the end
            (4, 0xc0000, True),      # inside and fitting
            (11, 0xc0000, False),
            (11, 0x14c0000, False),
            (11, 0x14bf000, False),
            (11, 0xd00000, True),
        ]
        for board, flash, accepted in cases:
            with self.subTest(board=board, flash=hex(flash)):
                base = ["create", "-o", out, "--board", str(board), "--pub", "A1001P02", "--compat", "B",
                        "--kernel", kernel, "--flash", "kernel=0x%x" % flash]
                for extra in ([], ["--allow-oversize"]):
                    r = mkpkg(*(base + extra))
                    self.assertEqual(r.returncode, 0 if accepted else 2, r.stderr)
                    if not accepted:
                        self.assertIn("sub image uImage.bin: 4097 bytes at flash offset 0x%x lie outside partition"
                                      % flash, r.stderr)
                        self.assertFalse(os.path.exists(out))
                    else:
                        os.unlink(out)
        # The exact slot of the NOR kernel is accepted.
        exact = self.image("exact", b"\x4b" * 0x150000)
        self.assertEqual(mkpkg("create", "-o", out, "--board", "4", "--pub", "A1001P02", "--compat", "B",
                               "--kernel", exact).returncode, 0)
        self.assertEqual(mkpkg("show", "--board", "4", out).returncode, 0)
        # One bit of the head flipped, 0xB0000 to 0x30000: the payload CRC still matches, show flags the entry.
        with open(out, "r+b") as f:
            f.seek(2052 + 3 * 144 + 136)
            self.assertEqual(f.read(4), (0xb0000).to_bytes(4, "little"))
            f.seek(2052 + 3 * 144 + 136)
            f.write((0x30000).to_bytes(4, "little"))
        r = mkpkg("show", "--board", "4", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("(outside its partition)", r.stdout)
        self.assertIn("refused by the tool: sub image uImage.bin: 1376256 bytes at flash offset 0x30000 lie outside "
                      "partition /dev/mtd4 (0xb0000 to 0x200000)", r.stdout)
        self.assertIn("matches the record", r.stdout)

    def test_create_refuses_what_every_recorder_refuses(self):
        img = self.image("img", b"kernel")
        out = self.path("Program.bin")
        host_tool = "/bin/true"  # this machine's own executable: not the recorder's
        script = self.image("tool.sh", b"#!/bin/sh\n")
        arm64 = self.image("arm64", b"\x7fELF\x02\x01\x01" + bytes(9) + (2).to_bytes(2, "little") +
                           (183).to_bytes(2, "little") + bytes(40))
        i386 = self.image("i386", b"\x7fELF\x01\x01\x01" + bytes(9) + (2).to_bytes(2, "little") +
                          (3).to_bytes(2, "little") + bytes(32))
        arm_object = self.image("arm.o", b"\x7fELF\x01\x01\x01" + bytes(9) + (1).to_bytes(2, "little") +
                                (40).to_bytes(2, "little") + bytes(32))
        unparsable = 'is not one the tool can parse (every recorder would answer "Invalid img version")'
        control = "contains a control character (byte 0x%02X at position %d), which a terminal showing it would act on"
        # options after "create -o OUT --kernel IMG", the refusal's text (in stderr)
        cases = [
            (["--compat", "B"], "no public version given (--pub)"),
            (["--compat", "B", "--pub", "V2.0.1"], 'public version "V2.0.1" ' + unparsable),
            (["--compat", "B", "--pub", "a1001p02"], 'public version "a1001p02" ' + unparsable),
            (["--compat", "B", "--pub", "A1001P02.1"], 'public version "A1001P02.1" ' + unparsable),
            (["--compat", "B", "--pub", "A1001P02", "--tool", host_tool],
             "--tool: /bin/true is a 64-bit ELF for machine 62, not a 32-bit ARM executable (machine 40)"),
            (["--compat", "B", "--pub", "A1001P02", "--tool", arm64], "is a 64-bit ELF for machine 183"),
            (["--compat", "B", "--pub", "A1001P02", "--tool", i386],
             i386 + " is a 32-bit ELF for machine 3, not a 32-bit ARM executable"),
            (["--compat", "B", "--pub", "A1001P02", "--tool", script], script + " is not an ELF executable"),
            (["--compat", "B", "--pub", "A1001P02", "--tool", arm_object], "is an ELF file of type 1, not an executable"),
            (["--compat", "B", "--pub", "A1001P02", "--inner", "\x1b]0;owned\x07\x1b[2J"],
             "inner version " + control % (0x1b, 0)),
            (["--compat", "B", "--pub", "A1001P02", "--second", "a\rb"], "second token " + control % (13, 1)),
            (["--compat", "B\x07", "--pub", "A1001P02"], "board type " + control % (7, 1)),
            (["--compat", "B", "--pub", "A1001P02", "--crc-text", "1\x7f"], "CRC text " + control % (0x7f, 1)),
            (["--compat", "B", "--pub", "A1001P02", "--name", "kernel=a\nb"], "name of entry 3 " + control % (10, 1)),
        ]
        with open(out, "wb") as f:
            f.write(b"the package before")
        for extra, message in cases:
            with self.subTest(extra=extra[-1]):
                r = mkpkg("create", "-o", out, "--kernel", img, *extra)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                self.assertTrue(r.stderr.startswith("mkpkg: "), r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1)
                self.assertEqual(read_bytes(out), b"the package before")
                self.assertFalse(os.path.exists(out + ".partial"))
        # Fixtures the recorders refuse, on request only.
        for extra in (["--pub", "V2.0.1", "--allow-unparsable-version"],
                      ["--pub", "A1001P02", "--tool", host_tool, "--allow-foreign-tool"],
                      ["--pub", "A1001P02", "--tool", self.image("armtool", arm_elf(b"code"))]):
            with self.subTest(extra=extra):
                r = mkpkg("create", "-o", out, "--kernel", img, "--compat", "B", *extra)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
        # The empty public version is still refused: a fixture needs a text.
        self.assertIn("no public version given", mkpkg("create", "-o", out, "--kernel", img, "--compat", "B",
                                                      "--allow-unparsable-version").stderr)

    def test_create_summary_and_stale_signature(self):
        out = self.path("Program.bin")
        kernel = self.image("uImage", b"k" * 1000)
        program = self.image("prog", b"p" * 3000)
        args = ["create", "-o", out, "--pub", "A1001P02", "--compat", "B", "--kernel", kernel, "--program", program]
        r = mkpkg(*args)
        crc = mpeg2_crc(b"k" * 1000 + b"p" * 3000)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, "Wrote %s: 8096 bytes, payload CRC 0x%08X (%d), 2 sub-images\n"
                                   "  entry  3 kernel   %s\n  entry  4 program  %s\n" % (out, crc, signed(crc),
                                                                                          kernel, program))
        self.assertEqual(mkpkg("sign", "--key", key("ec.key"), out).returncode, 0)
        self.assertIn("Signature file: %s.sig present\n" % out, mkpkg("show", out).stdout)
        r = mkpkg(*args[:-1] + [self.image("prog", b"q" * 3000)])
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Removed %s.sig: it signed the file this one replaces\n" % out), r.stdout)
        self.assertFalse(os.path.exists(out + ".sig"))
        self.assertIn("Signature file: none\n", mkpkg("show", out).stdout)
        # A refused create leaves the signature of the package it keeps.
        self.assertEqual(mkpkg("sign", "--key", key("ec.key"), out).returncode, 0)
        self.assertEqual(mkpkg(*args[:3] + ["--pub", "bad"] + args[5:]).returncode, 2)
        self.assertTrue(os.path.exists(out + ".sig"))

    def test_show_a_file_that_is_no_package(self):
        random_bytes = bytes((i * 7919 + 13) % 256 for i in range(65536))
        cases = [("random.bin", random_bytes, "has a sub-image count of %d, a table past its end"
                  % int.from_bytes(random_bytes[2048:2052], "little")),
                 ("short.bin", b"\x1b[2J" * 10, "(40 bytes) ends inside the 4096-byte head"),
                 ("zero.bin", bytes(4096), "has a sub-image count of 0")]
        for name, data, why in cases:
            with self.subTest(name=name):
                path = self.image(name, data)
                message = "not an update package: %s %s" % (path, why)
                r = mkpkg("show", path)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", "mkpkg: %s\n" % message))
                r = mkpkg("show", "--json", path)
                self.assertEqual((r.returncode, r.stderr), (2, "mkpkg: %s\n" % message))
                self.assertEqual(json.loads(r.stdout), {"schema": 1, "file": path, "error": {
                    "kind": "not-a-package", "message": message, "status": 2}})
                r = mkpkg("sign", "--key", key("ec.key"), path)
                self.assertEqual(r.returncode, 2)
                self.assertIn("not an update package", r.stderr)
                self.assertFalse(os.path.exists(path + ".sig"))

    def test_show_prints_only_printable_text(self):
        # A hostile package made without mkpkg: escape sequences in every text field.
        out = self.path("Program.bin")
        self.assertEqual(mkpkg("create", "-o", out, "--pub", "A1001P02", "--compat", "B",
                               "--kernel", self.image("k", b"k" * 100)).returncode, 0)
        data = bytearray(read_bytes(out))
        evil = b"\x1b]0;owned\x07\x1b[2J\x9b\xff"
        data[0:len(evil) + 12] = evil + b"$$A1001P02$0"
        data[256:256 + len(evil)] = evil
        data[2052 + 3 * 144:2052 + 3 * 144 + len(evil)] = evil
        with open(out, "wb") as f:
            f.write(bytes(data))
        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 2)  # the CRC token no longer matches
        self.assertTrue(all(c == "\n" or 0x20 <= ord(c) < 0x7f for c in r.stdout), repr(r.stdout))
        self.assertIn("Version record: ?]0;owned??[2J??$$A1001P02$0\n", r.stdout)
        # check quotes the recorder's lines, which quote the package's public version.
        hostile_pub = bytearray(data)
        hostile_pub[0:len(evil) + 12] = b"$$" + evil + b"$0" + bytes(8)
        hostile_pub[256:256 + len(evil)] = b"B" + bytes(len(evil) - 1)
        with open(out, "wb") as f:
            f.write(bytes(hostile_pub))
        r = mkpkg("check", "--device-pub", "A1001P01", "--board-type", "B", out)
        self.assertEqual(r.returncode, 254, r.stdout)
        self.assertIn("Invalid img version ?]0;owned??[2J??\n", r.stdout)
        self.assertTrue(all(c == "\n" or 0x20 <= ord(c) < 0x7f for c in r.stdout), repr(r.stdout))
        with open(out, "wb") as f:
            f.write(bytes(data))
        j = json.loads(mkpkg("show", "--json", out).stdout)
        # JSON keeps the bytes (as code points), escaped by the library.
        self.assertEqual(j["head"]["inner"].encode("latin-1"), evil)
        self.assertEqual(j["entries"][0]["name"].encode("latin-1"), evil)

    def test_show_json(self):
        kernel = bytes(range(256)) * 40
        program = zlib.compress(b"program" * 5000)
        out = self.path("Program.bin")
        self.assertEqual(mkpkg("create", "-o", out, "--inner", "INN9", "--pub", "B0720P30", "--compat", "NVR8$Unknown",
                               "--kernel", self.image("uImage", kernel), "--program", self.image("p", program),
                               "--tool", self.image("update", arm_elf(b"x" * 500)),
                               "--uboot", self.image("u", b"u" * 0xc0001), "--allow-oversize").returncode, 0)
        r = mkpkg("show", "--json", out)
        self.assertEqual((r.returncode, r.stderr), (2, ""))  # the boot loader does not fit
        j = json.loads(r.stdout)
        self.assertEqual(list(j)[:3], ["schema", "file", "size"])
        self.assertEqual((j["schema"], j["file"], j["size"]), (1, out, os.path.getsize(out)))
        self.assertTrue(j["head"]["terminated"])
        self.assertEqual(j["head"]["inner"], "INN9")
        self.assertEqual(j["head"]["pub"], "B0720P30")
        self.assertEqual(j["version"], {"valid": True, "type": "07000", "value": "420300000", "c": 0, "form": "short"})
        self.assertEqual(j["compat"], ["NVR8", "Unknown"])
        self.assertEqual(j["count"], 9)
        data = read_bytes(out)
        kinds = {}
        for e in j["entries"]:
            kinds[e["kind"]] = e
            piece = self.path("entry%d" % e["index"])
            with open(piece, "wb") as f:
                f.write(data[e["offset"]:e["offset"] + e["length"]])
            if e["fits"]:
                sha = subprocess.run(["sha256sum", piece], capture_output=True, text=True, check=True).stdout.split()[0]
                self.assertEqual(e["sha256"], sha)
        self.assertEqual(sorted(kinds), ["kernel", "program", "tool", "uboot"])
        self.assertEqual([kinds[k]["index"] for k in ("uboot", "kernel", "program", "tool")], [0, 3, 4, 8])
        self.assertEqual(kinds["kernel"]["length"], len(kernel))
        self.assertEqual(kinds["kernel"]["flash_offset"], 0xd40000)
        self.assertFalse(kinds["uboot"]["fits"])
        self.assertIsNone(kinds["uboot"]["sha256"])
        self.assertIn("786433 bytes do not fit partition /dev/mtd1 of 786432 bytes", kinds["uboot"]["fault"])
        self.assertEqual({k: kinds[k]["installed_by_all"] for k in kinds},
                         {"kernel": True, "program": True, "tool": False, "uboot": False})
        crc = mpeg2_crc(data[4096:])
        self.assertEqual(j["crc"], {"computed": crc, "expected": crc, "matches": True})
        self.assertFalse(j["signature_file"])
        self.assertNotIn("signature", j)

        self.assertEqual(mkpkg("create", "-o", out, "--pub", "B0720P30", "--compat", "B",
                               "--kernel", self.image("uImage", kernel)).returncode, 0)
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key("rsa.key"), "-out", out + ".sig", out], check=True)
        for command in ("show", "verify"):
            with self.subTest(command=command):
                r = mkpkg(command, "--json", "--key", key("ec.pub"), "--key", key("rsa.pub"), out)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                sig = json.loads(r.stdout)["signature"]
                self.assertEqual(sig["valid"], True)
                self.assertEqual(sig["key"], 2)
                self.assertEqual(sig["keys"], [{"file": key(n + ".pub"), "fingerprint": fingerprint(key(n + ".pub"))}
                                               for n in ("ec", "rsa")])
                self.assertEqual(sig["verdict"], "valid")
                self.assertEqual(json.loads(r.stdout)["schema"], 1)
                documented_json_members(self, json.loads(r.stdout))
                r = mkpkg(command, "--json", "--key", key("ec.pub"), out)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(json.loads(r.stdout)["signature"]["valid"], False)
        # The verdict is one word of a fixed set, whatever the text beside it.
        good = read_bytes(out + ".sig")
        for content, word in ((good, "valid"), (None, "missing"), (b"", "unreadable"), (b"x" * 2000, "unreadable"),
                              (good[:-1] + bytes([good[-1] ^ 1]), "mismatch")):
            with self.subTest(verdict=word):
                if content is None:
                    os.unlink(out + ".sig")
                else:
                    with open(out + ".sig", "wb") as f:
                        f.write(content)
                for command in ("show", "verify"):
                    r = mkpkg(command, "--json", "--key", key("rsa.pub"), out)
                    self.assertEqual(r.returncode, 0 if word == "valid" else 2, r.stderr)
                    sig = json.loads(r.stdout)["signature"]
                    self.assertEqual((sig["verdict"], sig["valid"]), (word, word == "valid"))

    def test_boards(self):
        r = mkpkg("boards")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("Board 8 (this tool's): NAND flash\n", r.stdout)
        board8 = r.stdout.split("Board 8 ")[1].split("\nBoard ")[0]
        self.assertRegex(board8, r"\n  kernel   entry  3  /dev/mtd4 +  partition \S+ +offset 0x00D40000 size "
                                 r"0x00800000 \(8388608 bytes\)\n")
        self.assertIn("\n  tool     entry  8  -", board8)
        self.assertIn("Board 9", r.stdout)
        self.assertNotIn("activex", r.stdout.split("Board 9")[1].split("\nBoard ")[0])

    def test_help_and_usage(self):
        r = mkpkg("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Usage: mkpkg create -o FILE"))
        for command in ("create", "show", "check", "sign", "verify", "digest", "attach-sig", "boards"):
            with self.subTest(command=command):
                self.assertIn("mkpkg " + command, r.stdout)
                h = mkpkg(command, "--help")
                self.assertEqual((h.returncode, h.stderr), (0, ""))
                self.assertTrue(h.stdout.startswith("Usage: mkpkg " + command), h.stdout)
                self.assertIn("mkpkg %s --help" % command, mkpkg(command, "--frobnicate").stderr)
        self.assertIn("--kernel FILE", mkpkg("create", "--help").stdout)
        v = mkpkg("--version")
        self.assertEqual(v.returncode, 0)
        self.assertRegex(v.stdout, r"^mkpkg \d+\.\d+\.\d+ \(board profile 8\)\n$")
        r = mkpkg("frobnicate")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith('mkpkg: unknown command "frobnicate"\nUsage:'))
        self.assertEqual(mkpkg().returncode, 1)
        self.assertEqual(mkpkg("show").returncode, 1)

class MkpkgInPipelines(unittest.TestCase):
    """The answers a script relies on: exit statuses, paths in the messages,
    JSON verdicts, standard input and output, the kinds a board can take."""

    setUp = MkpkgCli.setUp
    path = MkpkgCli.path
    image = MkpkgCli.image

    def package(self, name="Program.bin", *extra):
        out = self.path(name)
        r = mkpkg("create", "-o", out, "--pub", "A1001P09", "--compat", "NVR8",
                  "--program", self.image("prog.img", b"program" * 3000), *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def test_unreadable_inputs_are_io_errors_naming_the_path(self):
        pkg = self.package()
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key("ec.key"), "-out", pkg + ".sig", pkg], check=True)
        gone = self.path("nonexist.bin")
        folder = self.path("folder")
        os.mkdir(folder)
        missing = "%s: No such file or directory" % gone
        # command line, the path the message names with its reason
        cases = [
            (["create", "-o", self.path("new.bin"), "--pub", "A1001P02", "--compat", "B", "--kernel", gone], missing),
            (["create", "-o", self.path("new.bin"), "--pub", "A1001P02", "--compat", "B", "--kernel", folder],
             "%s: not a regular file" % folder),
            (["create", "-o", self.path("new.bin"), "--pub", "A1001P02", "--compat", "B", "--tool", gone], missing),
            (["sign", "--key", key("ec.key"), gone], missing),
            (["sign", "--raw-image", "--key", key("ec.key"), gone], missing),
            (["sign", "--signer", "cat", "--key", key("ec.pub"), gone], missing),
            (["check", "--device-pub", "A1001P01", gone], missing),
            (["check", "--json", "--device-pub", "A1001P01", gone], missing),
            (["check", "--device-pub", "A1001P01", folder], "%s: Is a directory" % folder),
            (["show", gone], missing),
            (["show", "--json", gone], missing),
            (["show", folder], "%s: Is a directory" % folder),
            (["verify", "--key", key("ec.pub"), gone], missing),
            (["verify", "--json", "--key", key("ec.pub"), gone], missing),
            (["digest", gone], missing),
            (["attach-sig", "--key", key("ec.pub"), gone, pkg + ".sig"], missing),
            (["attach-sig", "--key", key("ec.pub"), pkg, gone], missing),
        ]
        for argv, why in cases:
            with self.subTest(argv=argv[:2]):
                r = mkpkg(*argv)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(why, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                if "--json" in argv:
                    j = json.loads(r.stdout)
                    self.assertEqual((j["schema"], j["file"], j["error"]["kind"], j["error"]["status"]),
                                     (1, gone, "unreadable", 1))
                    self.assertIn(why, j["error"]["message"])
                else:
                    self.assertEqual(r.stdout, "")
                self.assertFalse(os.path.exists(self.path("new.bin")))
                self.assertFalse(os.path.exists(gone + ".sig"))

    def test_standard_input_and_pipes(self):
        pkg = self.package()
        data = read_bytes(pkg)
        shown = mkpkg("show", pkg).stdout
        # show and digest read standard input, and show reads a named pipe.
        fifo = self.path("pipe.bin")
        os.mkfifo(fifo)
        for argv, feed in ((["show", "-"], "stdin"), (["show", fifo], "fifo"), (["show", "--json", "-"], "stdin"),
                           (["digest", "-"], "stdin"), (["digest", fifo], "fifo")):
            with self.subTest(argv=argv):
                name = argv[-1]
                if feed == "stdin":
                    r = subprocess.run([MKPKG] + argv, input=data, capture_output=True, timeout=30)
                else:
                    with subprocess.Popen([MKPKG] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as p:
                        try:
                            with open(fifo, "wb") as f:
                                f.write(data)
                            out, err = p.communicate(timeout=30)
                        finally:
                            p.kill()
                    r = subprocess.CompletedProcess(argv, p.returncode, out, err)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                out = r.stdout.decode()
                if argv[0] == "digest":
                    self.assertEqual(out, "%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
                elif "--json" in argv:
                    j = json.loads(out)
                    self.assertEqual((j["file"], j["size"], j["crc"]["matches"], j["signature_file"]),
                                     (name, len(data), True, False))
                else:
                    self.assertEqual(out, shown.replace(pkg, name))
        # A pipe holding no package is refused as one.
        r = subprocess.run([MKPKG, "show", "-"], input=b"short", capture_output=True, timeout=30)
        self.assertEqual((r.returncode, r.stderr), (2, b"mkpkg: not an update package: - (5 bytes) ends inside the "
                                                       b"4096-byte head\n"))
        # Standard input has no FILE.sig beside it.
        r = subprocess.run([MKPKG, "show", "--key", key("ec.pub"), "-"], input=data, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"--key wants a file name", r.stderr)

        # create -o - writes the package to standard output, its summary to standard error.
        argv = ["create", "-o", "-", "--pub", "A1001P09", "--compat", "NVR8", "--program", self.path("prog.img")]
        r = subprocess.run([MKPKG] + argv, capture_output=True, timeout=30, cwd=self.dir.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, data)
        self.assertTrue(r.stderr.startswith(b"Wrote standard output: %d bytes" % len(data)), r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "-")))
        # ... and refuses a terminal.
        master, slave = os.openpty()
        try:
            r = subprocess.run([MKPKG] + argv, stdout=slave, stderr=subprocess.PIPE, timeout=30, cwd=self.dir.name)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual((r.returncode, r.stderr), (1, b"mkpkg: -o -: standard output is a terminal; redirect it "
                                                       b"to a file or a pipe\n"))
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "-")))
        for argv in (["sign", "--key", key("ec.key"), "-"], ["verify", "--key", key("ec.pub"), "-"],
                     ["attach-sig", "--key", key("ec.pub"), "-", pkg + ".sig"]):
            with self.subTest(argv=argv[0]):
                r = mkpkg(*argv)
                self.assertEqual((r.returncode, r.stdout), (1, ""))
                self.assertIn("it wants a file name, not -", r.stderr)
        # check decides on standard input as on the file; with keys it needs the file's FILE.sig.
        argv = ["check", "--device-pub", "A1001P01", "--board-type", "NVR8"]
        on_file = mkpkg(*argv, pkg)
        r = subprocess.run([MKPKG] + argv + ["-"], input=data, capture_output=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout.decode()), (on_file.returncode, on_file.stdout))
        self.assertEqual(on_file.returncode, 0, on_file.stdout)
        r = subprocess.run([MKPKG] + argv + ["--key", key("ec.pub"), "-"], input=data, capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"it wants a regular file, not a pipe or -", r.stderr)

    def test_kinds_the_board_has_no_partition_for(self):
        web = self.image("web.img", b"w" * 1000)
        out = self.path("Board4.bin")
        # Board 4 names a device for the web control, but its layout holds no partition for it.
        r = mkpkg("create", "-o", out, "--board", "4", "--pub", "A1001P02", "--compat", "B", "--activex", web)
        self.assertEqual((r.returncode, r.stderr),
                         (1, "mkpkg: --activex: the board has no activex partition (its layout holds none for "
                             "/dev/mtd7)\n"))
        self.assertFalse(os.path.exists(out))
        self.assertIn("  activex  entry  5  /dev/mtd7         no partition in the layout (refused)\n",
                      mkpkg("boards").stdout.split("Board 4:")[1].split("\nBoard ")[0])
        # An explicit entry for it lies outside any partition of the board: refused too.
        r = mkpkg("create", "-o", out, "--board", "4", "--pub", "A1001P02", "--compat", "B", "--entry", "5=" + web)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("lie outside partition /dev/mtd7", r.stderr)
        self.assertFalse(os.path.exists(out))
        # A package made for a board with the partition, checked for board 4: the recorder refuses
        # its place, and mkpkg says why after the recorder's answer.
        self.assertEqual(mkpkg("create", "-o", out, "--pub", "A1001P02", "--compat", "B", "--activex", web).returncode, 0)
        refusal = "mkpkg check: refused: entry 5: the board has no activex partition (its layout holds none for " \
                  "/dev/mtd7)"
        # device PUB, exit status, the recorder's own status
        for device, status, recorder in (("A1001P01", 255, 255), ("A1001P05", 254, 254)):
            with self.subTest(device=device):
                r = mkpkg("check", "--board", "4", "--board-type", "B", "--device-pub", device, out)
                self.assertEqual(r.returncode, status, r.stdout)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[-2:], ["mkpkg check: status %d, %s" % (recorder, MEANING[recorder]), refusal])
                r = mkpkg("check", "--json", "--board", "4", "--board-type", "B", "--device-pub", device, out)
                j = json.loads(r.stdout)
                self.assertEqual((r.returncode, j["status"], j["exit_status"], j["notes"]),
                                 (status, recorder, status, [refusal]))
        # The same package on a board with the partition is fine.
        r = mkpkg("check", "--board-type", "B", "--device-pub", "A1001P01", out)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_check_json_gives_each_step(self):
        pkg = self.package()
        bad = self.image("bad.bin", read_bytes(pkg)[:-1] + b"X")
        # package, device PUB, board type, status, the step that decided (None: every step passed)
        cases = [(pkg, "A1001P01", "NVR8", 0, None), (pkg, "A1001P09", "NVR8", 254, "check versions"),
                 (pkg, "A1001P01", "Other", 253, "check versions"), (bad, "A1001P01", "NVR8", 252, "check payload")]
        for path, device, board, status, decided in cases:
            with self.subTest(status=status, board=board):
                r = mkpkg("check", "--json", "--device-pub", device, "--board-type", board, path)
                self.assertEqual((r.returncode, r.stderr), (status, ""))
                j = json.loads(r.stdout)
                text = mkpkg("check", "--device-pub", device, "--board-type", board, path).stdout
                self.assertEqual((j["schema"], j["file"], j["status"], j["text"], j["exit_status"]),
                                 (1, path, status, MEANING[status], status))
                self.assertEqual(j["lines"], text.splitlines())
                outcomes = [step["outcome"] for step in j["steps"]]
                names = [step["name"] for step in j["steps"]]
                self.assertEqual(len(set(names)), len(names))
                at = len(names) - 1 if decided is None else names.index(decided)
                self.assertEqual(outcomes, ["passed"] * at + ["passed" if decided is None else "failed"] +
                                 ["not run"] * (len(names) - at - 1))
                documented_json_members(self, j)
        # With keys the signature is the first step.
        r = mkpkg("check", "--json", "--key", key("ec.pub"), "--device-pub", "A1001P01", "--board-type", "NVR8", pkg)
        j = json.loads(r.stdout)
        self.assertEqual((r.returncode, j["status"], j["steps"][0]), (255, 255, {"name": "signature",
                                                                                 "outcome": "failed"}))
        self.assertEqual({s["outcome"] for s in j["steps"][1:]}, {"not run"})

    def test_device_version_that_cannot_be_parsed(self):
        pkg = self.package()
        r = mkpkg("check", "--device-pub", "V2.0", "--board-type", "NVR8", pkg)
        self.assertEqual(r.returncode, 254)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], 'mkpkg check: the device version "V2.0" (--device-pub) cannot be parsed as a '
                                   'version; the recorder answers:')
        self.assertIn("Invalid board version V2.0", lines)
        self.assertEqual(lines[-1], "mkpkg check: status 254, not newer")
        j = json.loads(mkpkg("check", "--json", "--device-pub", "V2.0", "--board-type", "NVR8", pkg).stdout)
        self.assertEqual((j["status"], j["notes"]), (254, lines[:1]))


class MkpkgSignatures(unittest.TestCase):
    """sign, verify and show --key against OpenSSL on the same files."""

    setUp = MkpkgCli.setUp
    path = MkpkgCli.path
    image = MkpkgCli.image

    def package(self):
        out = self.path("Program.bin")
        r = mkpkg("create", "-o", out, "--pub", "A1001P09", "--compat", "NVR8",
                  "--program", self.image("prog.img", b"program" * 3000))
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def openssl_verifies(self, pub, package):
        return subprocess.run(["openssl", "dgst", "-sha256", "-verify", key(pub), "-signature", package + ".sig",
                               package], capture_output=True).returncode == 0

    def test_sign_then_verify_and_show(self):
        for kind in ("ec", "rsa"):
            with self.subTest(key=kind):
                pkg = self.package()
                r = mkpkg("sign", "--key", key(kind + ".key"), pkg)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "Wrote %s.sig\n" % pkg, ""))
                self.assertTrue(self.openssl_verifies(kind + ".pub", pkg))
                self.assertFalse(os.path.exists(pkg + ".sig.partial"))
                r = mkpkg("verify", "--key", key(kind + ".pub"), pkg)
                self.assertEqual((r.returncode, r.stdout),
                                 (0, "Package key 1: %s\nSignature: %s.sig valid for %s\n"
                                  % (fingerprint(key(kind + ".pub")), pkg, key(kind + ".pub"))))
                r = mkpkg("show", "--key", key(kind + ".pub"), pkg)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertTrue(r.stdout.endswith("Signature: %s.sig valid for %s\n" % (pkg, key(kind + ".pub"))))
                # Without --key, show only says the signature file is there.
                self.assertNotIn("Signature:", mkpkg("show", pkg).stdout)
                self.assertIn("Signature file: %s.sig present\n" % pkg, mkpkg("show", pkg).stdout)

    def test_sign_refuses_what_show_flags(self):
        pkg = self.package()
        data = bytearray(read_bytes(pkg))
        data[-1] ^= 1
        bad = self.image("bad.bin", bytes(data))
        out = self.path("over.bin")
        self.assertEqual(mkpkg("create", "-o", out, "--pub", "A1001P09", "--compat", "NVR8", "--allow-oversize",
                               "--kernel", self.image("big", b"k" * 9000000)).returncode, 0)
        for path, why in ((bad, "its payload CRC does not match its record"),
                          (out, "entry 3: sub image uImage.bin: 9000000 bytes do not fit partition /dev/mtd4")):
            with self.subTest(path=os.path.basename(path)):
                r = mkpkg("sign", "--key", key("ec.key"), path)
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertIn(why, r.stderr)
                self.assertTrue(r.stderr.endswith("(see mkpkg show); not signed\n"), r.stderr)
                self.assertFalse(os.path.exists(path + ".sig"))
        # A raw image of the single-image mode is no package: refused as one,
        # signed as it is when it is said to be a raw image.
        raw = self.image("uImage", os.urandom(70000))
        r = mkpkg("sign", "--key", key("ec.key"), raw)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("not an update package", r.stderr)
        self.assertFalse(os.path.exists(raw + ".sig"))
        r = mkpkg("sign", "--raw-image", "--key", key("ec.key"), raw)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "Wrote %s.sig\n" % raw, ""))
        self.assertTrue(self.openssl_verifies_with(key("ec.pub"), raw))

    def test_encrypted_keys_and_key_errors(self):
        pkg = self.package()
        plain = self.path("plain.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", plain],
                       check=True, capture_output=True)
        pub = self.path("plain.pub")
        subprocess.run(["openssl", "pkey", "-in", plain, "-pubout", "-out", pub], check=True)
        passfile = self.image("pass", b"correct horse\n")
        wrongfile = self.image("wrong", b"battery staple\n")
        encrypted = {}
        for form, argv in (("pkcs8", ["openssl", "pkcs8", "-topk8", "-v2", "des3", "-in", plain]),
                           ("pkcs8-aes", ["openssl", "pkey", "-aes256", "-in", plain]),  # OpenSSL's default form
                           ("traditional", ["openssl", "pkey", "-aes256", "-traditional", "-in", plain])):
            encrypted[form] = self.path(form + ".pem")
            subprocess.run(argv + ["-passout", "pass:correct horse", "-out", encrypted[form]], check=True)
        for form, pem in encrypted.items():
            for how, extra, env in (("file", ["--passphrase-file", passfile], None),
                                    ("environment", ["--passphrase-env", "MKPKG_PASS"],
                                     dict(os.environ, MKPKG_PASS="correct horse"))):
                with self.subTest(form=form, passphrase=how):
                    if os.path.exists(pkg + ".sig"):
                        os.unlink(pkg + ".sig")
                    r = subprocess.run([MKPKG, "sign", "--key", pem] + extra + [pkg], capture_output=True, text=True,
                                       env=env, timeout=30)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertTrue(self.openssl_verifies_with(pub, pkg))
            os.unlink(pkg + ".sig")
            with self.subTest(form=form, passphrase="none"):
                r = mkpkg("sign", "--key", pem, pkg)
                self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s: the key is encrypted; give its passphrase "
                                 "with --passphrase-file FILE or --passphrase-env VAR\n" % pem))
            with self.subTest(form=form, passphrase="wrong"):
                r = mkpkg("sign", "--key", pem, "--passphrase-file", wrongfile, pkg)
                self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s: wrong passphrase\n" % pem))
            self.assertFalse(os.path.exists(pkg + ".sig"))
        ed = self.path("ed25519.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", ed], check=True)
        missing = self.path("missing.pem")
        for pem, extra, message in (
                (ed, [], "%s: unsupported key algorithm; the recorder accepts ECDSA P-256 or RSA of at least 2048 "
                         "bits" % ed),
                (missing, [], "%s: cannot be read: No such file or directory" % missing),
                (encrypted["pkcs8"], ["--passphrase-env", "MKPKG_UNSET_VARIABLE"],
                 "the passphrase variable MKPKG_UNSET_VARIABLE is not set"),
                (encrypted["pkcs8"], ["--passphrase-file", missing],
                 "cannot read the passphrase file %s: No such file or directory" % missing),
                (plain, ["--passphrase-file", passfile, "--passphrase-env", "X"],
                 "sign takes --passphrase-file or --passphrase-env, not both")):
            with self.subTest(key=os.path.basename(pem), extra=extra):
                r = mkpkg("sign", "--key", pem, *extra, pkg)
                self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s\n" % message))
                self.assertFalse(os.path.exists(pkg + ".sig"))
        # The passphrase never goes on the command line.
        self.assertEqual(mkpkg("sign", "--key", plain, "--passphrase", "x", pkg).returncode, 1)

    def openssl_verifies_with(self, pub, package):
        return subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature", package + ".sig", package],
                              capture_output=True).returncode == 0

    def test_external_signer(self):
        pkg = self.package()
        r = mkpkg("digest", pkg)
        sha = subprocess.run(["sha256sum", pkg], capture_output=True, text=True, check=True).stdout
        self.assertEqual((r.returncode, r.stdout), (0, sha))
        self.assertEqual(mkpkg("digest", self.path("none")).returncode, 1)
        # What an offline signer gives back: OpenSSL's DER signature over the file.
        good = self.path("good.sig")
        foreign = self.path("foreign.sig")
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key("rsa.key"), "-out", good, pkg], check=True)
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key("other.key"), "-out", foreign, pkg], check=True)
        r = mkpkg("attach-sig", "--key", key("ec.pub"), foreign, pkg, foreign)
        self.assertEqual(r.returncode, 1)  # a signature is no key
        r = mkpkg("attach-sig", "--key", key("ec.pub"), "--key", key("rsa.pub"), pkg, foreign)
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertEqual(r.stderr, "mkpkg: %s: a well-formed DER ECDSA signature, but not one of %s by any of the 2 "
                                   "keys (a wrong key, or a signature of other bytes); %s.sig not written\n"
                         % (foreign, pkg, pkg))
        self.assertFalse(os.path.exists(pkg + ".sig"))
        self.assertFalse(os.path.exists(pkg + ".sig.partial"))
        r = mkpkg("attach-sig", "--key", key("ec.pub"), "--key", key("rsa.pub"), pkg, good)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, "%s.sig written: %s (RSA PKCS#1 v1.5) verified with package key 2 (%s)\n"
                         % (pkg, good, key("rsa.pub")))
        self.assertEqual(read_bytes(pkg + ".sig"), read_bytes(good))
        self.assertEqual(mkpkg("verify", "--key", key("rsa.pub"), pkg).returncode, 0)
        # A foreign signature never replaces a good one.
        self.assertEqual(mkpkg("attach-sig", "--key", key("rsa.pub"), pkg, foreign).returncode, 2)
        self.assertEqual(read_bytes(pkg + ".sig"), read_bytes(good))

    def test_signatures_made_outside(self):
        """attach-sig and sign --signer take what tokens and services return,
        write the form the recorder reads, and tell a malformed signature from
        a wrong key."""
        pkg = self.package()
        digest = hashlib.sha256(read_bytes(pkg)).digest()

        def pkeyutl(name, *extra):
            return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key(name)] + list(extra), input=digest,
                                  capture_output=True, check=True).stdout

        def raw(der):
            """r||s of a DER ECDSA signature, 32 bytes each, parsed here on its own."""
            self.assertEqual(der[0], 0x30)
            r_len = der[3]
            r = der[4:4 + r_len]
            s_len = der[5 + r_len]
            s = der[6 + r_len:6 + r_len + s_len]
            return r.lstrip(b"\0").rjust(32, b"\0") + s.lstrip(b"\0").rjust(32, b"\0")

        sha = ["-pkeyopt", "digest:sha256"]
        der = pkeyutl("ec.key", *sha)
        helper = self.image("to_raw.py", b"import sys\nd = sys.stdin.buffer.read()\nr = d[4:4 + d[3]]\n"
                                         b"s = d[6 + d[3]:6 + d[3] + d[5 + d[3]]]\nsys.stdout.buffer.write("
                                         b"r.lstrip(b'\\0').rjust(32, b'\\0') + s.lstrip(b'\\0').rjust(32, b'\\0'))\n")
        fed = self.path("fed")
        ec_signer = "tee %s | openssl pkeyutl -sign -inkey %s -pkeyopt digest:sha256" % (fed, key("ec.key"))
        raw_signer = ec_signer + " | %s %s" % (sys.executable, helper)
        malformed = "not a signature mkpkg reads: "
        wrong = "but not one of %s by %s (a wrong key, or a signature of other bytes); %s.sig not written" \
            % (pkg, key("ec.pub"), pkg)
        # name, signature for attach-sig, command for sign --signer, key, status, how stdout or stderr says it
        cases = [
            ("DER", der, ec_signer, "ec.pub", 0, "(DER ECDSA) verified with package key 1"),
            ("raw r||s", raw(der), raw_signer, "ec.pub", 0, "(raw r||s ECDSA, written as DER) verified"),
            ("RSA", pkeyutl("rsa.key", *sha),
             "openssl pkeyutl -sign -inkey %s -pkeyopt digest:sha256" % key("rsa.key"), "rsa.pub", 0,
             "(RSA PKCS#1 v1.5) verified with package key 1"),
            ("truncated DER", der[:-3], ec_signer + " | head -c %d" % (len(der) - 3), "ec.pub", 2,
             malformed + "%d bytes are neither a DER ECDSA signature nor the 64 bytes r||s" % (len(der) - 3)),
            ("truncated r||s", raw(der)[:63], raw_signer + " | head -c 63", "ec.pub", 2, malformed + "63 bytes"),
            ("RSA of another length", pkeyutl("rsa.key", *sha)[:-1], None, "rsa.pub", 2,
             malformed + "255 bytes are not an RSA signature of 256 bytes"),
            ("wrong key, DER", pkeyutl("other.key", *sha),
             "openssl pkeyutl -sign -inkey %s" % key("other.key"), "ec.pub", 2, "a well-formed DER ECDSA signature, " + wrong),
            ("wrong key, r||s", raw(pkeyutl("other.key", *sha)), None, "ec.pub", 2,
             "a well-formed raw r||s ECDSA signature, " + wrong),
            ("RSA without the DigestInfo", pkeyutl("rsa.key"), "openssl pkeyutl -sign -inkey %s" % key("rsa.key"),
             "rsa.pub", 2, "an RSA signature of the bare digest, without the SHA-256 DigestInfo"),
            ("signer exits 1", None, "cat >/dev/null; exit 1", "ec.pub", 1,
             "signer 'cat >/dev/null; exit 1' exited with status 1; nothing written"),
            ("signer prints nothing", None, "cat >/dev/null", "ec.pub", 1,
             "signer 'cat >/dev/null' printed no signature; nothing written"),
        ]
        given = self.path("given.sig")
        for name, signature, signer, pub, status, says in cases:
            runs = []
            if signature is not None:
                with open(given, "wb") as f:
                    f.write(signature)
                runs.append(("attach-sig", ["attach-sig", "--key", key(pub), pkg, given]))
            if signer is not None:
                runs.append(("sign --signer", ["sign", "--signer", signer, "--key", key(pub), pkg]))
            for how, argv in runs:
                with self.subTest(case=name, how=how):
                    with open(pkg + ".sig", "wb") as f:
                        f.write(b"the signature before")
                    if os.path.exists(fed):
                        os.unlink(fed)
                    r = mkpkg(*argv)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(says, r.stdout if status == 0 else r.stderr)
                    self.assertFalse(os.path.exists(pkg + ".sig.partial"))
                    if status != 0:
                        self.assertEqual(r.stdout, "")
                        self.assertEqual(read_bytes(pkg + ".sig"), b"the signature before")
                        continue
                    # What is written is what OpenSSL (and so the recorder) verifies.
                    self.assertTrue(self.openssl_verifies(pub, pkg))
                    written = read_bytes(pkg + ".sig")
                    self.assertEqual(written[0] == 0x30, pub == "ec.pub")
                    if name == "raw r||s" and how == "attach-sig":
                        self.assertEqual(raw(written), signature)
                    if how == "sign --signer" and pub == "ec.pub":
                        self.assertEqual(read_bytes(fed), digest)  # the signer got the 32-byte binary digest

    def test_signer_is_given_no_file_through_the_shell(self):
        odd = self.path("$(touch pwned); P.bin")
        self.assertEqual(mkpkg("create", "-o", odd, "--pub", "A1001P09", "--compat", "NVR8",
                               "--program", self.image("prog.img", b"p" * 100)).returncode, 0)
        r = subprocess.run([MKPKG, "sign", "--signer", "openssl pkeyutl -sign -inkey '%s'" % key("ec.key"),
                            "--key", key("ec.pub"), odd], capture_output=True, text=True, cwd=self.dir.name,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(self.path("pwned")))
        self.assertTrue(self.openssl_verifies("ec.pub", odd))
        for extra, message in ((["--passphrase-file", odd], "sign --signer takes no passphrase"),
                               ([], "sign --signer wants --key PUBLIC.pem")):
            with self.subTest(extra=extra):
                argv = ["sign", "--signer", "cat"] + extra + ([] if extra == [] else ["--key", key("ec.pub")]) + [odd]
                r = mkpkg(*argv)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)

    def test_verify_takes_several_keys(self):
        pkg = self.package()
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key("ec.key"), "-out", pkg + ".sig", pkg], check=True)
        prints = "".join("Package key %d: %s\n" % (i + 1, fingerprint(key(n + ".pub")))
                         for i, n in enumerate(("other", "rsa", "ec")))
        r = mkpkg("verify", "--key", key("other.pub"), "--key", key("rsa.pub"), "--key", key("ec.pub"), pkg)
        self.assertEqual((r.returncode, r.stdout), (0, prints + "Signature: %s.sig valid for %s\n" % (pkg, key("ec.pub"))))
        r = mkpkg("verify", "--key", key("other.pub"), "--key", key("rsa.pub"), pkg)
        self.assertEqual((r.returncode, r.stdout), (2, prints.rsplit("Package key 3", 1)[0] +
                                                    "Signature: %s.sig not valid for any of the 2 keys\n" % pkg))

    def test_what_verify_and_show_refuse(self):
        pkg = self.package()
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key("other.key"), "-out", pkg + ".sig", pkg],
                       check=True)
        # command, key, status, output line
        cases = [(("verify",), "ec.pub", 2, "Signature: %s.sig not valid for %s\n" % (pkg, key("ec.pub"))),
                 (("show",), "ec.pub", 2, "Signature: %s.sig not valid for %s\n" % (pkg, key("ec.pub"))),
                 (("verify",), "other.pub", 0, "Signature: %s.sig valid for %s\n" % (pkg, key("other.pub")))]
        for command, pub, status, line in cases:
            with self.subTest(command=command, key=pub):
                r = mkpkg(*command, "--key", key(pub), pkg)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertTrue(r.stdout.endswith(line), r.stdout)
        os.unlink(pkg + ".sig")
        r = mkpkg("verify", "--key", key("ec.pub"), pkg)
        self.assertEqual((r.returncode, r.stdout), (2, "Package key 1: %s\nSignature: %s.sig: package signature missing\n"
                                                    % (fingerprint(key("ec.pub")), pkg)))
        # Keys the tool would not accept are refused before anything is signed or checked.
        r = mkpkg("verify", "--key", key("rsa1024.pub"), pkg)
        self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s: RSA key shorter than 2048 bits\n" % key("rsa1024.pub")))
        r = mkpkg("sign", "--key", key("ec.pub"), pkg)
        self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s: not a PEM private key (a public key; sign wants "
                                                    "the private one)\n" % key("ec.pub")))
        self.assertFalse(os.path.exists(pkg + ".sig"))
        r = mkpkg("sign", pkg)
        self.assertEqual(r.returncode, 1)
        self.assertIn("sign wants one --key PRIVATE.pem and exactly one package file", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
