#!/usr/bin/env python3
"""The window program for Windows under Wine, on a screen of its own (Xvfb), against
pellomar_devserver on loopback: it starts with Qt Quick's software renderer and shows its start
screen (a screenshot is kept in the work folder), pairs with a code typed in, opens the dashboard
in the system browser (Windows' window has no web engine) and quits when its window is closed.

The deployed folder has the window only when the Windows dependencies were built with Qt Quick
(scripts/windows-deps --with-window); without it the test is skipped (exit code 77), saying so.
The system browser is Wine's winebrowser, which hands addresses to the Unix programs its
registry names: here a script that writes down what it got, so nothing else is opened.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

import windows_e2e_test as e2e

ARGS = None
SKIP = 77


def xwd_pixels(dump):
    """(width, height, RGB bytes) of an xwd dump of a TrueColor screen of 24 or 32 bits a pixel,
    its red, green and blue a byte each."""
    fields = struct.unpack(">25I", dump[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, colours = fields[7], fields[11], fields[12], fields[19]
    assert fields[14:17] == (0xFF0000, 0xFF00, 0xFF), "masks %r" % (fields[14:17],)
    assert bits_per_pixel in (24, 32), "%d bits a pixel" % bits_per_pixel
    size = bits_per_pixel // 8
    # Least significant byte first: blue, green, red (and a pad byte); else the other way round.
    red, green, blue = (2, 1, 0) if byte_order == 0 else (size - 3, size - 2, size - 1)
    data = dump[header_size + 12 * colours:]
    rgb = bytearray(width * height * 3)
    for y in range(height):
        line = data[y * bytes_per_line:y * bytes_per_line + width * size]
        row = slice(y * width * 3, (y + 1) * width * 3)
        out = bytearray(width * 3)
        out[0::3], out[1::3], out[2::3] = line[red::size], line[green::size], line[blue::size]
        rgb[row] = out
    return width, height, bytes(rgb)


def png_of(width, height, rgb):
    """An RGB picture as a PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Screen:
    """An Xvfb screen on a display number it picks itself."""

    def __init__(self, work):
        read, write = os.pipe()
        self.log = open(os.path.join(work, "xvfb.log"), "wb")
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x900x24",
                                         "-nolisten", "tcp"], pass_fds=(write,), stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write)
        with os.fdopen(read) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def tool(self, *arguments):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(arguments, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def window(self, title):
        found = self.tool("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title)
        ids = found.stdout.split()
        return ids[0].decode() if found.returncode == 0 and ids else None

    def screenshot(self, path):
        """The whole screen as a PNG; the number of colours in it."""
        dump = self.tool("xwd", "-root", "-silent")
        assert dump.returncode == 0, dump.stderr
        width, height, rgb = xwd_pixels(dump.stdout)
        with open(path, "wb") as f:
            f.write(png_of(width, height, rgb))
        return len({rgb[at:at + 3] for at in range(0, len(rgb), 3)})

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)
        self.log.close()


class WindowOnWindows(unittest.TestCase):
    """One scenario, step by step (the steps run in the order of their names)."""

    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.work)
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(work)
        cls.work = work
        cls.server = e2e.Server(ARGS.devserver, os.path.join(work, "server"))
        cls.wine = e2e.Wine(os.path.join(work, "wine-prefix"), cls.server.url)
        cls.wine.start_prefix()
        # The prefix is made for programs without a screen (the null graphics driver): this one
        # draws on the X server, which needs the prefix's server to start anew.
        cls.wine.run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "x11", "/f")
        # The system browser: winebrowser hands the address to this script alone.
        cls.opened = os.path.join(work, "browser-opened.txt")
        recorder = os.path.join(work, "browser")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' % cls.opened)
        os.chmod(recorder, 0o755)
        cls.wine.run("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", recorder, "/f")
        cls.wine.run("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Mailers", "/d", recorder, "/f")
        cls.wine.stop()
        cls.screen = Screen(work)
        cls.wine.env["DISPLAY"] = cls.screen.display
        # Wine keeps the QT_ variables of the Unix side from Windows programs (they are meant for
        # its own Qt); WINE-prefixed, they reach them without the prefix.
        cls.wine.env["WINEQT_QUICK_BACKEND"] = "software"
        cls.wine.start_prefix()
        cls.window_out = open(os.path.join(work, "window.out"), "wb")
        cls.window = subprocess.Popen(["wine", os.path.join(ARGS.programs, "quillbox.exe")], env=cls.wine.env,
                                      stdin=subprocess.DEVNULL, stdout=cls.window_out, stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        if cls.window.poll() is None:
            cls.window.kill()
            cls.window.wait(timeout=30)
        cls.window_out.close()
        cls.wine.run(os.path.join(ARGS.programs, "quillbox_cli.exe"), "unpair", timeout=60)
        cls.wine.stop()
        cls.screen.stop()
        cls.server.stop()

    def shot(self, name):
        path = os.path.join(self.work, name + ".png")
        colours = self.screen.screenshot(path)
        print("screenshot %s: %d colours" % (path, colours))
        return colours

    def settled(self, name):
        """Waits until two screenshots in a row are the same (no page moving in or out)."""
        path = os.path.join(self.work, name + ".png")
        last = [None]

        def same():
            self.screen.screenshot(path)
            with open(path, "rb") as f:
                picture = f.read()
            unchanged, last[0] = picture == last[0], picture
            return unchanged
        e2e.wait_for("the screen to settle (%s)" % name, same, seconds=60)

    def window_output(self):
        with open(os.path.join(self.work, "window.out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def focus(self):
        window = self.screen.window("Pellomar")
        self.assertIsNotNone(window, "the window is gone")
        self.screen.tool("xdotool", "windowfocus", "--sync", window)

    def click(self, x, y):
        """A click at a point of the window (its client area is 480 × 780, as Main.qml sizes it)."""
        self.focus()
        window = self.screen.window("Pellomar")
        self.screen.tool("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def press(self, *keys):
        """Keys as the keyboard gives them (XTEST: Wine takes no synthetic X events)."""
        self.focus()
        for key in keys:
            self.screen.tool("xdotool", "key", key)

    def test_01_shows_the_start_screen(self):
        e2e.wait_for("the window", lambda: self.window.poll() is not None or self.screen.window("Pellomar"),
                     seconds=120)
        self.assertIsNone(self.window.poll(), self.window_output())
        # Drawn when the picture is more than the blank window: the start screen's logo, texts and
        # buttons bring many colours (an empty window has one or two).
        e2e.wait_for("the start screen to be drawn", lambda: self.shot("start-screen") > 64, seconds=60)

    def test_02_pairs_with_a_typed_code(self):
        code = self.server.json("POST", "/api/admin/pairing-codes", {})["code"]
        # Connect, the upper of the start screen's two buttons; the pair screen opens with the
        # code field focused, and Enter pairs.
        self.click(240, 431)
        self.settled("pair-screen")
        self.focus()
        self.screen.tool("xdotool", "type", "--delay", "50", code)
        self.press("Return")
        device = e2e.wait_for("the pairing", lambda: self.server.json(
            "GET", "/api/admin/pairing-codes/" + code).get("device"), seconds=90)
        self.assertTrue(device["id"])
        self.shot("paired")

    def test_03_the_dashboard_opens_in_the_system_browser(self):
        # Back to the start screen (Alt+Left, Windows' Back key), then Dashboard.
        self.press("alt+Left")
        self.settled("back-to-start")
        self.click(240, 540)
        opened = e2e.wait_for("the browser", lambda: os.path.isfile(self.opened) and open(self.opened).read(),
                              seconds=60)
        self.assertIn(self.server.url, opened)
        self.assertNotIn("token", opened.lower())

    def test_04_quits_when_its_window_is_closed(self):
        # taskkill without /F asks the window to close (WM_CLOSE), as its close button does.
        self.wine.run("taskkill", "/im", "quillbox.exe")
        e2e.wait_for("the window program to end", lambda: self.window.poll() is not None, seconds=60)
        self.assertEqual(self.window.returncode, 0, self.window_output())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--programs", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--wine-prefix-script", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    e2e.ARGS = ARGS
    if not os.path.isfile(os.path.join(ARGS.programs, "quillbox.exe")):
        print("Skipped: no quillbox.exe in %s. The Windows dependencies have no Qt Quick; "
              "scripts/windows-deps --with-window builds it, then the windows preset builds the window."
              % ARGS.programs)
        return SKIP
    for tool in ("Xvfb", "xdotool", "xwd"):
        if not shutil.which(tool):
            print("Skipped: no %s (scripts/setup installs it)" % tool)
            return SKIP
    if not os.access(ARGS.devserver, os.X_OK):
        print("No pellomar_devserver at %s (build the debug preset)" % ARGS.devserver)
        return 1
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
