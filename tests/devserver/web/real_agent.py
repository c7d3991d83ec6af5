"""The real Quillbox agent for the dashboard's browser tests: quillbox_service, paired and told what to
share through quillbox_cli, with a home of its own (settings, token, caches, a shared folder) in a
temporary folder."""

import json
import urllib.parse
import os
import shutil
import signal
import subprocess
import tempfile
import time

from dashboard_harness import wait_for


class RealAgent:
    def __init__(self, server, bin_dir, name):
        self.server = server
        self.bin_dir = bin_dir
        self.home = tempfile.mkdtemp(prefix='dashboard-agent-')
        self.shared = os.path.join(self.home, 'Shared')
        os.makedirs(self.shared)
        for part in ('config', 'data', 'cache', 'state'):
            os.makedirs(os.path.join(self.home, part))
        os.makedirs(os.path.join(self.home, 'runtime'), mode=0o700)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.home, 'config'),
                        XDG_DATA_HOME=os.path.join(self.home, 'data'), XDG_CACHE_HOME=os.path.join(self.home, 'cache'),
                        XDG_STATE_HOME=os.path.join(self.home, 'state'),
                        XDG_RUNTIME_DIR=os.path.join(self.home, 'runtime'), PELLOMAR_SERVER_URL=server.url,
                        QT_QPA_PLATFORM='offscreen')
        self.name = name
        self.id = None

    def start(self):
        """Pairs (quillbox_cli starts the background program), shares the folder, and waits until the
        server has its index."""
        self.cli('pair', self.server.new_code(), '--name', self.name)
        self.cli('share', self.shared)
        self.id = wait_for(lambda: next((d['id'] for d in self.server.admin('GET', '/api/admin/devices')['devices']
                                         if d['name'] == self.name and d['roots']), None), what='the agent to pair')
        wait_for(lambda: self.indexed(self.shared), what='the shared folder to be indexed')
        return self

    def cli(self, *arguments):
        done = subprocess.run([os.path.join(self.bin_dir, 'quillbox_cli')] + list(arguments), env=self.env,
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError('quillbox_cli %s: %s %s' % (' '.join(arguments), done.stdout, done.stderr))
        return done.stdout

    def log(self):
        """What the agent recorded, oldest first."""
        return [json.loads(line) for line in self.cli('log', '-n', '1000', '--json').splitlines() if line.strip()]

    def indexed(self, path):
        status, answer = self.server.call('GET', '/api/admin/devices/%s/index?path=%s' % (
            self.id, urllib.parse.quote(path, safe='')))
        return answer['entry'] if status == 200 else None

    def write(self, relative, data):
        path = os.path.join(self.shared, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as file:
            file.write(data)
        return path

    def trash_names(self):
        """The names of what the agent's deletes put in a trash: the desktop's (in this home) or the
        shared folder's own."""
        names = []
        for folder in (os.path.join(self.home, 'data', 'Trash', 'files'), os.path.join(self.shared, '.quillbox-trash')):
            if os.path.isdir(folder):
                names += os.listdir(folder)
        return sorted(names)

    def _service_pids(self):
        """The background programs that run with this agent's home (quillbox_cli started them)."""
        program = os.path.realpath(os.path.join(self.bin_dir, 'quillbox_service'))
        marker = ('XDG_RUNTIME_DIR=' + self.env['XDG_RUNTIME_DIR']).encode()
        pids = []
        for name in os.listdir('/proc'):
            if not name.isdigit():
                continue
            try:
                if os.path.realpath('/proc/%s/exe' % name) != program:
                    continue
                with open('/proc/%s/environ' % name, 'rb') as environ:
                    if marker in environ.read().split(b'\0'):
                        pids.append(int(name))
            except OSError:
                continue
        return pids

    def stop(self):
        for pid in self._service_pids():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        end = time.monotonic() + 30
        while self._service_pids() and time.monotonic() < end:
            time.sleep(0.1)
        shutil.rmtree(self.home, ignore_errors=True)
