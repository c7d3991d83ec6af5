"""The dashboard of pellomar_devserver in headless Chromium against the real Quillbox agent: the trash
as the computer has it, conflicts of moves, copies and uploads, many items at once, and the viewer.

    dashboard_agent_test.py --server PATH --agent-bin DIR [unittest options]
"""

import argparse
import glob
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dashboard_harness import Browser, Server, picture, wait_for  # noqa: E402
from real_agent import RealAgent  # noqa: E402

PROGRAM = None
AGENT_BIN = None


class AgentDashboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def setUp(self):
        self.server = Server(PROGRAM)
        self.agent = RealAgent(self.server, AGENT_BIN, 'Laptop')

    def tearDown(self):
        self.agent.stop()
        code = self.server.stop()
        self.server.remove_data()
        self.assertEqual(code, 0, 'pellomar_devserver ended badly')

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


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True, help='the pellomar_devserver program')
    parser.add_argument('--agent-bin', required=True, help='the folder of quillbox_cli and quillbox_service')
    arguments, rest = parser.parse_known_args()
    PROGRAM = arguments.server
    AGENT_BIN = arguments.agent_bin
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
