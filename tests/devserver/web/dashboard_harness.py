"""The pieces that the dashboard's browser tests stand on: pellomar_devserver as a process, a
scripted device that speaks the agent API, and headless Chromium driven through Selenium."""

import base64
import json
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By

# Chromium as root, without a display, a GPU or any network of its own.
CHROMIUM_FLAGS = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage', '--force-device-scale-factor=1', '--hide-scrollbars',
]


def wait_for(condition, timeout=20, what='the condition'):
    """Polls until `condition()` gives something true and gives it."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('Timed out waiting for ' + what)
        time.sleep(0.1)


class Server:
    """pellomar_devserver on a free loopback port with a data folder of its own."""

    def __init__(self, program, data=None):
        self.program = program
        self.data = data or tempfile.mkdtemp(prefix='dashboard-test-')
        self.process = None
        self.url = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(
            [self.program, '--listen', '127.0.0.1:0', '--data', self.data, '--workspace', 'Test workspace'],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in self.process.stdout:
            found = re.match(r'Listening on (http://\S+)', line)
            if found:
                self.url = found.group(1)
                break
        if not self.url:
            raise RuntimeError('pellomar_devserver did not start')
        # The rest of its output is drained, so it never blocks on a full pipe.
        self.drain = threading.Thread(target=self.process.stdout.read, daemon=True)
        self.drain.start()

    def stop(self):
        """Stops it with SIGTERM and gives its exit code."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(60)
            self.drain.join(10)
            self.process.stdout.close()
        return self.process.returncode

    def remove_data(self):
        shutil.rmtree(self.data, ignore_errors=True)

    def call(self, method, path, body=None, token=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method)
        request.add_header('Content-Type', 'application/json')
        if token:
            request.add_header('Authorization', 'Bearer ' + token)
        if method == 'POST' and data is None:
            request.data = b''
        try:
            with urllib.request.urlopen(request, timeout=90) as response:
                text = response.read().decode()
                return response.status, (json.loads(text) if text else None)
        except urllib.error.HTTPError as error:
            text = error.read().decode()
            return error.code, (json.loads(text) if text else None)

    def admin(self, method, path, body=None):
        status, answer = self.call(method, path, body)
        if status >= 400:
            raise AssertionError('%s %s: %s %s' % (method, path, status, answer))
        return answer

    def new_code(self):
        return self.admin('POST', '/api/admin/pairing-codes')['code']


def entry(path, parent, size=None, modified='2026-05-01T12:00:00.000Z'):
    name = path.rstrip('/').rsplit('/', 1)[-1] or path
    folder = size is None
    return {'path': path, 'parentPath': parent, 'name': name, 'isFolder': folder,
            'sizeBytes': 0 if folder else size, 'mimeType': None, 'modifiedAt': modified}


def picture(width, height, top, bottom):
    """A PNG with a vertical gradient between two RGB colours, made without any library."""
    rows = b''
    for y in range(height):
        share = y / max(1, height - 1)
        colour = bytes(round(a + (b - a) * share) for a, b in zip(top, bottom))
        rows += b'\x00' + colour * width

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    header = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows)) +
            chunk(b'IEND', b''))


