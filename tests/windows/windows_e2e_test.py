#!/usr/bin/env python3
"""The Windows programs end to end under Wine, against pellomar_devserver on loopback.

quillbox_cli.exe and quillbox_service.exe from the deployed folder run in a Wine prefix of this
test's own; the server runs natively. Everything the server asks goes through its admin API, as
the dashboard would. Where Wine is not Windows, the test says so and checks what Wine does:
- Wine's Recycle Bin is the desktop's trash (here the test's own, through XDG_DATA_HOME; without
  one Wine deletes for good), which holds no Recycle Bin records, so a deletion on a fixed drive
  cannot be restored from there; deletions on a drive Wine reports as removable go to the folder
  trash, and their restore is checked.
- Wine has no shell thumbnail handlers: it hands out a blank 1x1 image for any file.
- Wine's schtasks takes the task's /create and /delete; what /query shows is not checked.
The installer (when makensis made one) is installed silently, its programs run, then it is
uninstalled and what is left is checked; then installed again and uninstalled with /PURGE, which
takes the settings too. Last, the command-line and background programs pair and index over https
through Schannel, behind a TLS front whose throw-away authority only the test's prefix trusts (in
its user's Root store in the registry, beside the host's authorities Wine reads); before that
authority is given, the server is refused.
"""

import argparse
import base64
import glob
import hashlib
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import zlib
import struct

ARGS = None


def windows_path(unix_path):
    """The path as Windows programs under Wine see it: the Unix root is drive Z:."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def png(width, height, rgb):
    """A plain one-colour PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def jpeg_size(encoded):
    """(width, height) of a base64 JPEG, from its start-of-frame segment."""
    data = base64.b64decode(encoded)
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    at = 2
    while at + 9 < len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + length
    raise AssertionError("no frame in the JPEG")


