"""The boot environment copies that cannot be erased, written or read, one
scenario each: the re-seal's own message and result, the worker's failure
line, progress 101, one reboot, no partition written, and each copy left as
the failing step leaves it."""
import fault_common as fc
from fault_common import sealed

PAGE = 2048
GRAVE = 5


def first_block_erased(part):
    return b"\xff" * fc.BLOCK + fc.ENV[part][fc.BLOCK:]


def first_page_sealed(part):
    return sealed(part)[:PAGE]


# name: (nandsim faults, re-seal message or None, result, mtd2 after, mtd7 after).
# A grave page reads back as noise beyond the ECC's reach from its first read
# on (so the dump cannot show it either: the check leaves it out).
# A weak block takes one erase (the preload's); nandsim carries the erase
# out and then reports it failed; the erase of the copy stops there. A weak
# page takes one write (the preload's); nandsim programs it and then reports
# the failure, which ends the write.
CASES = {
    "env_erase": ({"weakblocks": [("mtd2", 0, 1)]},
                  "Env Failed to erase flash stFhEraseInfo (0x0, 0x80000), lRet=-1", -1,
                  first_block_erased("mtd2"), fc.ENV["mtd7"]),
    # The copies are done one after the other: the backup is erased only after
    # the environment was written back whole.
    "bakenv_erase": ({"weakblocks": [("mtd7", 0, 1)]},
                     "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x80000), lRet=-1", -1,
                     sealed("mtd2"), first_block_erased("mtd7")),
    "env_write": ({"weakpages": [("mtd2", 0, 1)]}, None, -1, first_page_sealed("mtd2"), fc.ENV["mtd7"]),
    "bakenv_write": ({"weakpages": [("mtd7", 0, 1)]}, "Failed to wirte bakenv", -1,
                     sealed("mtd2"), first_page_sealed("mtd7")),
    "env_read": ({"gravepages": [("mtd2", GRAVE, 0)]}, "Env Failed to read flash", -1,
                 fc.ENV["mtd2"], fc.ENV["mtd7"]),
    "bakenv_read": ({"gravepages": [("mtd7", GRAVE, 0)]}, "BakEnv Failed to read flash", -1,
                    fc.ENV["mtd2"], fc.ENV["mtd7"]),
}


def without_grave(data, nand, part):
    for p, page, _ in nand.get("gravepages", ()):
        if p == part:
            data = data.ljust((page + 1) * PAGE, b"\xff")
            data = data[:page * PAGE] + b"?" * PAGE + data[(page + 1) * PAGE:]
    return data


def define(names, name):
    """Fills a scenario module's names (its globals()) for one case."""
    nand, message, result, env, bakenv = CASES[name]
    names["TEXTS"] = fc.TEXTS
    names["FILES"] = fc.FILES
    names["INPUTS"] = fc.inputs(fc.WRITTEN_BY_ALL + ("uboot",))
    names["NAND"] = nand
    names["FLASH"] = fc.BEFORE
    names["TIMEOUT"] = 180
    names["SCRIPT"] = fc.build_package(fc.WRITTEN_BY_ALL + ("uboot",)) + fc.UPDATE_ALL_UBOOT + "\n"
    names["DUMP"] = fc.ALL_PARTS

    def check(r):
        r.expect_status(255)
        lines = ["Image need to update env"]
        if message:
            lines.append(message)
        lines += ["failed to update back env iRet %d." % result, "Update failed. System reboot soon..."]
        r.expect_console_lines(lines)
        r.expect("success" not in r.console and "Begin write flash" not in r.console
                 and "after encode" not in r.console, "nothing installed or reported as success")
        fc.expect_log_in_order(r, ["Image need to update env"] + ([message] if message else []) +
                               ["\nfailed to update back env iRet %d.\n" % result])
        r.expect_equal("progress file", fc.progress(r), "101")
        fc.expect_partitions(r, (), elsewhere=("mtd2", "mtd7"))
        for part, want in (("mtd2", env), ("mtd7", bakenv)):
            f = r.flash(part)
            if r.expect(f is not None, "%s read back" % part):
                got = without_grave(f.data, nand, part)
                want = without_grave(want + b"\xff" * (f.good - len(want)), nand, part)
                r.expect(got == want, "%s: not as the failing step leaves it" % part)
        # The re-seal fails about 3 s into the run on 2 cores.
        r.expect_reboot((6, 2, 1), work=15)

    names["check"] = check
