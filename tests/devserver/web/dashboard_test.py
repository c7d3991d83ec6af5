"""The dashboard of pellomar_devserver in headless Chromium: dialogs that fit a phone, restoring
from the trash in a new tab, and a connect dialog that waits for its own code.

    dashboard_test.py --server PATH [unittest options]
    dashboard_test.py --server PATH --screenshots DIR   (every page at both widths, light and dark)
"""

import argparse
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from selenium.webdriver.common.keys import Keys  # noqa: E402
from dashboard_harness import Browser, BrowserTestCase, Device, Server, entry, wait_for  # noqa: E402

PROGRAM = None
ROOT = '/home/me/Shared'


def shared_tree(device):
    device.index([
        entry(ROOT, None),
        entry(ROOT + '/Documents', ROOT),
        entry(ROOT + '/Documents/Drafts', ROOT + '/Documents'),
        entry(ROOT + '/Documents/notes.txt', ROOT + '/Documents', 1234),
        entry(ROOT + '/Documents/A rather long file name for a small screen.pdf', ROOT + '/Documents', 2_400_000),
        entry(ROOT + '/Pictures', ROOT),
        entry(ROOT + '/Pictures/Sunset over the bay.png', ROOT + '/Pictures', 812_345),
        entry(ROOT + '/Pictures/Mountains.png', ROOT + '/Pictures', 640_000),
        entry(ROOT + '/Pictures/Forest walk.png', ROOT + '/Pictures', 702_113),
    ])


def files_url(server, device, path=None):
    return server.url + '/#/devices/' + device.id + '/files' + ('/' + urllib.parse.quote(path, safe='') if path else '')