class Wine:
    """Runs Windows programs in the test's prefix. Their output goes to files, never to a pipe:
    the background program that the command-line program starts inherits it and outlives it."""

    def __init__(self, prefix, server_url):
        self.prefix = prefix
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=d",
            "PELLOMAR_SERVER_URL": server_url,
        })
        # Wine's Recycle Bin is the desktop's trash: the test's own.
        self.env["XDG_DATA_HOME"] = os.path.join(os.path.dirname(prefix), "xdg-data")
        for folder in ("files", "info"):
            os.makedirs(os.path.join(self.env["XDG_DATA_HOME"], "Trash", folder), exist_ok=True)
        # Qt picks the platform as on Windows (the test runner's offscreen one is Linux's).
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.out_dir = prefix + ".out"
        os.makedirs(self.out_dir, exist_ok=True)
        self.runs = 0

    def start_prefix(self):
        subprocess.run(["bash", ARGS.wine_prefix_script], env=self.env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, program, *arguments, timeout=120, env=None):
        self.runs += 1
        out_path = os.path.join(self.out_dir, "run%d.out" % self.runs)
        err_path = os.path.join(self.out_dir, "run%d.err" % self.runs)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            code = subprocess.run(["wine", program, *arguments], env=dict(self.env, **(env or {})),
                                  stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=timeout).returncode
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            text = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
            error = err.read().decode("utf-8", "replace").replace("\r\n", "\n")
        return code, text, error

    def unix_path(self, windows):
        """A C: path of the prefix as a Unix path."""
        assert windows[1:3] == ":\\", windows
        return os.path.join(self.prefix, "drive_" + windows[0].lower(), *windows[3:].split("\\"))

    def user_folder(self):
        users = glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData"))
        users = [u for u in users if "/Public/" not in u]
        assert users, "no user profile in the prefix"
        return os.path.dirname(users[0])

    def trust_for_this_prefix(self, der):
        """Adds an authority to the Root store of the prefix's user (the registry, where Wine's
        crypt32 reads it beside the host's authorities); the key is the certificate's SHA-1."""
        blob = struct.pack("<III", 32, 1, len(der)) + der  # CERT_CERT_PROP_ID, then the DER bytes
        key = r"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates\%s" % (
            hashlib.sha1(der).hexdigest().upper())
        code, out, err = self.run("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f")
        assert code == 0, out + err

    def registry_run_entry(self):
        code, out, _ = self.run("reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run",
                                "/v", "Quillbox")
        return out if code == 0 else None

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Server:
    def __init__(self, program, data):
        self.log_path = data + ".log"
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([program, "--listen", "127.0.0.1:0", "--data", data,
                                         "--defer-retry", "1", "--lease", "20"],
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        self.url = None
        while time.time() < deadline and not self.url:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                for line in log:
                    if line.startswith("Listening on "):
                        self.url = line.split()[-1].strip()
            time.sleep(0.1)
        if not self.url:
            raise RuntimeError("pellomar_devserver did not start")

    def call(self, method, path, body=None, raw=None, headers=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        request = urllib.request.Request(self.url + path, data=data, method=method)
        request.add_header("content-type", "application/octet-stream" if raw is not None else "application/json")
        for key, value in (headers or {}).items():
            request.add_header(key, value)
        try:
            with urllib.request.urlopen(request, timeout=90) as response:
                payload = response.read()
                return response.status, payload
        except urllib.error.HTTPError as failure:
            return failure.code, failure.read()

    def json(self, method, path, body=None, raw=None):
        status, payload = self.call(method, path, body, raw)
        if status >= 300:
            raise AssertionError("%s %s: %d %s" % (method, path, status, payload[:300]))
        return json.loads(payload) if payload else None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class TlsFront:
    """https on loopback in front of the server: TLS ends here and the bytes go on to the server's
    plain port. Its certificate (for 127.0.0.1) comes from a throw-away authority that only the
    test's Wine prefix is given; the machine's trust is never changed."""

    def __init__(self, folder, server_url):
        os.makedirs(folder, exist_ok=True)
        self.ca_cert = os.path.join(folder, "ca.pem")
        ca_key = os.path.join(folder, "ca.key")
        cert = os.path.join(folder, "server.pem")
        key = os.path.join(folder, "server.key")
        request = os.path.join(folder, "server.csr")
        extensions = os.path.join(folder, "server.ext")
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                 "check": True}
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Quillbox test authority", "-keyout", ca_key, "-out", self.ca_cert,
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                        "-keyout", key, "-out", request], **quiet)
        with open(extensions, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                    "basicConstraints=critical,CA:FALSE\n")
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", self.ca_cert, "-CAkey", ca_key,
                        "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", cert], **quiet)
        host, port = urllib.parse.urlsplit(server_url).netloc.split(":")
        self.upstream = (host, int(port))
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "https://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.requests = 0  # connections over which the agent sent a request, its trust given
        threading.Thread(target=self._accept, daemon=True).start()

    def ca_der(self):
        with open(self.ca_cert) as f:
            return ssl.PEM_cert_to_DER_cert(f.read())

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            secure = self.context.wrap_socket(client, server_side=True)
        except (ssl.SSLError, OSError):
            client.close()  # the agent refused the certificate, or went away
            return
        # Schannel checks the server's chain once the handshake is done (Qt asks for it then), so a
        # refused server sees a handshake and then the end of the connection, never a request.
        try:
            first = secure.recv(65536)
        except (ssl.SSLError, OSError):
            first = b""
        if not first:
            secure.close()
            return
        self.requests += 1
        upstream = socket.create_connection(self.upstream)
        upstream.sendall(first)

        def pump(source, sink):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    sink.sendall(data)
            except OSError:
                pass
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, secure), daemon=True)
        back.start()
        pump(secure, upstream)
        back.join(timeout=30)
        secure.close()
        upstream.close()

    def stop(self):
        self.listener.close()


class State:
    """What the steps share: the server, the prefix, the device and the folders."""
    server = None
    wine = None
    device = None
    base = None
    shared = None


def wait_for(what, check, seconds=60):
    deadline = time.time() + seconds
    last = None
    while time.time() < deadline:
        last = check()
        if last:
            return last
        time.sleep(0.5)
    raise AssertionError("timed out waiting for " + what)


