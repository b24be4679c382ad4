"""Self-test: a file left behind in /tmp is caught by the check of the files the tool leaves."""
import version_report as base

GUESTS = ("x86", "arm-full")
TEXTS, FILES = base.TEXTS, base.FILES
SCRIPT = base.SCRIPT + "\n: > /tmp/psResult"
check = base.check
EXPECT_CHECK_FAILURES = ["files under /tmp: got ['/tmp/psResult', '/tmp/reboot']"]
