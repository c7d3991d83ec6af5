"""The dashboard of pellomar_devserver in headless Chromium against the real Quillbox agent: the trash
as the computer has it, conflicts of moves, copies and uploads, many items at once, and the viewer.

    dashboard_agent_test.py --server PATH --agent-bin DIR [unittest options]
"""

import argparse
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from dashboard_harness import BrowserTestCase, Server, picture, wait_for  # noqa: E402
from real_agent import RealAgent  # noqa: E402

PROGRAM = None
AGENT_BIN = None


class AgentDashboardTest(BrowserTestCase):
    def setUp(self):
        self.server = Server(PROGRAM)
        self.agent = RealAgent(self.server, AGENT_BIN, 'Laptop')

    def tearDown(self):
        self.agent.stop()
        self.end_server()

    def path(self, relative):
        return os.path.join(self.agent.shared, relative)

    def show(self, relative, width=1280, height=900):
        self.browser.viewport(width, height)
        self.browser.open(self.server.url + '/#/devices/' + self.agent.id + '/files/' +
                          urllib.parse.quote(self.path(relative), safe=''))
        wait_for(lambda: self.browser.text('.crumbs .current') == os.path.basename(relative), what='the folder')

    def names(self):
        """The names that the list on show holds."""
        return self.browser.js('''return Array.from(document.querySelectorAll('.file-row:not(.head) .name-line a'))
            .map((link) => link.textContent)''')

    def wait_names(self, expected, what='the list'):
        wait_for(lambda: self.names() == expected, what=what + ' to show ' + repr(expected))

    def open_menu(self, name, item):
        self.browser.button('Actions for ' + name).click()
        self.browser.button(item, within='.menu').click()

    def toasts(self):
        return self.browser.js("return document.getElementById('toasts').innerText")

    def wait_toast(self, text):
        wait_for(lambda: text in self.toasts(), what='a note saying ' + repr(text))

    def click_text(self, css, text):
        """Clicks the visible element that matches css and whose text is the text."""
        element = wait_for(lambda: self.browser.js(
            'return Array.from(document.querySelectorAll(arguments[0])).find((e) => e.offsetParent && e.textContent.trim() === arguments[1]) || null',
            css, text), what=css + ' ' + repr(text))
        element.click()

    def pick_folder(self, crumb, action):
        """In the folder picker: up to the crumb, then the action."""
        self.click_text('.modal .crumbs a', crumb)
        wait_for(lambda: self.browser.text('.modal .crumbs .current') == crumb, what='the picker to show ' + crumb)
        self.browser.button(action, within='.modal').click()

    def read(self, relative):
        with open(self.path(relative), 'rb') as file:
            return file.read()

    def commands(self, kind):
        return [command for command in self.server.admin('GET', '/api/admin/devices/%s/commands' % self.agent.id)['commands']
                if command['type'] == kind]

    def downloads(self):
        """A folder that the browser saves its downloads to from now on."""
        folder = os.path.join(self.agent.home, 'downloads')
        os.makedirs(folder, exist_ok=True)
        self.browser.driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': folder})
        return folder

    def dismiss_toasts(self):
        self.browser.js("document.querySelectorAll('#toasts .toast').forEach((note) => note.remove())")

    def wait_indexed(self, relative, present=True):
        wait_for(lambda: bool(self.agent.indexed(self.path(relative))) == present,
                 what=relative + (' in' if present else ' out of') + ' the index')

    def test_the_trash_tab_lists_only_what_is_still_in_the_trash_on_the_computer(self):
        for name in ('kept.txt', 'back.txt', 'emptied.txt'):
            self.agent.write('Documents/' + name, name.encode() * 10)
        self.agent.start()
        self.show('Documents')
        for name in ('back.txt', 'emptied.txt', 'kept.txt'):
            self.open_menu(name, 'Delete')
            self.browser.button('Delete', within='.modal').click()
            self.wait_toast('\u201c%s\u201d moved to the trash' % name)
        self.assertEqual(self.agent.trash_names(), ['back.txt', 'emptied.txt', 'kept.txt'])

        # One comes back on the computer, one is emptied from its trash there.
        deletes = {os.path.basename(record['path']): record['id'] for record in self.agent.log() if record['kind'] == 'delete'}
        self.agent.cli('restore', deletes['back.txt'])
        self.wait_indexed('Documents/back.txt')
        trash = os.path.join(self.agent.home, 'data', 'Trash')
        os.remove(os.path.join(trash, 'files', 'emptied.txt'))
        os.remove(os.path.join(trash, 'info', 'emptied.txt.trashinfo'))

        self.browser.open(self.server.url + '/#/devices/' + self.agent.id + '/trash')
        rows = lambda: [row.split('\n')[0] for row in self.browser.js(
            "return Array.from(document.querySelectorAll('[data-trash-item]')).map((row) => row.innerText)")]
        wait_for(lambda: rows() == ['kept.txt', 'emptied.txt'], what='the trash without what came back')

        self.browser.button('Restore', within='[data-trash-item]:nth-child(2)').click()
        self.wait_toast('It was already restored or removed on the computer')
        wait_for(lambda: rows() == ['kept.txt'], what='the emptied item to leave the list')

        self.browser.button('Restore', within='[data-trash-item]').click()
        self.wait_toast('\u201ckept.txt\u201d restored')
        wait_for(lambda: self.browser._visible('.empty h2') and self.browser.text('.empty h2') == 'The trash is empty',
                 what='the trash to empty')
        self.assertTrue(os.path.isfile(self.path('Documents/kept.txt')))

    def test_a_conflict_asks_to_replace_keep_both_or_cancel_and_replace_loses_nothing(self):
        cases = [  # verb, choice, what the folder holds after it, whether the source stays
            ('Move', 'Replace', {'m-replace.txt': b'incoming'}, False),
            ('Move', 'Keep both', {'m-keep.txt': b'there', 'm-keep (1).txt': b'incoming'}, False),
            ('Move', 'Cancel', {'m-cancel.txt': b'there'}, True),
            ('Copy', 'Replace', {'c-replace.txt': b'incoming'}, True),
            ('Copy', 'Keep both', {'c-keep.txt': b'there', 'c-keep (1).txt': b'incoming'}, True),
            ('Copy', 'Cancel', {'c-cancel.txt': b'there'}, True),
        ]
        for verb, choice, after, stays in cases:
            name = sorted(after)[0] if choice != 'Keep both' else [n for n in after if '(' not in n][0]
            self.agent.write('Documents/' + name, b'there')
            self.agent.write('Documents/Inbox/' + name, b'incoming')
        self.agent.start()
        self.show('Documents/Inbox')
        for verb, choice, after, stays in cases:
            with self.subTest(verb=verb, choice=choice):
                name = [n for n in after if '(' not in n][0]
                self.open_menu(name, verb + ' to\u2026')
                self.pick_folder('Documents', verb + ' here')
                wait_for(lambda: self.browser._visible('.modal h2') and 'is already in Documents' in self.browser.text('.modal h2'),
                         what='the question about ' + name)
                self.browser.button(choice, within='.modal').click()
                if choice != 'Cancel':
                    self.wait_toast(('Moved ' if verb == 'Move' else 'Copied ') + '\u201c%s\u201d to Documents' % name)
                for held, data in after.items():
                    wait_for(lambda: os.path.isfile(self.path('Documents/' + held)) and self.read('Documents/' + held) == data,
                             what='Documents/%s to hold %r' % (held, data))
                self.assertEqual(sorted(n for n in os.listdir(self.path('Documents')) if n.startswith(name.split('.')[0])), sorted(after))
                self.assertEqual(os.path.isfile(self.path('Documents/Inbox/' + name)), stays)
                if choice == 'Replace':
                    # What was replaced is in the trash, on the computer and in the dashboard's list.
                    self.assertIn(name, self.agent.trash_names())
                    trash = self.server.admin('GET', '/api/admin/devices/%s/trash' % self.agent.id)['items']
                    self.assertIn(self.path('Documents/' + name), [item['path'] for item in trash])
                self.dismiss_toasts()
        self.assertEqual(len(self.commands('move')) + len(self.commands('copy')), 4, 'a canceled conflict sent nothing')

        # Uploads: the same three answers, and one answer for every conflict of the batch.
        self.show('Documents')
        sources = os.path.join(self.agent.home, 'uploads')
        os.makedirs(sources)
        def upload(*names):
            paths = []
            for name in names:
                paths.append(os.path.join(sources, name))
                with open(paths[-1], 'wb') as file:
                    file.write(b'uploaded')
            self.browser.button('Upload').click()  # forgets the files chosen before
            self.browser.driver.find_element('css selector', '#file-input').send_keys('\n'.join(paths))
        self.agent.write('Documents/u-1.txt', b'there')
        self.agent.write('Documents/u-2.txt', b'there')
        self.wait_indexed('Documents/u-2.txt')
        for choice, after in [('Cancel', {'u-1.txt': b'there', 'u-2.txt': b'there'}),
                              ('Keep both', {'u-1.txt': b'there', 'u-2.txt': b'there', 'u-1 (1).txt': b'uploaded',
                                             'u-2 (1).txt': b'uploaded', 'u-3.txt': b'uploaded'}),
                              ('Replace', {'u-1.txt': b'uploaded', 'u-2.txt': b'uploaded', 'u-1 (1).txt': b'uploaded',
                                           'u-2 (1).txt': b'uploaded', 'u-3.txt': b'uploaded'})]:
            with self.subTest(upload=choice):
                upload('u-1.txt', 'u-2.txt') if choice != 'Keep both' else upload('u-1.txt', 'u-2.txt', 'u-3.txt')
                wait_for(lambda: self.browser._visible('.modal h2') and self.browser.text('.modal h2') == '2 items are already in Documents',
                         what='one question for the batch')
                self.browser.button(choice, within='.modal').click()
                for held, data in after.items():
                    wait_for(lambda: os.path.isfile(self.path('Documents/' + held)) and self.read('Documents/' + held) == data,
                             what='Documents/%s to hold %r' % (held, data))
                self.assertEqual(sorted(n for n in os.listdir(self.path('Documents')) if n.startswith('u-')), sorted(after))
                self.assertIsNone(self.browser._visible('.modal'), 'a second question')
                for held in after:
                    self.wait_indexed('Documents/' + held)
                self.dismiss_toasts()
        self.assertEqual(sorted(n for n in self.agent.trash_names() if n.startswith('u-')), ['u-1.txt', 'u-2.txt'])

        # Two items of one batch under the same name: the second keeps both, whatever the answer.
        self.agent.write('Documents/twin.txt', b'one')
        self.agent.write('Documents/Inbox/twin.txt', b'two')
        os.makedirs(self.path('Elsewhere'))
        self.wait_indexed('Documents/Inbox/twin.txt')
        self.wait_indexed('Elsewhere')
        self.browser.find('.search input').send_keys('twin')
        wait_for(lambda: len(self.browser.driver.find_elements('css selector', '.file-row[data-select]')) == 2, what='both twins')
        self.browser.find('body').send_keys(Keys.CONTROL, 'a')
        self.browser.button('Copy to\u2026', within='#selection-bar').click()
        self.click_text('.modal .crumbs a', self.agent.shared)
        self.click_text('.modal .picker-list a', 'Elsewhere')
        wait_for(lambda: self.browser.text('.modal .crumbs .current') == 'Elsewhere', what='the picker in Elsewhere')
        self.browser.button('Copy here', within='.modal').click()
        self.wait_toast('Copied 2 files to Elsewhere')
        self.assertEqual(sorted(os.listdir(self.path('Elsewhere'))), ['twin (1).txt', 'twin.txt'])
        self.assertEqual(sorted([self.read('Elsewhere/twin.txt'), self.read('Elsewhere/twin (1).txt')]), [b'one', b'two'])

    def selected(self):
        bar = self.browser.find('#selection-bar .selection-count')
        return int(bar.text.split()[0])

    def row(self, name):
        return self.browser.js("""return Array.from(document.querySelectorAll('.file-row[data-select]'))
            .find((row) => row.querySelector('.name-line a').textContent === arguments[0])""", name)

    def click_with(self, element, *keys):
        actions = ActionChains(self.browser.driver)
        for key in keys:
            actions.key_down(key)
        actions.click(element)
        for key in keys:
            actions.key_up(key)
        actions.perform()

    def test_twenty_items_are_chosen_downloaded_and_deleted_at_once(self):
        names = ['Photo %02d.png' % n for n in range(1, 21)]
        for index, name in enumerate(names):
            self.agent.write('Photos/' + name, picture(40 + index, 30, (200, 10 * index, 40), (20, 40, 200)))
        self.agent.start()
        self.show('Photos')
        self.wait_names(names)

        # Click, Shift-click, Ctrl-click; in the list the free space of a row chooses it.
        def click(name, *keys):
            self.click_with(self.row(name).find_element('css selector', '.date'), *keys)
        click(names[0])
        self.assertEqual(self.selected(), 1)
        click(names[19], Keys.SHIFT)
        self.assertEqual(self.selected(), 20)
        click(names[4], Keys.CONTROL)
        self.assertEqual(self.selected(), 19)
        click(names[6])
        self.assertEqual(self.selected(), 1)
        self.browser.find('body').send_keys(Keys.ESCAPE)
        wait_for(lambda: not self.browser._visible('#selection-bar'), what='the selection to clear')

        # In the gallery: Ctrl-click, and while some are chosen a click adds or takes away one.
        self.browser.button('Gallery').click()

        def tile(name):
            return self.browser.js("""return Array.from(document.querySelectorAll('.tile[data-select]'))
                .find((tile) => tile.querySelector('.caption [title]').textContent === arguments[0])?.querySelector('.preview') || null""",
                name)
        wait_for(lambda: tile(names[0]), what='the gallery')
        self.click_with(tile(names[0]), Keys.CONTROL)
        self.click_with(tile(names[1]), Keys.CONTROL)
        self.assertEqual(self.selected(), 2)
        tile(names[2]).click()
        self.assertEqual(self.selected(), 3)
        tile(names[0]).click()
        self.assertEqual(self.selected(), 2)
        self.assertIsNone(self.browser._visible('.modal'), 'a click that chooses opened the picture')
        self.browser.find('body').send_keys(Keys.ESCAPE)
        self.browser.button('List').click()
        wait_for(lambda: self.names() == names, what='the list again')

        # On a phone, checkboxes; Select all takes the folder.
        self.browser.viewport(390, 844)

        def boxes():
            return [box for box in self.browser.driver.find_elements('css selector', '.file-row .select-box input')
                    if box.is_displayed()]
        wait_for(lambda: len(boxes()) == 20, what='a checkbox on every row')
        boxes()[2].click()
        boxes()[3].click()
        self.assertEqual(self.selected(), 2)
        self.browser.button('Select all', within='#selection-bar').click()
        self.assertEqual(self.selected(), 20)
        self.browser.viewport(1280, 900)

        folder = self.downloads()
        self.browser.button('Download', within='#selection-bar').click()
        self.wait_toast('20 files downloaded')
        wait_for(lambda: sorted(name for name in os.listdir(folder) if not name.endswith('.crdownload')) == names,
                 what='the 20 files in the downloads')
        for name in names:
            with open(os.path.join(folder, name), 'rb') as file:
                self.assertEqual(file.read(), self.read('Photos/' + name), name)

        self.browser.button('Delete', within='#selection-bar').click()
        self.assertEqual(self.browser.text('.modal h2'), 'Delete 20 files?')
        self.browser.button('Delete', within='.modal').click()
        wait_for(lambda: self.names() == [], timeout=2, what='the rows to go at once')
        self.wait_toast('20 files moved to the trash')
        self.assertEqual(os.listdir(self.path('Photos')), [])
        self.assertEqual(self.agent.trash_names(), names)
        self.assertEqual(len(self.browser.driver.find_elements('css selector', '#toasts .toast')), 2, 'one note per batch')

        # Every item's outcome is in the Activity tab.
        self.browser.open(self.server.url + '/#/devices/' + self.agent.id + '/activity')

        def outcomes(kind):
            return self.browser.js("""return Array.from(document.querySelectorAll('.activity-row'))
                .filter((row) => row.querySelector('.activity-name').textContent === arguments[0])
                .map((row) => row.querySelector('.chip').textContent)""", kind)
        wait_for(lambda: outcomes('Delete') == ['Done'] * 20, what='20 deletes done in the activity')
        self.assertEqual(outcomes('Download'), ['Done'] * 20)


    def test_the_viewer_steps_with_the_keys_and_a_swipe_asks_for_a_larger_picture_and_downloads(self):
        sizes = {'A.png': (1600, 1200), 'B.png': (1200, 1600), 'C.png': (300, 200), 'D.png': (1024, 768)}
        for index, (name, (width, height)) in enumerate(sorted(sizes.items())):
            self.agent.write('Pictures/' + name, picture(width, height, (250, 100, 20 * index), (20, 60, 200)))
        self.agent.write('Pictures/notes.txt', b'not a picture')
        self.agent.start()
        self.show('Pictures')
        self.wait_names(['A.png', 'B.png', 'C.png', 'D.png', 'notes.txt'])
        self.click_text('.file-row .name-line a', 'A.png')

        def on_show(name, side):
            wait_for(lambda: self.browser.js(
                """const modal = document.querySelector('.modal'); const image = modal && modal.querySelector('.viewer-frame img');
                   return modal && modal.querySelector('h2').textContent === arguments[0] && image && image.dataset.size === arguments[1]""",
                name, str(side)), what='%s at %d pixels in the viewer' % (name, side))

        def key(name):
            self.browser.find('body').send_keys(name)

        on_show('A.png', 512)
        self.assertEqual(self.browser.text('.modal .viewer-count'), '1 of 4')
        for press, name, side in [(Keys.ARROW_RIGHT, 'B.png', 512), (Keys.ARROW_RIGHT, 'C.png', 300),
                                  (Keys.ARROW_RIGHT, 'D.png', 512), (Keys.ARROW_RIGHT, 'D.png', 512),
                                  (Keys.ARROW_LEFT, 'C.png', 300), (Keys.ARROW_LEFT, 'B.png', 512)]:
            key(press)
            on_show(name, side)
        self.assertEqual(self.browser.text('.modal .viewer-count'), '2 of 4')

        # The agent makes previews of 512 pixels at most; the viewer says so rather than pretending.
        self.browser.button('Larger', within='.modal').click()
        wait_for(lambda: 'makes pictures of 512 pixels at most' in self.browser.text('.modal [role=status]'),
                 what='the viewer to tell the limit')
        on_show('B.png', 512)
        sizes_asked = [command['payload']['size'] for command in self.commands('thumbnails')
                       if command['payload']['paths'] == [self.path('Pictures/B.png')]]
        self.assertIn(1024, sizes_asked)

        # A swipe to the left is the next picture.
        stage = self.browser.find('.modal .viewer-stage')
        ActionChains(self.browser.driver).move_to_element(stage).click_and_hold().move_by_offset(-160, 0).release().perform()
        on_show('C.png', 300)
        self.assertFalse(self.browser.button('Larger', within='.modal').is_enabled(), 'C.png is smaller than its preview')

        folder = self.downloads()
        self.browser.button('Download', within='.modal').click()
        wait_for(lambda: os.path.isfile(os.path.join(folder, 'C.png')), what='C.png in the downloads')
        wait_for(lambda: not self.browser._visible('.modal'), what='the viewer to close')

        self.click_text('.file-row .name-line a', 'D.png')
        on_show('D.png', 512)
        key(Keys.ESCAPE)
        wait_for(lambda: not self.browser._visible('.modal'), what='Escape to close the viewer')
        with open(os.path.join(folder, 'C.png'), 'rb') as file:
            self.assertEqual(file.read(), self.read('Pictures/C.png'))

        # The previews of the folder and of the walk through the viewer are one line of the activity.
        self.assertGreater(len(self.commands('thumbnails')), 4)
        self.browser.open(self.server.url + '/#/devices/' + self.agent.id + '/activity')
        self.browser.find('.activity-row')
        names = self.browser.js("return Array.from(document.querySelectorAll('.activity-name')).map((name) => name.textContent)")
        self.assertEqual(names.count('Previews'), 1, names)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True, help='the pellomar_devserver program')
    parser.add_argument('--agent-bin', required=True, help='the folder of quillbox_cli and quillbox_service')
    arguments, rest = parser.parse_known_args()
    PROGRAM = arguments.server
    AGENT_BIN = arguments.agent_bin
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
