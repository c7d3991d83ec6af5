#!/usr/bin/python3
"""The window through the platform's accessibility bus, as a screen reader and a keyboard user meet it.

Runs the window program on a private X server (Xvfb) with a private session bus and the AT-SPI bus,
against pellomar_devserver on loopback. On each screen it walks the accessible tree and fails on any
focusable item without a name; it pairs by keyboard alone (xdotool key events). Exits with 77 (a skip
for ctest) when Xvfb, xdotool, dbus-daemon, the AT-SPI bus or pyatspi are missing.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import json

SKIP = 77


def skip(why):
    print('SKIPPED: ' + why)
    sys.exit(SKIP)


def need_tools():
    for tool in ('Xvfb', 'xdotool', 'dbus-daemon'):
        if not shutil.which(tool):
            skip(tool + ' is not installed')
    for launcher in ('/usr/libexec/at-spi-bus-launcher', '/usr/lib/at-spi2-core/at-spi-bus-launcher'):
        if os.path.exists(launcher):
            return launcher
    skip('at-spi2-core is not installed')


def wait_for(check, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.2)
    raise AssertionError('timed out waiting for ' + what)


class Session:
    """Xvfb, a session bus and the AT-SPI bus, each a process of this test, ended by its id."""

    def __init__(self, folder, launcher):
        self.processes = []
        self.env = dict(os.environ)
        for name, sub in (('HOME', 'home'), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                          ('XDG_CACHE_HOME', 'cache'), ('XDG_STATE_HOME', 'state'), ('XDG_RUNTIME_DIR', 'runtime')):
            path = os.path.join(folder, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        for name in ('WAYLAND_DISPLAY', 'QT_QPA_PLATFORM', 'SESSION_MANAGER'):
            self.env.pop(name, None)
        read, write = os.pipe()
        self.start(['Xvfb', '-displayfd', str(write), '-screen', '0', '1024x900x24', '-nolisten', 'tcp'],
                   pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as pipe:
            self.env['DISPLAY'] = ':' + pipe.readline().strip()
        bus = self.start(['dbus-daemon', '--session', '--nofork', '--print-address'], stdout=subprocess.PIPE)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus.stdout.readline().decode().strip()
        self.start([launcher, '--launch-immediately'])
        self.env['QT_LINUX_ACCESSIBILITY_ALWAYS_ON'] = '1'
        self.env['QT_ACCESSIBILITY'] = '1'
        self.env['GTK_MODULES'] = ''
        # pyatspi in this process reaches the same buses.
        os.environ['DISPLAY'] = self.env['DISPLAY']
        os.environ['DBUS_SESSION_BUS_ADDRESS'] = self.env['DBUS_SESSION_BUS_ADDRESS']

    def start(self, command, **options):
        process = subprocess.Popen(command, env=getattr(self, 'env', None), **options)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(10)


class Server:
    def __init__(self, session, program, folder):
        self.process = session.start([program, '--listen', '127.0.0.1:0', '--data', folder, '--workspace', 'Home'],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.url = None
        for line in self.process.stdout:
            found = re.match(r'Listening on (http://\S+)', line)
            if found:
                self.url = found.group(1)
                break
        if not self.url:
            raise AssertionError('pellomar_devserver did not start')
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def pairing_code(self):
        request = urllib.request.Request(self.url + '/api/admin/pairing-codes', data=b'{}', method='POST',
                                         headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)['code']


def application(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(pyatspi, node, path=()):
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is None:
            continue
        yield child, path
        yield from walk(pyatspi, child, path + (child.getRoleName(),))


def shown(pyatspi, node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def unnamed_focusable(pyatspi, app):
    missing = []
    for node, path in walk(pyatspi, app):
        try:
            if not shown(pyatspi, node) or not node.getState().contains(pyatspi.STATE_FOCUSABLE):
                continue
            if not (node.name or '').strip():
                missing.append('/'.join(path + (node.getRoleName(),)))
        except Exception:
            continue
    return missing


def find(pyatspi, app, role=None, name=None, state=None):
    for node, _ in walk(pyatspi, app):
        try:
            if role is not None and node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
            if state is not None and not node.getState().contains(state):
                continue
            if not shown(pyatspi, node):
                continue
            return node
        except Exception:
            continue
    return None


def focused_item(pyatspi, app):
    """The innermost item with the keyboard (its containers say they are focused too)."""
    last = None
    for node, _ in walk(pyatspi, app):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED) and shown(pyatspi, node):
                last = node
        except Exception:
            continue
    return last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--window', required=True)
    parser.add_argument('--server', required=True)
    arguments = parser.parse_args()
    launcher = need_tools()
    try:
        import pyatspi  # noqa: F401 (python3-pyatspi)
    except ImportError:
        skip('python3-pyatspi is not installed')

    folder = tempfile.mkdtemp(prefix='quillbox-a11y-')
    # The window alone in a folder of its own: without the background program beside it, the engine
    # runs in the window and ends with it.
    programs = os.path.join(folder, 'bin')
    os.makedirs(programs)
    window_program = os.path.join(programs, 'quillbox')
    shutil.copy(arguments.window, window_program)
    session = Session(folder, launcher)
    failures = []
    try:
        server = Server(session, arguments.server, os.path.join(folder, 'server'))
        session.env['PELLOMAR_SERVER_URL'] = server.url
        window = session.start([window_program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=window.stdout.read, daemon=True).start()
        app = wait_for(lambda: application(pyatspi, window.pid), 'the window on the accessibility bus', 60)
        xid = wait_for(lambda: subprocess.run(['xdotool', 'search', '--pid', str(window.pid), '--name', 'Pellomar'],
                                              env=session.env, capture_output=True, text=True).stdout.split(),
                       'the X window')[0]

        def keys(*names):
            subprocess.run(['xdotool', 'windowfocus', '--sync', xid], env=session.env, check=True)
            subprocess.run(['xdotool', 'key', '--delay', '60'] + list(names), env=session.env, check=True)

        def check_names(screen):
            missing = unnamed_focusable(pyatspi, app)
            if missing:
                failures.append(screen + ': focusable items without a name: ' + ', '.join(missing))
            print(screen + ': checked')

        # The start screen: Tab reaches the Connect card, Enter opens it.
        wait_for(lambda: find(pyatspi, app, name='Connect'), 'the start screen')
        check_names('start screen')
        keys('Tab')
        wait_for(lambda: getattr(focused_item(pyatspi, app), 'name', None) == 'Connect', 'the Connect card focused')
        keys('Return')

        # The pair screen: the code field has the keyboard at once.
        wait_for(lambda: find(pyatspi, app, name='Pairing code'), 'the pair screen')
        code_field = wait_for(lambda: getattr(focused_item(pyatspi, app), 'name', None) == 'Pairing code' and
                              focused_item(pyatspi, app), 'the pairing code field with the keyboard')
        check_names('pair screen')
        code = server.pairing_code()
        subprocess.run(['xdotool', 'windowfocus', '--sync', xid], env=session.env, check=True)
        subprocess.run(['xdotool', 'type', '--delay', '60', code.replace('-', '').lower()], env=session.env,
                       check=True)
        wait_for(lambda: code_field.queryText().getText(0, -1) == code,
                 'the typed code, formatted: %s' % code, 10)
        keys('Return')

        # Paired: the home screen, nothing shared yet. Tab reaches the one-tap share of the home
        # folder, Enter asks first (the whole home folder), Enter on the question's focused Share
        # button shares it, and the status card tells the state.
        wait_for(lambda: find(pyatspi, app, name='Pellomar home'), 'the home screen', 60)
        check_names('home screen, nothing shared')
        for _ in range(20):
            focused = focused_item(pyatspi, app)
            if focused is not None and focused.name.startswith('Share '):
                break
            keys('Tab')
        else:
            raise AssertionError('Tab never reached the share of the home folder')
        keys('Return')
        question = wait_for(lambda: find(pyatspi, app, role=pyatspi.ROLE_DIALOG, name='Share this folder?'),
                            'the question before sharing the whole home folder', 30)
        check_names('the question before sharing')
        wait_for(lambda: (focused_item(pyatspi, app) or question).name == 'Share',
                 "the question's Share button focused", 10)
        keys('Return')
        status = wait_for(lambda: find(pyatspi, app, role=pyatspi.ROLE_STATUS_BAR), 'the status card', 60)
        wait_for(lambda: status.name == 'Connected', 'the status "Connected", not %r' % status.name, 60)
        print('home screen status: ' + status.name)
        check_names('home screen, sharing')

        def tab_to(name):
            for _ in range(30):
                focused = focused_item(pyatspi, app)
                if focused is not None and focused.name == name:
                    return
                keys('Tab')
            raise AssertionError('Tab never reached ' + name)

        # The Transfers screen, by Enter on its button in the title bar; Esc leaves it.
        tab_to('Transfers')
        keys('Return')
        wait_for(lambda: find(pyatspi, app, name='No transfers yet. Files you send to this computer or get from it '
                                                 'in the dashboard show here while they move.'),
                 'the Transfers screen', 30)
        check_names('transfers screen')
        keys('Escape')

        # The pause menu, by Enter on the arrow beside the pause button: Down and Enter pause for an
        # hour, which the status card tells.
        tab_to('Pause for a while')
        keys('Return')
        wait_for(lambda: find(pyatspi, app, name='Pause for 1 hour'), 'the pause menu', 30)
        check_names('pause menu')
        for _ in range(4):
            focused = focused_item(pyatspi, app)
            if focused is not None and focused.name == 'Pause for 1 hour':
                break
            keys('Down')
        keys('Return')
        wait_for(lambda: status.name.startswith('Paused until '), 'the status "Paused until …", not %r' % status.name,
                 30)
        print('home screen status: ' + status.name)
    except AssertionError as error:
        failures.append(str(error))
        try:
            print('focused: %r' % focused_item(pyatspi, app).name)
            print('shown: ' + ' | '.join('%s %r' % (n.getRoleName(), n.name) for n, _ in walk(pyatspi, app)
                                         if shown(pyatspi, n) and n.name))
        except Exception:
            pass
    finally:
        session.stop()
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print('FAILED: ' + failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