class WindowsEndToEnd(unittest.TestCase):
    """One scenario, step by step (the steps run in the order of their names)."""

    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.work)
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(work)
        State.base = work
        State.server = Server(ARGS.devserver, os.path.join(work, "server"))
        State.wine = Wine(os.path.join(work, "wine-prefix"), State.server.url)
        State.wine.start_prefix()
        # Drive R:, which Wine reports as removable ("floppy"): its drive type is read when Wine's
        # mount manager starts, so the prefix's server starts anew.
        drive = os.path.join(work, "card-drive")
        State.removable = os.path.join(drive, "Photos")
        State.removable_windows = "R:\\Photos"
        os.makedirs(State.removable)
        with open(os.path.join(State.removable, "card.txt"), "w") as f:
            f.write("on the card\n")
        os.symlink(drive, os.path.join(State.wine.prefix, "dosdevices", "r:"))
        State.wine.run("reg", "add", r"HKLM\Software\Wine\Drives", "/v", "r:", "/d", "floppy", "/f")
        State.wine.stop()
        State.wine.start_prefix()
        State.shared = os.path.join(work, "Shared")
        os.makedirs(os.path.join(State.shared, "Documents"))
        os.makedirs(os.path.join(State.shared, "Empty"))
        with open(os.path.join(State.shared, "Documents", "notes.txt"), "w") as f:
            f.write("first notes\n")
        with open(os.path.join(State.shared, "Documents", "plan.md"), "w") as f:
            f.write("# plan\n")
        with open(os.path.join(State.shared, "photo.png"), "wb") as f:
            f.write(png(320, 240, (79, 70, 229)))
        with open(os.path.join(work, "outside.txt"), "w") as f:
            f.write("keep me")

    @classmethod
    def tearDownClass(cls):
        if State.wine:
            State.wine.run(cls.program("quillbox_cli.exe"), "unpair", timeout=60)
            State.wine.stop()
        if State.server:
            State.server.stop()

    @staticmethod
    def program(name, folder=None):
        return os.path.join(folder or ARGS.programs, name)

    def cli(self, *arguments, folder=None, timeout=120):
        return State.wine.run(self.program("quillbox_cli.exe", folder), *arguments, timeout=timeout)

    def command(self, kind, payload, seconds=60):
        queued = State.server.json("POST", "/api/admin/devices/%s/commands" % State.device,
                                   {"type": kind, "payload": payload})
        deadline = time.time() + seconds
        while time.time() < deadline:
            outcome = State.server.json("GET", "/api/admin/commands/%s?wait=10" % queued["id"])
            if outcome["state"] in ("succeeded", "failed", "canceled"):
                return outcome
        raise AssertionError("%s did not finish: %s" % (kind, outcome))

    def indexed(self, unix_path):
        status, payload = State.server.call(
            "GET", "/api/admin/devices/%s/index?path=%s" % (State.device, urllib.request.quote(windows_path(unix_path))))
        return status == 200 and json.loads(payload).get("entry") is not None

    def device_info(self):
        return State.server.json("GET", "/api/admin/devices/%s" % State.device)

    def task_file(self):
        tasks = os.path.join(State.wine.prefix, "drive_c", "windows", "system32", "tasks")
        found = [os.path.join(tasks, name) for name in (os.listdir(tasks) if os.path.isdir(tasks) else [])
                 if name.lower() == "quillbox background"]
        return found[0] if found else None

    def settings_folder(self):
        return os.path.join(State.wine.user_folder(), "AppData", "Roaming", "com.quillbox", "quillbox_agent")

    # --- pairing, sharing, the index ---

    def test_01_pair_and_share(self):
        code = State.server.json("POST", "/api/admin/pairing-codes", {})["code"]
        exit_code, out, err = self.cli("pair", code)
        self.assertEqual(exit_code, 0, out + err)
        self.assertIn("Paired as", out)
        State.device = State.server.json("GET", "/api/admin/pairing-codes/" + code)["device"]["id"]
        exit_code, out, err = self.cli("share", windows_path(State.shared))
        self.assertEqual(exit_code, 0, out + err)
        # The folder in the system's own form, as typed and as kept.
        self.assertIn("Shared: " + windows_path(State.shared), out)
        exit_code, out, err = self.cli("share", State.removable_windows)
        self.assertEqual(exit_code, 0, out + err)
        wait_for("the folders to reach the server",
                 lambda: len([r for r in self.device_info().get("roots", [])
                              if r["path"] in (windows_path(State.shared), State.removable_windows)]) == 2)

    def test_02_the_scan_reaches_the_index(self):
        wait_for("the index", lambda: self.indexed(os.path.join(State.shared, "Documents", "notes.txt")))
        self.assertTrue(self.indexed(os.path.join(State.shared, "Empty")))
        device = self.device_info()
        self.assertEqual(device["platform"], "windows")
        self.assertEqual(device["state"], "online")

    def test_03_status_and_the_status_file(self):
        exit_code, out, err = self.cli("status", "--json")
        self.assertEqual(exit_code, 0, out + err)
        status = json.loads(out)
        self.assertEqual(status["config"]["roots"], [windows_path(State.shared), State.removable_windows])
        self.assertEqual(status["status"]["state"], "online")
        status_file = os.path.join(self.settings_folder(), "service_status.json")
        self.assertTrue(os.path.isfile(status_file), status_file)
        with open(status_file, encoding="utf-8") as f:
            written = json.load(f)
        self.assertIsInstance(written, dict)

    def test_04_the_token_file_is_not_plaintext(self):
        key_file = os.path.join(self.settings_folder(), "device_key.dat")
        self.assertTrue(os.path.isfile(key_file), key_file)
        with open(key_file, "rb") as f:
            sealed = f.read()
        # A DPAPI blob: on Windows version 1 and the provider's GUID
        # {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}; Wine's crypt32 writes version 1 and its own mark.
        windows_header = bytes.fromhex("01000000d08c9ddf0115d1118c7a00c04fc297eb")
        wine_header = bytes.fromhex("01000000") + b"Wine Crypt32 ok\0"
        self.assertTrue(sealed.startswith(windows_header) or sealed.startswith(wine_header), sealed[:24].hex())
        # No run of token characters: the token itself is nowhere in the file.
        self.assertIsNone(re.search(rb"[A-Za-z0-9_.~+/=-]{20,}", sealed), sealed)

    def test_05_autostart_run_entry_and_scheduled_task(self):
        entry = State.wine.registry_run_entry()
        self.assertIsNotNone(entry, "no Run entry")
        self.assertIn("quillbox_service.exe", entry)
        self.assertIn("REG_SZ", entry)
        # Wine's schtasks registers the task from its XML with Wine's task scheduler, which writes
        # it anew to system32\\Tasks: the description and the settings stay, but the every-minute
        # trigger and the program to start are dropped (Windows keeps both and runs the task).
        task = wait_for("the scheduled task", lambda: self.task_file(), seconds=30)
        with open(task, "rb") as f:
            definition = f.read().decode("utf-8-sig")
        self.assertIn("Keeps Quillbox connected in the background.", definition)
        self.assertIn("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>", definition)
        self.assertIn("created by Wine", definition)

    def test_06_a_second_service_is_refused(self):
        # It says so and leaves at once without touching anything (exit 0: nothing failed).
        exit_code, out, err = State.wine.run(self.program("quillbox_service.exe"), timeout=60)
        self.assertEqual(exit_code, 0, out + err)
        self.assertIn("Already running", out + err)
        self.assertEqual(self.device_info()["state"], "online")

    def test_07_pause_and_resume(self):
        exit_code, out, err = self.cli("pause")
        self.assertEqual(exit_code, 0, out + err)
        wait_for("paused", lambda: "paused" in self.cli("status")[1].lower())
        # A paused agent takes no commands; the one queued now runs after the resume.
        queued = State.server.json("POST", "/api/admin/devices/%s/commands" % State.device,
                                   {"type": "list", "payload": {"path": windows_path(State.shared)}})
        time.sleep(3)
        self.assertEqual(State.server.json("GET", "/api/admin/commands/" + queued["id"])["state"], "queued")
        exit_code, out, err = self.cli("resume")
        self.assertEqual(exit_code, 0, out + err)
        done = wait_for("the queued command after resume", lambda: (
            lambda c: c if c["state"] in ("succeeded", "failed") else None)(
                State.server.json("GET", "/api/admin/commands/%s?wait=5" % queued["id"])))
        self.assertEqual(done["state"], "succeeded", done)

    # --- the commands ---

    def test_10_file_commands(self):
        shared = State.shared
        docs = os.path.join(shared, "Documents")
        w = windows_path
        steps = [
            ("list", {"path": "*", "recursive": True}, lambda r: self.assertIsInstance(r, dict)),
            ("mkdir", {"path": w(os.path.join(shared, "Albums"))}, lambda r: (
                self.assertEqual(r["path"], w(os.path.join(shared, "Albums"))),
                self.assertTrue(os.path.isdir(os.path.join(shared, "Albums"))))),
            ("rename", {"path": w(os.path.join(docs, "plan.md")), "newName": "roadmap.md"}, lambda r: (
                self.assertEqual(r["path"], w(os.path.join(docs, "roadmap.md"))),
                self.assertEqual(open(os.path.join(docs, "roadmap.md")).read(), "# plan\n"))),
            ("move", {"from": w(os.path.join(docs, "roadmap.md")), "to": w(os.path.join(shared, "Albums", "roadmap.md"))},
             lambda r: (self.assertTrue(os.path.isfile(os.path.join(shared, "Albums", "roadmap.md"))),
                        self.assertFalse(os.path.exists(os.path.join(docs, "roadmap.md"))))),
            ("copy", {"from": w(docs), "to": w(os.path.join(shared, "Documents copy"))}, lambda r: (
                self.assertEqual(open(os.path.join(shared, "Documents copy", "notes.txt")).read(), "first notes\n"))),
            ("prune", {"path": w(shared)}, lambda r: (
                self.assertGreaterEqual(r["removed"], 1),
                self.assertFalse(os.path.exists(os.path.join(shared, "Empty"))))),
            ("diagnostics", {}, lambda r: (
                self.assertTrue(r["os"].startswith("windows"), r["os"]),
                self.assertEqual(r["roots"][0]["path"], w(shared)))),
        ]
        for kind, payload, check in steps:
            with self.subTest(kind):
                outcome = self.command(kind, payload)
                self.assertEqual(outcome["state"], "succeeded", outcome)
                check(outcome["result"])
        wait_for("the index to follow", lambda: self.indexed(os.path.join(shared, "Albums", "roadmap.md"))
                 and not self.indexed(os.path.join(docs, "plan.md")))

    def test_11_delete_on_a_fixed_drive_goes_to_wines_recycle_bin(self):
        target = os.path.join(State.shared, "Documents copy", "notes.txt")
        outcome = self.command("delete", {"path": windows_path(target)})
        self.assertEqual(outcome["state"], "succeeded", outcome)
        self.assertFalse(os.path.exists(target))
        wait_for("the index to drop it", lambda: not self.indexed(target))
        # Wine: the Recycle Bin of drive Z: is the desktop's trash (here the test's own, through
        # XDG_DATA_HOME), which has no $Recycle.Bin records to find the item by, so its restore
        # fails (on Windows it brings the file back).
        self.assertTrue(os.path.isfile(os.path.join(State.base, "xdg-data", "Trash", "files", "notes.txt")))
        outcome = self.command("restore", {"path": windows_path(target)})
        self.assertEqual(outcome["state"], "failed", outcome)
        self.assertFalse(os.path.exists(target))

    def test_12_delete_and_restore_through_the_folder_trash(self):
        # Drive R: is one that Wine reports as removable (set up above): deletions there go
        # to the folder trash, and come back from it.
        removable = State.removable
        target = os.path.join(removable, "card.txt")
        outcome = self.command("delete", {"path": State.removable_windows + "\\card.txt"})
        self.assertEqual(outcome["state"], "succeeded", outcome)
        self.assertFalse(os.path.exists(target))
        self.assertTrue(os.path.isdir(os.path.join(removable, ".quillbox-trash")))
        outcome = self.command("restore", {"path": State.removable_windows + "\\card.txt"})
        self.assertEqual(outcome["state"], "succeeded", outcome)
        with open(target) as f:
            self.assertEqual(f.read(), "on the card\n")

    def test_13_thumbnails(self):
        picture = windows_path(os.path.join(State.shared, "photo.png"))
        text = windows_path(os.path.join(State.shared, "Documents", "notes.txt"))
        outcome = self.command("thumbnails", {"paths": [picture, text], "size": 64})
        self.assertEqual(outcome["state"], "succeeded", outcome)
        thumbs = outcome["result"]["thumbs"]
        # Windows' shell makes the picture's thumbnail (64×48) and has none of a text file (null);
        # Wine's shell has no thumbnail handlers and hands out a blank 1×1 image for either.
        self.assertIn(jpeg_size(thumbs[picture]), ((64, 48), (1, 1)))
        self.assertIn(jpeg_size(thumbs[text]) if thumbs[text] else None, (None, (1, 1)))

    def test_14_transfers_are_byte_identical(self):
        content = bytes((i * 7 + i // 251) % 256 for i in range(3 * 1024 * 1024 + 17))
        source = os.path.join(State.shared, "big.bin")
        with open(source, "wb") as f:
            f.write(content)
        wait_for("the index to see the file", lambda: self.indexed(source))
        started = State.server.json("POST", "/api/admin/devices/%s/downloads" % State.device,
                                    {"path": windows_path(source)})
        transfer = started["transfer"]["id"]
        finished = wait_for("transfer_send", lambda: (lambda t: t if t["state"] in ("complete", "failed") else None)(
            State.server.json("GET", "/api/admin/transfers/" + transfer)["transfer"]
            if "transfer" in State.server.json("GET", "/api/admin/transfers/" + transfer)
            else State.server.json("GET", "/api/admin/transfers/" + transfer)), seconds=120)
        self.assertEqual(finished["state"], "complete", finished)
        status, fetched = State.server.call("GET", "/api/admin/transfers/%s/content" % transfer)
        self.assertEqual(status, 200)
        self.assertEqual(hashlib.sha256(fetched).hexdigest(), hashlib.sha256(content).hexdigest())
        self.assertEqual(finished["sha256"], hashlib.sha256(content).hexdigest())

        upload = bytes(reversed(content[: 2 * 1024 * 1024 + 5]))
        query = "folder=%s&name=%s" % (urllib.request.quote(windows_path(State.shared)), "uploaded.bin")
        started = State.server.json("POST", "/api/admin/devices/%s/uploads?%s" % (State.device, query), raw=upload)
        command = started["command"]["id"]
        done = wait_for("transfer_receive", lambda: (lambda c: c if c["state"] in ("succeeded", "failed") else None)(
            State.server.json("GET", "/api/admin/commands/%s?wait=5" % command)), seconds=120)
        self.assertEqual(done["state"], "succeeded", done)
        with open(os.path.join(State.shared, "uploaded.bin"), "rb") as f:
            self.assertEqual(f.read(), upload)

    def test_15_the_sandbox_refuses(self):
        outside = os.path.join(State.base, "outside.txt")
        settings = self.settings_folder()
        cases = [
            ("a .. escape", "delete", {"path": windows_path(State.shared) + "\\..\\outside.txt"}),
            ("a file outside", "delete", {"path": windows_path(outside)}),
            ("a system folder", "list", {"path": "C:\\windows\\system32"}),
            ("a system file", "delete", {"path": "C:\\windows\\system32\\kernel32.dll"}),
            ("the agent's settings", "list", {"path": windows_path(settings)}),
            ("the agent's folder trash", "list", {"path": State.removable_windows + "\\.quillbox-trash"}),
            ("deleting the folder trash", "delete", {"path": State.removable_windows + "\\.quillbox-trash"}),
            ("the agent's token", "transfer_send", None),
            ("a name with ..", "rename", {"path": windows_path(os.path.join(State.shared, "Albums")),
                                          "newName": "..\\x"}),
        ]
        # With drive C: shared, its Windows folder is still refused, as a system folder.
        exit_code, out, err = self.cli("share", "C:\\")
        self.assertEqual(exit_code, 0, out + err)
        try:
            for path in ("C:\\windows\\system32", "C:\\Windows\\win.ini", "c:\\WINDOWS\\..\\windows"):
                with self.subTest(path):
                    outcome = self.command("list", {"path": path})
                    self.assertEqual(outcome["state"], "failed", outcome)
                    self.assertIn("Windows system folders are never touched by Pellomar", json.dumps(outcome["error"]))
        finally:
            exit_code, out, err = self.cli("unshare", "C:\\")
            self.assertEqual(exit_code, 0, out + err)
        for what, kind, payload in cases:
            with self.subTest(what):
                if kind == "transfer_send":
                    status, _ = State.server.call(
                        "POST", "/api/admin/devices/%s/downloads" % State.device,
                        {"path": windows_path(os.path.join(settings, "device_key.dat")), "totalBytes": 10})
                    if status >= 300:
                        continue  # the server refuses to ask for what its index does not hold
                    commands = State.server.json("GET", "/api/admin/devices/%s/commands" % State.device)
                    outcome = wait_for("the refusal", lambda: (lambda c: c if c["state"] in ("failed", "succeeded") else None)(
                        State.server.json("GET", "/api/admin/commands/%s?wait=5" % commands["commands"][0]["id"])))
                else:
                    outcome = self.command(kind, payload)
                self.assertEqual(outcome["state"], "failed", outcome)
        with open(outside) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertTrue(os.path.exists(State.wine.unix_path("C:\\windows\\system32\\kernel32.dll")))
        self.assertTrue(os.path.isfile(os.path.join(settings, "device_key.dat")))
        self.assertTrue(os.path.isdir(os.path.join(State.removable, ".quillbox-trash")))

    # --- the end ---

    def test_20_unpair_removes_the_autostart(self):
        exit_code, out, err = self.cli("unpair")
        self.assertEqual(exit_code, 0, out + err)
        wait_for("the Run entry to go", lambda: State.wine.registry_run_entry() is None, seconds=30)
        wait_for("the scheduled task to go", lambda: self.task_file() is None, seconds=30)
        State.wine.run(self.program("quillbox_cli.exe"), "status")

    # --- the installer ---

    def test_30_install_run_and_uninstall(self):
        installers = sorted(glob.glob(os.path.join(ARGS.installer_dir or "", "QuillboxSetup-*.exe")))
        if not installers:
            self.skipTest("no installer was made (makensis is missing)")
        wine = State.wine
        profile = wine.user_folder()
        installed = os.path.join(profile, "AppData", "Local", "Programs", "Quillbox")
        start_menu = os.path.join(profile, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                  "Programs", "Quillbox.lnk")
        uninstall_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillbox"
        code, out, err = wine.run(installers[-1], "/S", timeout=300)
        self.assertEqual(code, 0, out + err)
        for name in ("quillbox_service.exe", "quillbox_cli.exe", "Qt6Core.dll", "Uninstall.exe",
                     os.path.join("platforms", "qwindows.dll"), os.path.join("tls", "qschannelbackend.dll")):
            self.assertTrue(os.path.isfile(os.path.join(installed, name)), name)
        self.assertTrue(os.path.isfile(start_menu), start_menu)
        code, out, _ = wine.run("reg", "query", uninstall_key, "/v", "UninstallString")
        self.assertEqual(code, 0, out)
        self.assertIn("Uninstall.exe", out)

        # The installed programs pair and run the background program from where they are.
        code_text = State.server.json("POST", "/api/admin/pairing-codes", {})["code"]
        exit_code, out, err = self.cli("pair", code_text, folder=installed)
        self.assertEqual(exit_code, 0, out + err)
        entry = wait_for("the Run entry", wine.registry_run_entry, seconds=30)
        self.assertIn("AppData\\Local\\Programs\\Quillbox\\quillbox_service.exe", entry)
        State.device = State.server.json("GET", "/api/admin/pairing-codes/" + code_text)["device"]["id"]
        wait_for("the device online", lambda: self.device_info()["state"] == "online")

        # The uninstaller copies itself away and runs from there: what it removes is waited for.
        code, out, err = wine.run(os.path.join(installed, "Uninstall.exe"), "/S", timeout=120)
        self.assertEqual(code, 0, out + err)
        wait_for("the program files to go", lambda: not os.path.exists(installed), seconds=60)
        self.assertFalse(os.path.exists(start_menu))
        self.assertIsNone(wine.registry_run_entry())
        self.assertIsNone(self.task_file())
        code, _, _ = wine.run("reg", "query", uninstall_key)
        self.assertNotEqual(code, 0, "the uninstall entry is left")
        code, out, _ = wine.run("tasklist")
        self.assertNotIn("quillbox_service.exe", out.lower())
        # The settings stay (no /PURGE): a new install is still paired.
        self.assertTrue(os.path.isfile(os.path.join(self.settings_folder(), "device_key.dat")))

    def test_31_uninstall_with_purge_removes_the_settings_too(self):
        installers = sorted(glob.glob(os.path.join(ARGS.installer_dir or "", "QuillboxSetup-*.exe")))
        if not installers:
            self.skipTest("no installer was made (makensis is missing)")
        wine = State.wine
        profile = wine.user_folder()
        installed = os.path.join(profile, "AppData", "Local", "Programs", "Quillbox")
        activity = os.path.join(profile, "AppData", "Local", "Quillbox")
        settings = self.settings_folder()
        # What another program of the same maker keeps beside the settings is not the uninstaller's.
        neighbour = os.path.join(os.path.dirname(settings), "another_program", "keep.ini")
        os.makedirs(os.path.dirname(neighbour), exist_ok=True)
        with open(neighbour, "w") as f:
            f.write("[keep]\n")
        code, out, err = wine.run(installers[-1], "/S", timeout=300)
        self.assertEqual(code, 0, out + err)
        # The install of the step before left the pairing: the new one finds it.
        exit_code, out, err = self.cli("status", folder=installed)
        self.assertEqual(exit_code, 0, out + err)
        self.assertIn("Device:", out)
        self.assertTrue(os.path.isfile(os.path.join(settings, "device_key.dat")))

        code, out, err = wine.run(os.path.join(installed, "Uninstall.exe"), "/S", "/PURGE", timeout=120)
        self.assertEqual(code, 0, out + err)
        wait_for("the program files to go", lambda: not os.path.exists(installed), seconds=60)
        wait_for("the settings to go", lambda: not os.path.exists(settings), seconds=30)
        wait_for("the activity folder to go", lambda: not os.path.exists(activity), seconds=30)
        self.assertIsNone(wine.registry_run_entry())
        self.assertIsNone(self.task_file())
        with open(neighbour) as f:
            self.assertEqual(f.read(), "[keep]\n")
        # Nothing of the agent is left: a new install starts unpaired.
        code, out, err = wine.run(installers[-1], "/S", timeout=300)
        self.assertEqual(code, 0, out + err)
        exit_code, out, err = self.cli("status", folder=installed)
        self.assertIn("Not paired", out + err)
        code, out, err = wine.run(os.path.join(installed, "Uninstall.exe"), "/S", "/PURGE", timeout=120)
        self.assertEqual(code, 0, out + err)
        wait_for("the program files to go", lambda: not os.path.exists(installed), seconds=60)


    # --- https ---

    def test_40_pairs_over_https_through_schannel(self):
        front = TlsFront(os.path.join(State.base, "tls"), State.server.url)
        over_tls = {"PELLOMAR_SERVER_URL": front.url}
        try:
            # An authority the prefix does not know: Schannel refuses the server, nothing is paired.
            code_text = State.server.json("POST", "/api/admin/pairing-codes", {})["code"]
            exit_code, out, err = State.wine.run(self.program("quillbox_cli.exe"), "pair", code_text, env=over_tls)
            self.assertNotEqual(exit_code, 0, out + err)
            self.assertNotIn("Paired as", out)
            self.assertEqual(front.requests, 0)

            State.wine.trust_for_this_prefix(front.ca_der())
            exit_code, out, err = State.wine.run(self.program("quillbox_cli.exe"), "pair", code_text, env=over_tls)
            self.assertEqual(exit_code, 0, out + err)
            self.assertIn("Paired as", out)
            self.assertGreater(front.requests, 0)
            State.device = State.server.json("GET", "/api/admin/pairing-codes/" + code_text)["device"]["id"]
            # The background program keeps the https address and reaches the server through it.
            # With a folder shared, the background program (which knows only the https address)
            # sends its heartbeats and the index over connections of its own.
            exit_code, out, err = State.wine.run(self.program("quillbox_cli.exe"), "share",
                                                 windows_path(State.shared), env=over_tls)
            self.assertEqual(exit_code, 0, out + err)
            wait_for("the index over https", lambda: self.indexed(os.path.join(State.shared, "photo.png")))
            self.assertGreaterEqual(front.requests, 2)
            exit_code, out, err = State.wine.run(self.program("quillbox_cli.exe"), "status", env=over_tls)
            self.assertIn("Server:        " + front.url, out)
        finally:
            State.wine.run(self.program("quillbox_cli.exe"), "unpair", env=over_tls, timeout=60)
            front.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--programs", required=True)
    parser.add_argument("--installer-dir")
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--wine-prefix-script", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    for required in ("quillbox_cli.exe", "quillbox_service.exe"):
        if not os.path.isfile(os.path.join(ARGS.programs, required)):
            print("No %s in %s (build the windows preset)" % (required, ARGS.programs))
            return 1
    if not os.access(ARGS.devserver, os.X_OK):
        print("No pellomar_devserver at %s (build the debug preset)" % ARGS.devserver)
        return 1
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