class DashboardTest(BrowserTestCase):
    def setUp(self):
        self.server = Server(PROGRAM)
        self.devices = []

    def tearDown(self):
        for device in self.devices:
            device.stop()
        self.end_server()

    def device(self, name, code=None):
        device = Device(self.server, name, [ROOT], code)
        self.devices.append(device)
        return device

    def documents(self, width, height):
        """A device with the shared tree, online, and its Documents folder on show at this size."""
        device = self.device('Laptop')
        shared_tree(device)
        device.start()
        self.browser.viewport(width, height)
        self.browser.open(files_url(self.server, device, ROOT + '/Documents'))
        return device, self.browser

    def open_menu(self, name, item):
        self.browser.button('Actions for ' + name).click()
        self.browser.button(item, within='.menu').click()

    def assert_fits(self, css):
        """Everything in the element lies within the window's width."""
        overflow = self.browser.js('''
            const width = window.innerWidth;
            const boxes = [arguments[0], ...arguments[0].querySelectorAll('button, input, h2, p, .crumbs')];
            return boxes.map((element) => element.getBoundingClientRect())
              .filter((box) => box.width > 0 && (box.left < 0 || box.right > width + 0.5))
              .map((box) => [box.left, box.right]);''', self.browser.find(css))
        self.assertEqual(overflow, [], css + ' reaches past the window')

    def test_on_a_phone_dialogs_fit_and_the_folder_shows_its_name_and_facts(self):
        device, browser = self.documents(390, 844)

        wait_for(lambda: browser.text('.crumbs .current') == 'Documents', what='the folder name in the breadcrumb')
        self.assertEqual(browser.js('return document.documentElement.scrollWidth'), 390, 'the page scrolls sideways')
        rows = browser.js('''return Array.from(document.querySelectorAll('.file-row:not(.head)'))
            .map((row) => row.querySelector('.row-facts').innerText)''')
        self.assertIn('1.2 KB \u00b7 May 1, 2026', ' | '.join(rows), 'a file keeps its size and date')

        self.open_menu('notes.txt', 'Delete')
        self.assert_fits('.modal')
        self.assertTrue(browser.button('Delete', within='.modal').is_displayed())
        browser.button('Cancel', within='.modal').click()

        browser.button('New folder').click()
        field = browser.find('.modal input')
        field.clear()
        field.send_keys('Drafts')
        browser.button('Create', within='.modal').click()
        self.assertEqual(browser.text('.modal .error-text'), 'There is already an item named Drafts here.')
        self.assert_fits('.modal')
        browser.button('Cancel', within='.modal').click()

        self.open_menu('notes.txt', 'Move to\u2026')
        wait_for(lambda: browser.text('.modal .picker-note') == 'It is in this folder already.', what='the move note')
        self.assertFalse(browser.button('Move here', within='.modal').is_enabled())
        self.assert_fits('.modal')
        browser.find('.modal .picker-list a.list-row').click()  # into Drafts
        wait_for(lambda: browser.button('Move here', within='.modal').is_enabled(), what='Move here to be offered')
        browser.button('Cancel', within='.modal').click()
        self.assertTrue(device.commands.empty(), 'nothing was sent to the device')

    def test_a_read_only_folder_offers_no_change_but_copying_out(self):
        device = self.device('Laptop')
        device.read_only.add(ROOT)
        device.heartbeat()
        shared_tree(device)
        device.start()
        browser = self.browser
        browser.viewport(1280, 900)
        browser.open(files_url(self.server, device, ROOT + '/Documents'))

        wait_for(lambda: 'is shared read-only' in browser.text('.hint'), what='the read-only hint')
        self.assertEqual(browser.text('.hint'), 'Shared is shared read-only: Laptop lets you look, not change.')
        self.assertFalse(browser.button('New folder').is_enabled())
        self.assertFalse(browser.button('Upload').is_enabled())
        browser.button('Actions for notes.txt').click()
        enabled = browser.js("""return Object.fromEntries(Array.from(document.querySelectorAll('.menu button'))
            .map((item) => [item.innerText.trim(), !item.disabled]))""")
        self.assertEqual(enabled, {'Open': True, 'Download': True, 'Rename': False, 'Move to\u2026': False,
                                   'Copy to\u2026': True, 'Delete': False})
        browser.button('Copy to\u2026', within='.menu').click()
        wait_for(lambda: browser.text('.modal .picker-note') == 'Shared is shared read-only.', what='the copy note')
        self.assertFalse(browser.button('Copy here', within='.modal').is_enabled())
        browser.button('Cancel', within='.modal').click()
        self.assertTrue(device.commands.empty(), 'nothing was sent to the device')

    def test_on_a_phone_every_text_is_whole(self):
        device, browser = self.documents(390, 844)
        wait_for(lambda: browser._visible('.file-row:not(.head)'), what='the folder')
        cut = '''
            const cut = Array.from(document.querySelectorAll(
                '.device-title h1, .device-title .muted, .crumbs .current, .file-row .name-line a, .file-row .path-line, ' +
                '.file-row .row-facts, .tile .caption .text div, .selection-bar span'))
              .filter((element) => element.offsetParent && element.scrollWidth > element.clientWidth + 1)
              .map((element) => element.textContent);
            const search = document.querySelector('.search input');
            const context = document.createElement('canvas').getContext('2d');
            context.font = getComputedStyle(search).font;
            if (context.measureText(search.placeholder).width > search.clientWidth) cut.push(search.placeholder);
            return cut;'''
        self.assertEqual(browser.js(cut), [])
        browser.button('Gallery').click()
        wait_for(lambda: browser._visible('.tile'), what='the gallery')
        self.assertEqual(browser.js(cut), [])
        browser.button('List').click()
        browser.find('.search input').send_keys('o')
        wait_for(lambda: browser._visible('.search-summary'), what='the matches')
        browser.find('.file-row[data-select] .select-box input').click()
        self.assertEqual(browser.js(cut), [])

    def test_a_deleted_item_is_restored_from_another_tab(self):
        device, browser = self.documents(1280, 900)

        self.open_menu('notes.txt', 'Delete')
        browser.button('Delete', within='.modal').click()
        deleted = device.expect('delete')
        path = ROOT + '/Documents/notes.txt'
        trashed = ROOT + '/.quillbox-trash/20260501T120000-notes.txt'
        self.assertEqual(deleted['payload'], {'path': path})
        device.index([], removed=[path])
        device.report(deleted, result={'trashedAs': trashed})
        wait_for(lambda: '\u201cnotes.txt\u201d moved to the trash' in browser.text('#toasts'), what='the delete note')

        first = browser.driver.current_window_handle
        browser.driver.switch_to.new_window('tab')
        try:
            browser.open(self.server.url + '/#/devices/' + device.id + '/trash')
            row = browser.find('[data-trash-item]')
            self.assertIn('notes.txt', row.text)
            self.assertIn(path, row.text)
            browser.button('Restore', within='[data-trash-item]').click()
            restore = device.expect('restore')
            self.assertEqual(restore['payload'], {'path': path, 'trashedAs': trashed})
            device.report(restore, result={'path': path})
            wait_for(lambda: browser._visible('.empty h2') and browser.text('.empty h2') == 'The trash is empty',
                     what='the trash to empty')
            self.assertEqual(self.server.admin('GET', '/api/admin/devices/%s/trash' % device.id)['items'], [])
        finally:
            browser.driver.close()
            browser.driver.switch_to.window(first)

    def test_the_connect_dialog_waits_for_the_device_that_uses_its_code(self):
        browser = self.browser
        browser.viewport(1280, 900)
        browser.open(self.server.url + '/')
        browser.find('#connect-button').click()
        self.assertEqual(browser.text('.menu [role=menuitem]'), 'A computer')
        browser.find('#add-computer').click()
        code = wait_for(lambda: browser._visible('.modal .code') and browser.text('.modal .code'), what='a code')

        self.device('Someone else')  # pairs with a code of its own
        wait_for(lambda: 'Someone else' in browser.text('#device-nav'), timeout=30, what='the page to learn of it')
        self.assertIsNone(browser._visible('.success-state'), 'another pairing ended the dialog')
        self.assertEqual(browser.text('.modal .code'), code)

        self.device('This computer', code=code)
        wait_for(lambda: browser._visible('.success-state h2'), what='the dialog to see its code used')
        self.assertEqual(browser.text('.success-state h2'), 'This computer is connected')
        browser.button('Done', within='.modal').click()

    def test_the_list_shows_an_action_at_once_and_puts_it_right_from_the_outcome(self):
        device, browser = self.documents(1280, 900)
        names = lambda: browser.js("""return Array.from(document.querySelectorAll('.file-row:not(.head) .name-line a'))
            .map((link) => link.textContent)""")
        wait_for(lambda: 'notes.txt' in names(), what='the folder')
        cases = [  # action, what the list shows while the device works, outcome, what it shows after
            ('Rename', 'memo.txt', False, 'notes.txt'),
            ('Rename', 'memo.txt', True, 'memo.txt'),
            ('Delete', None, False, 'memo.txt'),
        ]
        for action, meanwhile, ok, after in cases:
            with self.subTest(action=action, ok=ok):
                current = 'memo.txt' if 'memo.txt' in names() else 'notes.txt'
                self.open_menu(current, action)
                if action == 'Rename':
                    field = browser.find('.modal input')
                    field.clear()
                    field.send_keys(meanwhile)
                browser.button(action, within='.modal').click()
                command = device.expect(action.lower())
                wait_for(lambda: (meanwhile in names()) if meanwhile else (current not in names()),
                         what='the list to show the %s before the device is done' % action)
                old = ROOT + '/Documents/' + current
                if ok:
                    device.index([entry(ROOT + '/Documents/' + after, ROOT + '/Documents', 1234)], removed=[old])
                    device.report(command, result={'path': ROOT + '/Documents/' + after})
                else:
                    device.report(command, ok=False, error='Permission denied: ' + old)
                wait_for(lambda: after in names() and (ok or meanwhile not in names()), what='the list to show ' + after)
                if not ok:
                    wait_for(lambda: 'Permission denied' in browser.text('#toasts'), what='the failure to be told')
                browser.js("document.querySelectorAll('#toasts .toast').forEach((note) => note.remove())")

        # A new folder is in the list while the device makes it, among the folders, and gone when it could not.
        browser.button('New folder').click()
        field = browser.find('.modal input')
        field.clear()
        field.send_keys('Archive')
        browser.button('Create', within='.modal').click()
        command = device.expect('mkdir')
        wait_for(lambda: names()[:2] == ['Archive', 'Drafts'], what='the new folder before the device is done')
        device.report(command, ok=False, error='No space left on device')
        wait_for(lambda: 'Archive' not in names(), what='the folder that was not made to go')


