#!/usr/bin/env python3
"""scripts/install-deps.sh while another process holds apt's locks: it waits
for them rather than failing at once. apt works on a copy of this machine's
package state in a scratch folder (APT_CONFIG), with no package source, so
nothing is fetched or installed and the machine's own locks stay free.

    install_deps_test.py INSTALL_DEPS_SCRIPT
"""
import fcntl
import os
import shutil
import subprocess
import sys
import threading
import unittest

from scratch_folder import ScratchFolderTest

SCRIPT = os.path.abspath(sys.argv.pop(1))

# dpkg-query that finds every package installed but make, which the scratch
# state's copy of the machine's status does hold: apt has it to "install".
DPKG_QUERY = """#!/bin/sh
for word in "$@"; do package=$word; done
[ "$package" = make ] || printf 'install ok installed'
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("apt-get") and os.path.exists("/var/lib/dpkg/status"),
                     "needs root and apt")
class InstallDepsLockTest(ScratchFolderTest):
    def setUp(self):
        super().setUp()
        for folder in ("state/lists/partial", "cache/archives/partial", "dpkg", "etc/sources.list.d",
                       "etc/apt.conf.d", "etc/preferences.d", "log", "bin"):
            os.makedirs(self.path(folder))
        shutil.copy("/var/lib/dpkg/status", self.path("dpkg/status"))
        open(self.path("etc/sources.list"), "w").close()
        settings = {"Dir::State": "state", "Dir::State::status": "dpkg/status", "Dir::Cache": "cache",
                    "Dir::Etc::sourcelist": "etc/sources.list", "Dir::Etc::sourceparts": "etc/sources.list.d",
                    "Dir::Etc::parts": "etc/apt.conf.d", "Dir::Etc::preferencesparts": "etc/preferences.d",
                    "Dir::Log": "log"}
        with open(self.path("apt.conf"), "w") as handle:
            handle.writelines(f'{key} "{self.path(value)}";\n' for key, value in settings.items())
        with open(self.path("bin/dpkg-query"), "w") as handle:
            handle.write(DPKG_QUERY)
        os.chmod(self.path("bin/dpkg-query"), 0o755)
        self.environment = dict(os.environ, APT_CONFIG=self.path("apt.conf"),
                                PATH=self.path("bin") + os.pathsep + os.environ["PATH"])

    def hold(self, name):
        """Holds one of apt's locks as apt takes them (fcntl), until released."""
        handle = open(self.path(name), "a")
        fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return handle

    def test_waits_for_the_lists_lock_and_the_dpkg_lock(self):
        for name, locks in [("the package lists' lock (update)", ["state/lists/lock"]),
                            ("the dpkg locks (install)", ["dpkg/lock-frontend", "dpkg/lock"])]:
            with self.subTest(name):
                held = [self.hold(lock) for lock in locks]
                script = subprocess.Popen(["bash", SCRIPT], env=self.environment, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)
                # Let go once the script had every chance to fail at once.
                release = threading.Timer(2.0, lambda: [handle.close() for handle in held])
                release.start()
                try:
                    out, error = script.communicate(timeout=120)
                finally:
                    release.cancel()
                    for handle in held:
                        handle.close()
                self.assertEqual(script.returncode, 0, (out + error).decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
