"""Messages printed before the logging exists come from the installed catalogue
<agent_base_dir>/nls/<locale>/marlagt.cat, and from the built-in texts without one."""
import os
import shutil
import subprocess
import sys
import unittest

import kestrun_root

COMPILER = os.path.join(kestrun_root.SOURCE_DIR, "tools", "catalog_compiler.py")
BUILT_CATALOGUE = os.path.join(kestrun_root.BUILD_DIR, "nls", "C", "marlagt.cat")
CONF_FAILED = "PLUMO023E An error occurred loading the agent configuration file: kestrun.ini.\n"
LOGGER_FAILED = ("PLUMO024E An error occurred loading the logger configuration file: "
                 "marllog.properties.\n")


class CatalogueMessages(unittest.TestCase):
    def setUp(self):
        # No marllog.properties: the start-up ends with message 28 and exit code 23.
        self.root = kestrun_root.Root(properties=False)
        self.addCleanup(self.root.clean)
        self.nls = os.path.join(self.root.path, "agent", "nls")

    def install(self, locale, messages, *options):
        """Compiles set 2 with the messages {number: text} into nls/<locale>/marlagt.cat."""
        directory = os.path.join(self.nls, locale)
        os.makedirs(directory, exist_ok=True)
        source = os.path.join(self.root.path, "marlagt.src")
        with open(source, "w", encoding="utf-8") as f:
            f.write("set 2\n")
            for number, text in sorted(messages.items()):
                f.write('msg %d "%s"\n' % (number, text))
        path = os.path.join(directory, "marlagt.cat")
        subprocess.run([sys.executable, COMPILER, source, path] + list(options), check=True)
        return path

    def run_agent(self, lang=None):
        env = self.root.env()
        for name in ("NLSPATH", "LC_ALL", "LC_MESSAGES", "LANG"):
            env.pop(name, None)
        if lang is not None:
            env["LANG"] = lang
        done = subprocess.run([kestrun_root.KESTRUN, "-v"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=self.root.path, timeout=60)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def test_message_from_the_installed_catalogue(self):
        cases = [
            ("catalogue text", {28: "KATALOG 28\\n"}, (), "KATALOG 28\n"),
            ("a directive the default does not take", {28: "KATALOG %1$s\\n"}, (), LOGGER_FAILED),
            ("a write directive", {28: "KATALOG %n\\n"}, (), LOGGER_FAILED),
            ("message missing", {27: "other\\n"}, (), LOGGER_FAILED),
            ("text area cut by the end of the file", {28: "KATALOG 28 " + "x" * 40 + "\\n"},
             ("--truncate", "120"), LOGGER_FAILED),
            ("not a catalogue", {28: "KATALOG 28\\n"}, ("--poke", "8=2"), LOGGER_FAILED),
        ]
        for name, messages, options, expected in cases:
            with self.subTest(name):
                path = self.install("C", messages, *options)
                status, out = self.run_agent()
                self.assertEqual(status, 23, out)
                self.assertEqual(out, expected)
                os.remove(path)
        # With the file removed the built-in text comes back.
        status, out = self.run_agent()
        self.assertEqual((status, out), (23, LOGGER_FAILED))

    def test_built_catalogue_prints_the_default_texts(self):
        os.makedirs(os.path.join(self.nls, "C"))
        shutil.copy(BUILT_CATALOGUE, os.path.join(self.nls, "C"))
        status, out = self.run_agent()
        self.assertEqual((status, out), (23, LOGGER_FAILED))

    def test_language_directory_before_c(self):
        self.install("C", {28: "ENGLISH\\n"})
        self.install("de", {28: "DEUTSCH\\n"})
        for lang, expected in (("de_DE.UTF-8", "DEUTSCH\n"), ("fr_FR.UTF-8", "ENGLISH\n"),
                               (None, "ENGLISH\n")):
            with self.subTest(lang=lang):
                self.assertEqual(self.run_agent(lang), (23, expected))

    def test_message_before_the_template_is_set(self):
        # kestrun.ini cannot be read: message 27 comes before the catalogue template is set,
        # so no file is searched, not even in the current directory.
        self.install("C", {27: "KATALOG 27\\n"})
        shutil.copy(os.path.join(self.nls, "C", "marlagt.cat"), self.root.path)
        os.remove(os.path.join(self.root.etc, "kestrun.ini"))
        status, out = self.run_agent()
        self.assertEqual((status, out), (22, CONF_FAILED))


if __name__ == "__main__":
    unittest.main()
