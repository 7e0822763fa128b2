"""The message catalogue agrees with its stated layout, keeps every text exactly, and any disagreement is found."""

import os
import subprocess
import sys
import tempfile
import unittest

import catalogue
import msgcat

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("XBSDK_CATALOGUE_DIR",
                        os.path.join(HERE, "..", "..", "..", "idl", "messages"))


def read(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


class TheCatalogue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = read("catalogue.md")
        cls.layout_text = read("layout.txt")
        cls.gaps_text = read("gaps.txt")
        cls.sections = catalogue.parse_catalogue(cls.text, "catalogue.md")
        cls.layout = catalogue.parse_layout(cls.layout_text)
        cls.gaps = catalogue.parse_gaps(cls.gaps_text)
        cls.entries = {e.code: e for s in cls.sections for e in s.entries}

    def problems(self, text=None, layout=None, gaps=None):
        return catalogue.check(catalogue.parse_catalogue(text or self.text, "x"),
                               catalogue.parse_layout(layout or self.layout_text),
                               catalogue.parse_gaps(self.gaps_text if gaps is None else gaps))

    def test_agrees_with_its_layout(self):
        self.assertEqual(catalogue.check(self.sections, self.layout, self.gaps), [])
        self.assertEqual(self.layout.messages, 391)
        self.assertEqual(len(self.layout.runs), 19)
        self.assertEqual(len(self.entries), 390)
        self.assertEqual(sum(1 for e in self.entries.values() if e.member), 381)
        self.assertEqual(list(self.gaps), [0x8215201D])

    def test_texts_are_kept_exactly(self):
        cases = {
            0x8215044E: "Application data file got corrupted. The latest changes made by you will not be saved. "
                        "Sorry  for the inconvenience.",
            0x8215043C: "FTP port %1!d! is invalid. Port number must be 21, or be within the range 1025 to 65535",
            0x82150616: 'An error occured when saving profile "%1" to copier %2. Error:%3, Description:%4',
            0x42152022: "%1",
            0x82152012: 'Don\'t enter the following illegal characters: *?:"<>|',
        }
        for code, text in cases.items():
            self.assertEqual(self.entries[code].text, text, f"0x{code:08X}")
        info = self.entries[0x4215070D]
        self.assertEqual(info.member, "TLB_QVR_E_DEVICE_NOT_TO_BE_VALIDATE_BY_VALIDATOR")
        self.assertEqual(self.entries[0x82150616].member, "")

    def test_generated_table_and_enumeration(self):
        source = msgcat.message_source(self.entries.values())
        self.assertIn("0x8215044E\tApplication data file got corrupted. The latest changes made by you will not be "
                      "saved. Sorry  for the inconvenience.\n", source)
        self.assertIn("0x82152003\t%1!s!.exe could not move a file.%n%nFrom:%2!s!%nTo:%3!s!%n%n", source)
        self.assertEqual(len([l for l in source.splitlines() if l.startswith("0x")]), 390)
        enum = msgcat.enum_fragment(list(self.entries.values()))
        self.assertIn("        TLB_QVR_E_DEVICE_NOT_TO_BE_VALIDATE_BY_VALIDATOR = 0x4215070D,\n", enum)
        self.assertNotIn("0x82150616", enum)
        self.assertEqual(enum.count(" = 0x"), 381)

    def test_every_disagreement_is_found(self):
        line_1c = next(l for l in self.text.splitlines() if l.startswith("- 0x8215201C"))
        line_44e = next(l for l in self.text.splitlines() if l.startswith("- 0x8215044E"))
        cases = [
            ("a line lost", self.text.replace(line_1c + "\n", ""), None, None, "without a line: 0x8215201C"),
            ("a member dropped", self.text.replace("`TLB_QVR_E_ADD`", "(no member)"), None, None,
             "codes without a member"),
            ("a letter changed", self.text.replace("TLB_QVR_W_COPIER", "TLB_QVR_E_COPIER"), None, None,
             "members by letter"),
            ("a code twice", self.text + line_1c + "\n", None, None, "0x8215201C is listed twice"),
            ("a run moved", None, self.layout_text.replace("0x82150900\t0x82150922", "0x82150900\t0x82150923"), None,
             "without a line: 0x82150923, 0x8215201D"),
            ("a run left out", None, self.layout_text.replace("run\t0x82150800\t0x82150804\n", ""), None,
             "codes outside the stated runs: 0x82150800"),
            ("a letter miscounted", None, self.layout_text.replace("members\tW\t1", "members\tW\t2"), None,
             "members by letter"),
            ("a code given a member", None, self.layout_text.replace("no-member\t0x82150616\n", ""), None,
             "codes without a member"),
            ("the gap not recorded", None, None, "", "without a line: 0x8215201D; recorded gaps: none"),
            ("an area miscounted", self.text.replace("(27 messages)", "(28 messages)"), None, None,
             "states 28 messages"),
        ]
        for what, text, layout, gaps, expected in cases:
            with self.subTest(what):
                found = self.problems(text, layout, gaps)
                self.assertTrue(any(expected in p for p in found), found)
        # A text that lost its double space is no longer the catalogue's text.
        normalised = self.text.replace(line_44e, line_44e.replace("Sorry  for", "Sorry for"))
        entry = next(e for s in catalogue.parse_catalogue(normalised, "x") for e in s.entries if e.code == 0x8215044E)
        self.assertNotEqual(entry.text, self.entries[0x8215044E].text)

    def test_a_malformed_layout_line_is_refused_with_its_line_number(self):
        for line in ["run\t0x8215090", "members\tlots", "runs\t0x82150900", "run\t0x82150922\t0x82150900"]:
            with self.subTest(line), self.assertRaises(catalogue.CatalogueError) as caught:
                catalogue.parse_layout("# comment\n" + line + "\n" + self.layout_text)
            self.assertIn("layout:2:", str(caught.exception))
        with self.assertRaises(catalogue.CatalogueError):
            catalogue.parse_layout("# nothing stated\n")

    def test_a_malformed_line_is_refused_with_its_line_number(self):
        text = self.text.replace("- 0x82150204 `TLB_QVR_E_INVALID_OBJECT`", "- 0x82150204 TLB_QVR_E_INVALID_OBJECT")
        with self.assertRaises(catalogue.CatalogueError) as caught:
            catalogue.parse_catalogue(text, "catalogue.md")
        self.assertIn("catalogue.md:6: not a catalogue line", str(caught.exception))

    def test_the_command_fails_and_writes_nothing_on_disagreement(self):
        with tempfile.TemporaryDirectory() as d:
            gaps = os.path.join(d, "gaps.txt")
            open(gaps, "w").close()
            out = os.path.join(d, "messages.txt")
            tool = os.path.join(HERE, "..", "msgcat.py")
            r = subprocess.run([sys.executable, tool, "--catalogue", os.path.join(SOURCE, "catalogue.md"),
                                "--layout", os.path.join(SOURCE, "layout.txt"), "--gaps", gaps, "--messages", out],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("0x8215201D", r.stderr)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
