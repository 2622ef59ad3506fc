#!/usr/bin/env python3
"""The QR pictures that make-ui-images draws are QR codes of the addresses
the program names beside them: a reader (zbarimg) decodes each one to its
address, and the picture's modules are the encoder's."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(TOP, "scripts", "make-ui-images")
TABLE = os.path.join(TOP, "ui", "kit", "art_mgr.cpp")
KEYS = os.path.join(TOP, "core", "config_keys.h")

# The address each picture stands for, by the configuration key the
# guidance or page beside it names.
WANTED = {
    "korvalin_nq2_resources_qr": "/UI/ResourceCentreAddress",
    "uvb_scan_qr": "/UI/ResourceCentreAddress",
    "powerline_freq_qr": "/UI/ResourceCentreAddress",
    "contact_resistance_qr": "/UI/ResourceCentreAddress",
    "preloaded_settings_qr": "/UI/ResourceCentreAddress",
    "custom_electrode_position_email_qr": "/UI/SupportMail",
    "nq_error_meassage_mailout_qr": "/UI/SupportMail",
}


def default_of(path):
    text = open(KEYS, encoding="utf-8").read()
    m = re.search(r'\{"%s",\s*"([^"]*)"\}' % re.escape(path), text)
    return m.group(1)


def expected_text(stem):
    address = default_of(WANTED[stem])
    return "mailto:" + address if "@" in address else address


class QrPictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="qr_pictures_")
        subprocess.run([sys.executable, SCRIPT, TABLE, cls.out], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def pictures(self):
        found = sorted(f[:-4] for f in os.listdir(os.path.join(self.out, "Help")) if f.endswith("_qr.png"))
        self.assertEqual(found, sorted(WANTED))
        return [(stem, os.path.join(self.out, "Help", stem + ".png")) for stem in found]

    @unittest.skipUnless(shutil.which("zbarimg"), "zbar-tools missing: run scripts/install-deps")
    def test_a_reader_decodes_each_to_its_address(self):
        for stem, path in self.pictures():
            with self.subTest(stem):
                got = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True)
                self.assertEqual(got.returncode, 0, "no code found")
                self.assertEqual(got.stdout.rstrip("\n"), expected_text(stem))

    def test_the_modules_are_the_encoders(self):
        import qrcode
        for stem, path in self.pictures():
            with self.subTest(stem):
                code = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, border=4, box_size=1)
                code.add_data(expected_text(stem))
                code.make(fit=True)
                matrix = code.get_matrix()
                img = Image.open(path).convert("L")
                n = len(matrix)
                box = img.width // n
                self.assertGreaterEqual(box, 2, "each module at least 2 pixels wide")
                offset = (img.width - n * box) // 2
                # Sampled at each module's centre: dark where the encoder's
                # module is dark, white elsewhere.
                for y in range(n):
                    for x in range(n):
                        px = img.getpixel((offset + x * box + box // 2, offset + y * box + box // 2))
                        self.assertEqual(px < 128, matrix[y][x], "module %d,%d" % (x, y))


if __name__ == "__main__":
    unittest.main()
