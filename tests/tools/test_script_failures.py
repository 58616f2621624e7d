#!/usr/bin/env python3
"""The scripts fail in one line: whatever step fails, the script's last line on standard error
names the script, the step and the reason, and its exit code is not 0.

  - each user-facing script given a build folder that cannot be created (below a plain file)
    stops at once, before it installs or builds anything;
  - setup.sh without a network (a private network namespace, an empty npm cache) gives up
    on npm ci with the registry's error, within the minute it allows.

    test_script_failures.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1))


class ScriptFailures(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="orvane-script-failures-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_script(self, command, env=None, cwd="/", timeout=90):
        began = time.monotonic()
        done = subprocess.run(command, env=dict(os.environ, **(env or {})), cwd=cwd,
                              capture_output=True, text=True, timeout=timeout)
        return done, time.monotonic() - began

    def test_a_build_folder_that_cannot_be_created(self):
        blocker = os.path.join(self.work, "a-file")
        open(blocker, "w").close()
        build = os.path.join(blocker, "build")
        for script, args in [("run-server", []), ("call", ["login", "5"]), ("bench", []),
                             ("screenshot", [os.path.join(self.work, "pictures")])]:
            with self.subTest(script=script):
                done, took = self.run_script([os.path.join(SOURCE, "scripts", script + ".sh")] + args,
                                             env={"ORVANE_BUILD_DIR": build})
                self.assertNotEqual(done.returncode, 0)
                last = done.stderr.strip().splitlines()[-1]
                self.assertTrue(last.startswith("%s: creating the build folder %s" % (script, build)), last)
                self.assertIn("failed: mkdir: cannot create directory", last)
                self.assertIn("Not a directory", last)
                self.assertLess(took, 20)

    def test_setup_without_a_network_gives_up_on_npm_ci(self):
        if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
            self.skipTest("no private network namespace on this machine")
        # The script in a tree of its own whose browser driver is not installed yet.
        tree = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(tree, "tests", "web"))
        for name in ("setup.sh", "steps.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(tree, "scripts"))
        for name in ("package.json", "package-lock.json"):
            shutil.copy(os.path.join(SOURCE, "tests", "web", name), os.path.join(tree, "tests", "web"))
        done, took = self.run_script(["unshare", "-n", os.path.join(tree, "scripts", "setup.sh")],
                                     env={"npm_config_cache": os.path.join(self.work, "npm-cache")})
        self.assertNotEqual(done.returncode, 0)
        last = done.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("setup: npm ci in tests/web"), last)
        self.assertIn("registry.npmjs.org", last)
        self.assertLess(took, 45, "setup.sh took %.0f s to give up" % took)


if __name__ == "__main__":
    unittest.main(verbosity=2)
