"""A unittest case with its own scratch folder, removed after each test."""
import os
import tempfile
import unittest


class ScratchFolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.work = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.work, name)
