#!/usr/bin/python3
"""The window's memory (RSS of the window process and its web engine processes) on a private X server:
on the start screen, with the dashboard open, while the window keeps the left page (60 s) and after.

    bench/window_memory.py --window build/release/bin/quillbox --server build/release/devserver/pellomar_devserver

Needs what the accessibility test needs (xvfb, xdotool, at-spi2-core, python3-pyatspi).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'ui', 'accessibility'))
import accessibility_test as harness  # noqa: E402


def rss_mb(pid):
    """The RSS of a process and all its descendants, in MB (10^6 bytes)."""
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as stat:
                    parent = int(stat.read().rsplit(')', 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                continue
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        todo.extend(children.get(current, []))
        try:
            with open('/proc/%d/status' % current) as status:
                for line in status:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1]) * 1024
        except OSError:
            continue
    return total / 1e6


def renderers(pid):
    """How many web engine processes run under the window."""
    count = 0
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/cmdline' % entry, 'rb') as cmdline:
                    command = cmdline.read()
                with open('/proc/%s/stat' % entry) as stat:
                    parent = int(stat.read().rsplit(')', 1)[1].split()[1])
            except OSError:
                continue
            if b'QtWebEngineProcess' in command and parent == pid:
                count += 1
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--window', required=True)
    parser.add_argument('--server', required=True)
    parser.add_argument('--settle', type=float, default=10)
    parser.add_argument('--env', action='append', default=[], metavar='NAME=VALUE',
                        help='an environment variable for the window (to measure what a setting costs)')
    parser.add_argument('--start-only', action='store_true', help='measure the start screen alone')
    arguments = parser.parse_args()
    launcher = harness.need_tools()
    import pyatspi

    folder = tempfile.mkdtemp(prefix='quillbox-memory-')
    programs = os.path.join(folder, 'bin')
    os.makedirs(programs)
    window_program = os.path.join(programs, 'quillbox')
    shutil.copy(arguments.window, window_program)
    session = harness.Session(folder, launcher)
    try:
        server = harness.Server(session, arguments.server, os.path.join(folder, 'server'))
        session.env['PELLOMAR_SERVER_URL'] = server.url
        if os.geteuid() == 0:
            session.env['QTWEBENGINE_DISABLE_SANDBOX'] = '1'  # Chromium's sandbox refuses root
        for setting in arguments.env:
            name, _, value = setting.partition('=')
            session.env[name] = value
        log = open(os.path.join(folder, 'window.log'), 'wb')
        window = session.start([window_program], stdout=log, stderr=subprocess.STDOUT)
        app = harness.wait_for(lambda: harness.application(pyatspi, window.pid), 'the window', 60)
        harness.wait_for(lambda: harness.find(pyatspi, app, name='Dashboard'), 'the start screen')
        time.sleep(arguments.settle)
        print('start screen:            %6.0f MB' % rss_mb(window.pid))
        if arguments.start_only:
            return

        xid = harness.wait_for(lambda: subprocess.run(
            ['xdotool', 'search', '--pid', str(window.pid), '--name', 'Pellomar'], env=session.env,
            capture_output=True, text=True).stdout.split(), 'the X window')[0]

        def keys(*names):
            subprocess.run(['xdotool', 'windowfocus', '--sync', xid], env=session.env, check=True)
            subprocess.run(['xdotool', 'key', '--delay', '100'] + list(names), env=session.env, check=True)

        keys('Tab', 'Tab')
        harness.wait_for(lambda: getattr(harness.focused_item(pyatspi, app), 'name', None) == 'Dashboard',
                         'the Dashboard card focused')
        keys('Return')
        try:
            harness.wait_for(lambda: renderers(window.pid) > 0, 'the dashboard\'s web engine process')
        except AssertionError:
            print('window %s; its output:' % ('running' if window.poll() is None else 'ended with %s' % window.returncode))
            print(open(os.path.join(folder, 'window.log'), errors='replace').read()[-3000:])
            print(' | '.join('%s %r' % (n.getRoleName(), n.name) for n, _ in harness.walk(pyatspi, app)
                             if harness.shown(pyatspi, n) and n.name))
            raise
        time.sleep(arguments.settle * 2)
        print('dashboard open:          %6.0f MB' % rss_mb(window.pid))

        keys('alt+Left')
        harness.wait_for(lambda: harness.find(pyatspi, app, role=pyatspi.ROLE_PUSH_BUTTON, name='Connect'),
                         'the start screen again')
        time.sleep(arguments.settle)
        print('%3.0f s after leaving it:  %6.0f MB (%d web engine processes)' % (
            arguments.settle, rss_mb(window.pid), renderers(window.pid)))
        # The window keeps the dashboard's page 60 s after leaving it.
        time.sleep(60)
        print('%3.0f s after leaving it:  %6.0f MB (%d web engine processes)' % (
            60 + arguments.settle, rss_mb(window.pid), renderers(window.pid)))
    finally:
        session.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
