"""The Python module signing over the build tree's libsigning (SIGNING_LIBRARY names it)."""

import os
import tempfile
import unittest

import signing

EXAMPLES = os.environ["SIGNING_EXAMPLES"]
FIXTURES = os.environ["SIGNING_FIXTURES"]
KEY = os.path.join(EXAMPLES, "trusted-key.asc")
KEY_ID = "0xAE086F74E2D99050"


def example(name):
    return os.path.join(EXAMPLES, "packages", name)


class Verify(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            # package, policy, status, status name, message end, signer
            (example("hello-1.0-1.noarch.rpm"), "modern", 0, "signed", " is signed.", KEY_ID),
            (example("hello-1.0-1.noarch.rpm"), "legacy", 0, "signed", " is signed.", KEY_ID),
            (example("hello-tampered-1.0-1.noarch.rpm"), "modern", 3, "invalid_hash", " has invalid hash.", KEY_ID),
            (os.path.join(FIXTURES, "unsigned.rpm"), "legacy", 1, "not_signed", " is not signed.", None),
        ]
        for package, policy, status, name, message_end, signer in cases:
            with self.subTest(package=package, policy=policy):
                result = signing.verify(package, KEY, policy=policy)
                self.assertEqual(result.package, package)
                self.assertEqual(result.status, status)
                self.assertEqual(result.status_name, name)
                self.assertEqual(result.signed, status == 0)
                self.assertEqual(result.message, package + message_end)
                self.assertEqual(result.signer_key_id, signer)
                self.assertEqual(result.policy, policy)
                self.assertTrue(result.reason)
                self.assertEqual(result.trusted_key_ids, (KEY_ID,))

    def test_the_default_policy_is_modern(self):
        self.assertEqual(signing.verify(example("hello-1.0-1.noarch.rpm"), KEY).policy, "modern")

    def test_paths_may_be_bytes_or_path_objects(self):
        import pathlib
        self.assertEqual(signing.verify(pathlib.Path(example("hello-1.0-1.noarch.rpm")), os.fsencode(KEY)).status, 0)

    def test_a_missing_key_file_is_an_error_with_its_reason(self):
        result = signing.verify(example("hello-1.0-1.noarch.rpm"), os.path.join(FIXTURES, "no-such-key.asc"))
        self.assertEqual((result.status, result.status_name), (5, "error"))
        self.assertEqual(result.reason, "the key file is missing")
        self.assertEqual(result.trusted_key_ids, ())

    def test_an_unknown_policy_is_refused(self):
        with self.assertRaisesRegex(ValueError, "no policy is named 'moden'; the policies are legacy, modern, strict"):
            signing.verify(example("hello-1.0-1.noarch.rpm"), KEY, policy="moden")
        with self.assertRaises(ValueError):
            signing.check_key(KEY, policy="lenient")


class CheckKey(unittest.TestCase):
    def test_key_files(self):
        with tempfile.TemporaryDirectory() as folder:
            empty = os.path.join(folder, "empty.asc")
            open(empty, "w").close()
            cases = [
                (KEY, "modern", True, "", (KEY_ID,)),
                (KEY, "legacy", True, "", (KEY_ID,)),
                (os.path.join(FIXTURES, "no-such-key.asc"), "modern", False, "the key file is missing", ()),
                (empty, "modern", False, "the key file is empty", ()),
                (example("hello-1.0-1.noarch.rpm"), "legacy", False, "the key file is an RPM package", ()),
            ]
            for key, policy, usable, problem, ids in cases:
                with self.subTest(key=key, policy=policy):
                    check = signing.check_key(key, policy)
                    self.assertEqual(check.usable, usable)
                    self.assertTrue(check.problem.startswith(problem), check.problem)
                    self.assertEqual(bool(check.problem), not usable)
                    self.assertEqual(check.policy, policy)
                    self.assertEqual(check.trusted_key_ids, ids)


class Library(unittest.TestCase):
    def test_version_and_capabilities(self):
        self.assertRegex(signing.version(), r"^[0-9]+\.[0-9]+$")
        self.assertIsInstance(signing.verifies_post_quantum(), bool)
        self.assertEqual(signing.policies(), ("legacy", "modern", "strict"))

    def test_the_library_is_the_one_named_by_the_environment(self):
        self.assertEqual(signing._library._name, os.environ["SIGNING_LIBRARY"])


if __name__ == "__main__":
    unittest.main()
