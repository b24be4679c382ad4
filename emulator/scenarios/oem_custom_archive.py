"""A package with a customization archive (a real zip with an oem/ folder) installs kernel and program; loadtools gets the merged manufacturing record and the configuration record, flash_tool the logo and the packed resources; the device's serial numbers and MAC address from /proc/env survive the OEM change."""
import io
import os
import re
import tarfile
import zipfile

from install_lib.install_common import FILES, KERNEL, PKG_ALL, PRELUDE, PROGRAM, WEB, inputs

GUESTS = ("x86", "arm-full")
ENV = ("bootdelay=1\nDEVICE_SERIAL_NUMBER:DEV-SN-0042\nMAC_ADDRESS:00:11:22:33:44:55\n"
       "BOARD_SERIAL_NUMBER:BRD-SN-9001\n")
TEXTS = {"board_type": "NVR-3216-HB\n", "uboot_rev": "V158-20190820\n", "env": ENV}
MANU = ("VENDOR:Acme Vision\nDEVICE_SERIAL_NUMBER:OEM-SN-XXXX\nMAC_ADDRESS:de:ad:be:ef:00:01\n"
        "MODEL:AV-3216\nBOARD_SERIAL_NUMBER:OEM-BRD-YYYY\nHW_VERSION:2\n")
MERGED = ("VENDOR:Acme Vision\nDEVICE_SERIAL_NUMBER:DEV-SN-0042\nMAC_ADDRESS:00:11:22:33:44:55\n"
          "MODEL:AV-3216\nBOARD_SERIAL_NUMBER:BRD-SN-9001\nHW_VERSION:2\n").encode()
CFG = b"<config><brand>Acme</brand></config>\n"
LOGO = b"\x1f\x8b\x08\x00 acme boot logo"
RES = b"PK\x03\x04 acme resource bundle"


def _zip():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("oem/manuinfo.txt", MANU.encode()), ("oem/cfginfo.txt", CFG),
                           ("oem/bootlogo_non.gz", LOGO), ("oem/res.zip", RES)):
            z.writestr(name, data)
    return buf.getvalue()


INPUTS = dict(inputs(), **{"custom.zip": _zip()})
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
pkg /tmp/a/Program.bin ''' + PKG_ALL + r''' --custom "$IMG/custom.zip"
emu_run update -local /tmp/a all -w
'''
DUMP = ["mtd4", "mtd5", "mtd6"]


def check(r):
    r.expect_status(0)
    r.expect_console_lines(["update uImage......", "update program......", "done!"])
    r.expect_log_messages(["update custom file.", "update UPDATE_LoadCustom."])
    r.expect_flash("mtd4", KERNEL)
    r.expect_flash("mtd5", PROGRAM)
    r.expect_flash("mtd6", WEB)
    loaders = [(c.name, c.argv[1:]) for c in r.calls if c.name in ("loadtools", "flash_tool")]
    # flash_tool's pieces come from the run's private stage directory, made anew.
    stages = {re.sub(r"^/tmp/oemstage\.[^/]{6}/", "/tmp/oemstage.*/", a) for _, argv in loaders for a in argv
              if a.startswith("/tmp/oemstage.")}
    staged = {os.path.basename(a): a for _, argv in loaders for a in argv if a.startswith("/tmp/oemstage.")}
    r.expect_equal("stage directories", stages, {"/tmp/oemstage.*/bootlogo_non.gz", "/tmp/oemstage.*/res_compress.tar.gz"})
    r.expect_equal("loader calls", [(n, [re.sub(r"^/tmp/oemstage\.[^/]{6}/", "STAGE/", a) for a in argv])
                                    for n, argv in loaders], [
        ("loadtools", ["/tmp/oem/manuinfoTmp.txt", "ManuInfo"]),
        ("loadtools", ["/tmp/oem/cfginfo.txt", "CfgInfo"]),
        ("flash_tool", ["w", "STAGE/bootlogo_non.gz"]),
        ("flash_tool", ["w", "STAGE/res_compress.tar.gz"]),
    ])
    files = {}
    for c in r.calls:
        files.update(c.files)
    r.expect_equal("merged manufacturing record", files.get("/tmp/oem/manuinfoTmp.txt"), MERGED)
    r.expect_equal("configuration record", files.get("/tmp/oem/cfginfo.txt"), CFG)
    r.expect_equal("boot logo", files.get(staged.get("bootlogo_non.gz", "")), LOGO)
    packed = files.get(staged.get("res_compress.tar.gz", ""))
    if r.expect(packed is not None, "the packed resources reached flash_tool"):
        with tarfile.open(fileobj=io.BytesIO(packed)) as t:
            r.expect_equal("packed resources", [(m, t.extractfile(m).read()) for m in t.getnames()],
                           [("res.zip", RES)])
    r.expect_no_reboot()