class Device:
    """A device that pairs, heartbeats, sends its index and takes commands, as the agent does. A
    thread holds its long poll and heartbeats; the commands it gets wait in a queue for the test,
    except those that `auto` answers."""

    def __init__(self, server, name, roots, code=None):
        self.server = server
        self.name = name
        status, paired = server.call('POST', '/api/agent/pair', {
            'code': code or server.new_code(), 'name': name, 'platform': 'linux', 'agentVersion': '0.3.6'})
        if status != 200:
            raise AssertionError('pairing failed: %s %s' % (status, paired))
        self.id = paired['deviceId']
        self.token = paired['token']
        self.roots = roots
        self.read_only = set()  # roots the device shares read-only
        self.commands = queue.Queue()
        self.auto = {}  # command type -> function(payload) giving (ok, result, error)
        self.running = False
        self.thread = None
        self.heartbeat()

    def heartbeat(self, roots=None):
        if roots is not None:
            self.roots = roots
        self.agent('POST', '/api/agent/heartbeat', {
            'freeBytes': 120_000_000_000, 'totalBytes': 500_000_000_000, 'agentVersion': '0.3.6',
            'roots': [dict({'path': root, 'available': True}, **({'readOnly': True} if root in self.read_only else {}))
                      for root in self.roots]})

    def agent(self, method, path, body=None):
        status, answer = self.server.call(method, path, body, self.token)
        if status >= 400:
            raise AssertionError('%s %s: %s %s' % (method, path, status, answer))
        return answer

    def index(self, entries, removed=None):
        body = {'entries': entries}
        if removed:
            body['removedPaths'] = removed
        self.agent('POST', '/api/agent/index', body)

    def report(self, command, ok=True, result=None, error=None):
        body = {'ok': ok, 'result': result if result is not None else {}}
        if error:
            body['error'] = error
        self.agent('POST', '/api/agent/commands/%s/result' % command['id'], body)

    def start(self):
        self.running = True
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def stop(self):
        self.running = False
        if self.thread:
            self.thread.join(30)

    def _loop(self):
        last_beat = time.monotonic()
        while self.running:
            try:
                answer = self.agent('GET', '/api/agent/commands?wait=2')
            except (OSError, AssertionError):
                time.sleep(0.2)
                continue
            for command in answer['commands']:
                handler = self.auto.get(command['type'])
                if handler:
                    ok, result, error = handler(command['payload'])
                    self.report(command, ok, result, error)
                else:
                    self.commands.put(command)
            if time.monotonic() - last_beat > 20:
                self.heartbeat()
                last_beat = time.monotonic()

    def expect(self, kind, timeout=20):
        """The next command that the device got; it must be of this type."""
        try:
            command = self.commands.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError('No %s command reached %s' % (kind, self.name))
        if command['type'] != kind:
            raise AssertionError('Expected a %s command, got %s' % (kind, command))
        return command

    def answer_pictures(self):
        """Previews of every picture, coloured by the name, as large as asked (4:3 within the size)."""
        def thumbnails(payload):
            size = payload.get('size', 256)
            width, height = size, size * 3 // 4
            thumbs = {}
            for index, path in enumerate(payload.get('paths', [])):
                hue = sum(path.encode()) % 5
                colours = [((249, 115, 22), (79, 70, 229)), ((186, 230, 253), (51, 65, 85)),
                           ((187, 247, 208), (20, 83, 45)), ((254, 215, 170), (190, 18, 60)),
                           ((224, 231, 255), (67, 56, 202))][(hue + index) % 5]
                thumbs[path] = base64.b64encode(picture(width, height, *colours)).decode()
            return True, {'thumbs': thumbs}, None
        self.auto['thumbnails'] = thumbnails


class Browser:
    """Headless Chromium with a fresh profile, at a given window size and colour scheme."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix='dashboard-chromium-')
        options = webdriver.ChromeOptions()
        for flag in CHROMIUM_FLAGS:
            options.add_argument(flag)
        options.add_argument('--user-data-dir=' + self.profile)
        options.add_argument('--window-size=1280,900')
        chromium = shutil.which('chromium')
        if chromium:
            options.binary_location = chromium
        self.driver = webdriver.Chrome(service=Service(shutil.which('chromedriver') or '/usr/bin/chromedriver'),
                                       options=options)
        self.driver.set_script_timeout(30)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def viewport(self, width, height, dark=False):
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 600})
        self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {
            'features': [{'name': 'prefers-color-scheme', 'value': 'dark' if dark else 'light'}]})

    def open(self, url):
        self.driver.get(url)
        wait_for(lambda: self.js('return document.querySelector("#main") && document.querySelector("#main").children.length > 0'),
                 what='the page to draw ' + url)

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def find(self, css, timeout=15):
        return wait_for(lambda: self._visible(css), timeout, 'a visible ' + css)

    def _visible(self, css):
        for element in self.driver.find_elements(By.CSS_SELECTOR, css):
            try:
                if element.is_displayed():
                    return element
            except StaleElementReferenceException:
                continue  # the page drew it again meanwhile
        return None

    def button(self, label, within='body', timeout=15):
        """A visible, enabled button whose text or accessible name is the label."""
        def find():
            for element in self.driver.find_elements(By.CSS_SELECTOR, within + ' button, ' + within + ' a.button'):
                try:
                    names = (element.text.strip(), element.get_attribute('aria-label') or '')
                    if label in names and element.is_displayed():
                        return element
                except StaleElementReferenceException:
                    continue
            return None
        return wait_for(find, timeout, 'a button ' + repr(label))

    def text(self, css):
        def read():
            try:
                return (self.find(css).text,)
            except StaleElementReferenceException:
                return None  # drawn again between finding and reading: look again
        return wait_for(read, what='the text of ' + css)[0]

    def screenshot(self, path):
        self.driver.save_screenshot(path)


class BrowserTestCase(unittest.TestCase):
    """A test of the dashboard: one browser for the whole class, and a server of its own for each
    test (made by the test's setUp as self.server) that end_server stops and removes."""

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def end_server(self):
        code = self.server.stop()
        self.server.remove_data()
        self.assertEqual(code, 0, 'pellomar_devserver ended badly')