def screenshots(folder):
    """Every page at 1280x900 and 390x844, light and dark, for people to look at."""
    os.makedirs(folder, exist_ok=True)
    server = Server(PROGRAM)
    browser = Browser()
    devices = []
    try:
        away = Device(server, 'Old desktop', ['/srv/photos'])
        away.index([entry('/srv/photos', None)])
        device = Device(server, 'Demo laptop', [ROOT])
        devices.append(device)
        shared_tree(device)
        device.answer_pictures()
        device.auto['diagnostics'] = lambda payload: (True, {
            'appVersion': '0.3.6', 'os': 'linux Debian GNU/Linux 12 (bookworm)', 'qtVersion': '6.4.2',
            'roots': [{'path': ROOT, 'present': True, 'freeBytes': 120_000_000_000, 'totalBytes': 500_000_000_000}]}, None)
        for name in ('list', 'mkdir'):
            device.auto[name] = lambda payload: (True, {}, None)
        device.start()
        device.index([entry(ROOT + '/Pictures/A rather long file name for a small screen.pdf', ROOT + '/Pictures', 1000)])
        status, queued = server.call('POST', '/api/admin/devices/%s/commands' % device.id,
                                     {'type': 'delete', 'payload': {'path': ROOT + '/Documents/notes.txt'}})
        command = device.expect('delete')
        device.index([], removed=[ROOT + '/Documents/notes.txt'])
        device.report(command, result={'trashedAs': ROOT + '/.quillbox-trash/notes.txt'})
        server.call('POST', '/api/admin/devices/%s/commands' % device.id, {'type': 'diagnostics', 'payload': {}})
        server.call('POST', '/api/admin/devices/%s/commands' % away.id,
                    {'type': 'list', 'payload': {'path': '/srv/photos'}})
        # The other device stops; it is shown as not connected once its time is up.
        wait_for(lambda: server.admin('GET', '/api/admin/devices/' + away.id)['state'] == 'offline', timeout=30,
                 what='the other device to count as gone')

        pages = [
            ('overview', server.url + '/#/', None),
            ('folder', files_url(server, device, ROOT + '/Documents'), None),
            ('pictures', files_url(server, device, ROOT + '/Pictures'), None),
            ('delete-dialog', files_url(server, device, ROOT + '/Documents'), 'delete'),
            ('move-dialog', files_url(server, device, ROOT + '/Documents'), 'move'),
            ('search', files_url(server, device, ROOT), 'search'),
            ('trash', server.url + '/#/devices/%s/trash' % device.id, None),
            ('activity', server.url + '/#/devices/%s/activity' % device.id, None),
            ('diagnostics', server.url + '/#/devices/%s/diagnostics' % device.id, 'diagnostics'),
            ('offline-device', server.url + '/#/devices/%s/activity' % away.id, None),
            ('connect', server.url + '/#/', 'connect'),
            ('viewer', files_url(server, device, ROOT + '/Pictures'), 'viewer'),
            ('selection', files_url(server, device, ROOT + '/Pictures'), 'select'),
            ('conflict', files_url(server, device, ROOT + '/Documents'), 'conflict'),
            ('gallery-selection', files_url(server, device, ROOT + '/Pictures'), 'gallery-select'),
        ]
        for width, height in ((1280, 900), (390, 844)):
            for dark in (False, True):
                browser.viewport(width, height, dark)
                for name, url, action in pages:
                    browser.driver.get('about:blank')
                    browser.open(url)
                    time.sleep(0.8)
                    if action == 'delete':
                        browser.button('Actions for A rather long file name for a small screen.pdf').click()
                        browser.button('Delete', within='.menu').click()
                    elif action == 'move':
                        browser.button('Actions for A rather long file name for a small screen.pdf').click()
                        browser.button('Move to\u2026', within='.menu').click()
                    elif action == 'search':
                        browser.find('.search input').send_keys('o')
                    elif action == 'diagnostics':
                        browser.button('Run diagnostics').click()
                    elif action == 'connect':
                        browser.find('#connect-button').click()
                        browser.find('#add-computer').click()
                    elif action == 'viewer':
                        browser.button('Actions for Mountains.png').click()
                        browser.button('Open', within='.menu').click()
                    elif action == 'select':
                        browser.find('.file-row[data-select]')
                        browser.find('body').send_keys(Keys.CONTROL, 'a')
                    elif action == 'gallery-select':
                        browser.button('Gallery').click()
                        browser.find('.tile[data-select]')
                        browser.find('body').send_keys(Keys.CONTROL, 'a')
                        browser.js("document.querySelector('.tile[data-select] .preview').click()")  # one out again
                    elif action == 'conflict':
                        browser.button('Actions for A rather long file name for a small screen.pdf').click()
                        browser.button('Move to\u2026', within='.menu').click()
                        wait_for(lambda: browser.js('''return Array.from(document.querySelectorAll('.modal .crumbs a'))
                            .find((a) => a.offsetParent && (a.classList.contains('crumb-back') || a.textContent === arguments[0]))''', ROOT),
                            what='the way up in the picker').click()
                        wait_for(lambda: browser.js(
                            "return Array.from(document.querySelectorAll('.modal .picker-list a')).find((a) => a.textContent === 'Pictures')"),
                            what='Pictures in the picker').click()
                        browser.button('Move here', within='.modal').click()
                    time.sleep(1.5)
                    browser.screenshot(os.path.join(folder, '%s-%d-%s.png' % (name, width, 'dark' if dark else 'light')))
                    if action == 'gallery-select':
                        browser.button('List').click()
    finally:
        for device in devices:
            device.stop()
        browser.quit()
        server.stop()
        server.remove_data()


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True, help='the pellomar_devserver program')
    parser.add_argument('--screenshots', help='write screenshots of every page to this folder instead')
    arguments, rest = parser.parse_known_args()
    PROGRAM = arguments.server
    if arguments.screenshots:
        screenshots(arguments.screenshots)
    else:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
