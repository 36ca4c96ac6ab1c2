#!/usr/bin/env python3
"""Signs the installer the way a release does (scripts/sign) with a certificate made for the run
by openssl, and checks what a user and a publisher rely on:

- the signature verifies against that certificate's CA and names its subject, and not against
  another CA;
- the password reaches the signing tool without showing in any output or on its command line,
  whether it comes from a file or from the environment; a wrong one signs nothing;
- a key on a PKCS#11 token (SoftHSM) signs with its PIN, and not with a wrong one;
- removing the signature (osslsigncode remove-signature) gives back the build's exact bytes,
  also for an image whose linked size was not a multiple of 8 (the post-link step pads it);
- a byte changed anywhere in the signed file fails scripts/verify-release, and every change in
  the bytes the signature covers fails osslsigncode verify too;
- with --rebuild-dir: scripts/verify-release rebuilds the executable from the checkout in that
  folder and finds the signed build's bytes; and a release made as docs/signing.md says (the
  uninstaller signed, the installer built around it in that folder and signed) verifies, both
  signatures with it, and fails once the embedded uninstaller's signature is damaged;
- with --wine-run as well: that release installs silently under Wine in a fresh prefix and the
  uninstaller it writes is the signed uninstaller, whose signature verifies.

Usage: signing_check.py --exe EXE --uninstaller EXE --map MAP --work DIR [--rebuild-dir DIR]
                        [--wine-run SCRIPT]
"""
import argparse
import hashlib
import os
import secrets
import shutil
import ssl
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_resources import embedded_uninstaller  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGN = os.path.join(ROOT, "scripts", "sign")
VERIFY_RELEASE = os.path.join(ROOT, "scripts", "verify-release")
SET_LOAD_CONFIG = os.path.join(ROOT, "cmake", "set_load_config.py")
SUBJECT = "/CN=Brunelaque test publisher/O=Signing check"

args = None


def run(*command, env=None, stdin=None, timeout=120):
    return subprocess.run(command, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=timeout)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def private_file(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(text)


def make_ca(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".crt")
    done = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
               "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign")
    assert done.returncode == 0, done.stdout
    return key, cert


def make_publisher(folder, ca_key, ca_cert, password):
    """A code-signing certificate issued by the CA, in a PKCS#12 file locked with password."""
    key, csr, cert = (os.path.join(folder, "publisher" + ext) for ext in (".key", ".csr", ".crt"))
    extensions, password_file = os.path.join(folder, "publisher.ext"), os.path.join(folder, "pfx-password")
    pfx = os.path.join(folder, "publisher.pfx")
    private_file(extensions, "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")
    private_file(password_file, password + "\n")
    for command in (
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", SUBJECT],
            ["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
             "-out", cert, "-days", "2", "-extfile", extensions],
            ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca_cert, "-out", pfx,
             "-passout", "file:" + password_file]):
        done = run(*command)
        assert done.returncode == 0, done.stdout
    return pfx, password_file


def ssl_der(pem):
    return ssl.PEM_cert_to_DER_cert(pem)


def pe_fields(path):
    """File offsets of the header checksum and of the certificate table's directory entry."""
    with open(path, "rb") as f:
        image = f.read(4096)
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    optional = pe + 24
    wide = struct.unpack_from("<H", image, optional)[0] == 0x20B
    return optional + 64, optional + (112 if wide else 96) + 4 * 8


def section_offsets(path):
    """{name: (raw offset, raw size)} of the image's sections."""
    with open(path, "rb") as f:
        image = f.read(4096)
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = pe + 24 + optional_size
    found = {}
    for i in range(count):
        name = image[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode()
        raw_size, raw_at = struct.unpack_from("<II", image, table + 40 * i + 16)
        found[name] = (raw_at, raw_size)
    return found


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = os.path.abspath(args.work)
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        os.chmod(cls.work, 0o700)
        cls.keys = os.path.join(cls.work, "keys")
        os.mkdir(cls.keys, 0o700)
        ca_key, cls.ca = make_ca(cls.keys, "Signing check CA")
        _, cls.other_ca = make_ca(cls.keys, "Another CA")
        cls.password = "pw " + secrets.token_hex(12)
        cls.pfx, cls.password_file = make_publisher(cls.keys, ca_key, cls.ca, cls.password)
        # A stand-in for osslsigncode ahead of it on PATH, which records its arguments.
        cls.shim = os.path.join(cls.work, "shim")
        os.mkdir(cls.shim)
        cls.arguments_log = os.path.join(cls.work, "osslsigncode-arguments")
        shim = os.path.join(cls.shim, "osslsigncode")
        with open(shim, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{cls.arguments_log}"\nexec {shutil.which("osslsigncode")} "$@"\n')
        os.chmod(shim, 0o755)
        cls.unsigned = args.exe
        cls.signed = cls.sign_copy("signed.exe")

    @classmethod
    def sign_copy(cls, name, source=None, **settings):
        path = os.path.join(cls.work, name)
        shutil.copyfile(source or cls.unsigned, path)
        done = cls.run_sign(path, **settings)
        assert done.returncode == 0, done.stdout
        return path

    @classmethod
    def run_sign(cls, path, **settings):
        env = {k: v for k, v in os.environ.items() if not k.startswith("BRUNELAQUE_SIGN_")}
        env["PATH"] = cls.shim + os.pathsep + env["PATH"]
        env["BRUNELAQUE_SIGN_PFX"] = cls.pfx
        env.update(settings or {"BRUNELAQUE_SIGN_PASSWORD_FILE": cls.password_file})
        return run(SIGN, path, env=env)

    def verify(self, path, ca=None):
        return run("osslsigncode", "verify", "-CAfile", ca or self.ca, "-in", path)

    def strip(self, path):
        out = path + ".stripped"
        if os.path.exists(out):
            os.remove(out)
        done = run("osslsigncode", "remove-signature", "-in", path, "-out", out)
        self.assertEqual(done.returncode, 0, done.stdout)
        return out

    def test_signature_verifies_against_its_ca_only_and_strips_to_the_build(self):
        done = self.verify(self.signed)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("Subject: " + SUBJECT, done.stdout)
        self.assertNotEqual(self.verify(self.signed, self.other_ca).returncode, 0)
        self.assertNotEqual(sha256(self.signed), sha256(self.unsigned))
        self.assertEqual(sha256(self.strip(self.signed)), sha256(self.unsigned))

    def test_password_from_a_file_or_the_environment_never_shows(self):
        settings = {"file": {"BRUNELAQUE_SIGN_PASSWORD_FILE": self.password_file},
                    "environment": {"BRUNELAQUE_SIGN_PASSWORD": self.password}}
        if os.path.exists(self.arguments_log):
            os.remove(self.arguments_log)
        for origin, setting in settings.items():
            with self.subTest(origin):
                path = os.path.join(self.work, f"password-{origin}.exe")
                shutil.copyfile(self.unsigned, path)
                done = self.run_sign(path, **setting)
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertNotIn(self.password, done.stdout)
                self.assertEqual(self.verify(path).returncode, 0)
        with self.subTest("wrong password"):
            path = os.path.join(self.work, "password-wrong.exe")
            shutil.copyfile(self.unsigned, path)
            done = self.run_sign(path, BRUNELAQUE_SIGN_PASSWORD="not " + self.password)
            self.assertNotEqual(done.returncode, 0)
            self.assertNotIn(self.password, done.stdout)
            self.assertEqual(sha256(path), sha256(self.unsigned))
            self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".signing")], [])
        with open(self.arguments_log) as f:
            arguments = f.read()
        # The stand-in saw every signing run, so what it did not see was on no command line.
        self.assertEqual([line.split()[0] for line in arguments.splitlines()], ["sign"] * 3)
        self.assertNotIn(self.password, arguments)
        self.assertNotIn(self.password.split()[1], arguments)

    def test_a_key_on_a_pkcs11_token_signs_with_its_pin(self):
        # SoftHSM stands in for a token: its store lies in the run's folder.
        token = os.path.join(self.work, "token")
        os.mkdir(token, 0o700)
        config = os.path.join(self.work, "softhsm2.conf")
        private_file(config, f"directories.tokendir = {token}\nobjectstore.backend = file\n")
        environment = dict(os.environ, SOFTHSM2_CONF=config)
        pin = secrets.token_hex(6)
        key = os.path.join(self.keys, "publisher.p8")
        for command in (["softhsm2-util", "--init-token", "--free", "--label", "release", "--pin", pin,
                         "--so-pin", secrets.token_hex(6)],
                        ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", os.path.join(self.keys, "publisher.key"),
                         "-out", key],
                        ["softhsm2-util", "--import", key, "--token", "release", "--label", "codesign", "--id", "01",
                         "--pin", pin]):
            done = run(*command, env=environment)
            self.assertEqual(done.returncode, 0, done.stdout)
        chain = os.path.join(self.keys, "chain.pem")
        with open(chain, "w") as out:
            for part in (os.path.join(self.keys, "publisher.crt"), self.ca):
                with open(part) as f:
                    out.write(f.read())
        module = next(p for p in ("/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")
                      if os.path.exists(p))
        token_settings = {"BRUNELAQUE_SIGN_PFX": "", "BRUNELAQUE_SIGN_PKCS11_MODULE": module,
                          "BRUNELAQUE_SIGN_PKCS11_KEY": "pkcs11:token=release;object=codesign;type=private",
                          "BRUNELAQUE_SIGN_CERTS": chain, "SOFTHSM2_CONF": config}
        for name, given, works in (("right PIN", pin, True), ("wrong PIN", "0" + pin, False)):
            with self.subTest(name):
                path = os.path.join(self.work, f"token-{name.split()[0]}.exe")
                shutil.copyfile(self.unsigned, path)
                done = self.run_sign(path, **token_settings, BRUNELAQUE_SIGN_PASSWORD=given)
                self.assertEqual(done.returncode == 0, works, done.stdout)
                self.assertNotIn(pin, done.stdout)
                if works:
                    verified = self.verify(path)
                    self.assertEqual(verified.returncode, 0, verified.stdout)
                    self.assertIn("Subject: " + SUBJECT, verified.stdout)
                else:
                    self.assertEqual(sha256(path), sha256(self.unsigned))

    def test_a_signed_file_is_not_signed_again(self):
        before = sha256(self.signed)
        done = self.run_sign(self.signed)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("already carries a signature", done.stdout)
        self.assertEqual(sha256(self.signed), before)

    def test_an_image_of_any_length_strips_back_once_the_post_link_step_ran(self):
        with open(self.unsigned, "rb") as f:
            image = f.read()
        for extra in (1, 5, 7):
            with self.subTest(extra=extra):
                path = os.path.join(self.work, f"length-{extra}.exe")
                with open(path, "wb") as f:
                    f.write(image + b"\x5a" * extra)
                done = run(sys.executable, SET_LOAD_CONFIG, path, args.map)
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertEqual(os.path.getsize(path) % 8, 0)
                signed = self.sign_copy(f"length-{extra}-signed.exe", source=path)
                self.assertEqual(sha256(self.strip(signed)), sha256(path))

    def test_a_byte_changed_anywhere_after_signing_fails_verification(self):
        control = run(VERIFY_RELEASE, self.signed, "--unsigned", self.unsigned, "--ca", self.ca)
        self.assertEqual(control.returncode, 0, control.stdout)
        self.assertIn("bytes:             match the build", control.stdout)
        self.assertIn("signer:            " + SUBJECT, control.stdout)

        size = os.path.getsize(self.unsigned)
        checksum, certificate_entry = pe_fields(self.signed)
        sections = section_offsets(self.signed)
        code, resources = sections[".text"], sections[".rsrc"]
        with open(self.signed, "rb") as f:
            image = f.read()
        with open(os.path.join(self.keys, "publisher.crt")) as f:
            publisher = ssl_der(f.read())
        with open(self.ca) as f:
            ca_copy = ssl_der(f.read())
        self.assertEqual(image[size + 8:size + 10], b"\x30\x82")  # a SEQUENCE with a two-byte length
        pkcs7_end = size + 8 + 4 + int.from_bytes(image[size + 10:size + 12], "big")
        covered = {"MS-DOS header's e_lfanew": 0x3C, "first code byte": code[0],
                   "middle of the code": code[0] + code[1] // 2, "resources (the payload)": resources[0] + resources[1] // 2,
                   "the build's last byte": size - 1, "certificate table entry": certificate_entry,
                   "the signer's certificate": image.index(publisher, size) + len(publisher) // 2,
                   "the signature value": pkcs7_end - 10}
        # The Authenticode hash leaves out the header checksum and the table's zero padding, and
        # the copy of the CA's certificate in the signature is not the one a verifier trusts.
        uncovered = {"header checksum": checksum, "the signature's last padding byte": len(image) - 1,
                     "the CA certificate's copy": image.index(ca_copy, size) + len(ca_copy) // 2}
        for name, offset in {**covered, **uncovered}.items():
            with self.subTest(name):
                changed = bytearray(image)
                changed[offset] ^= 0x01
                path = os.path.join(self.work, "changed.exe")
                with open(path, "wb") as f:
                    f.write(changed)
                done = run(VERIFY_RELEASE, path, "--unsigned", self.unsigned, "--ca", self.ca)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn("NOT VERIFIED", done.stdout)
                if name in covered:
                    self.assertNotEqual(self.verify(path).returncode, 0, name)

    @unittest.skipUnless("--rebuild-dir" in sys.argv, "no --rebuild-dir")
    def test_verify_release_rebuilds_the_signed_bytes(self):
        env = dict(os.environ, CMAKE_ARGS=os.environ.get("CMAKE_ARGS", ""))
        done = run(VERIFY_RELEASE, self.signed, "--ca", self.ca, "--build-dir", args.rebuild_dir, env=env, timeout=900)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("bytes:             match the build", done.stdout)
        self.assertIn("release:           VERIFIED", done.stdout)

    @classmethod
    def release(cls):
        """The signed uninstaller and the signed installer built around it in the rebuild folder,
        as a publisher makes them; made once."""
        if not hasattr(cls, "release_files"):
            inner = cls.sign_copy("Desinstaller.exe", source=args.uninstaller)
            with open(cls.unsigned, "rb") as f:
                header = f.read(4096)
            (pe,) = struct.unpack_from("<I", header, 0x3C)
            wide = struct.unpack_from("<H", header, pe + 4)[0] == 0x8664  # the COFF header's Machine
            toolchain = "toolchain-mingw-x86_64.cmake" if wide else "toolchain-mingw-i686.cmake"
            for command in (["cmake", "-S", ROOT, "-B", args.rebuild_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                             f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(ROOT, 'cmake', toolchain)}",
                             "-DBRUNELAQUE_TESTS=OFF", *os.environ.get("CMAKE_ARGS", "").split(),
                             f"-DBRUNELAQUE_UNINSTALLER={inner}"],
                            ["cmake", "--build", args.rebuild_dir, "--target", "Brunelaque"]):
                done = run(*command, timeout=900)
                assert done.returncode == 0, done.stdout
            cls.release_files = inner, cls.sign_copy("release.exe", source=os.path.join(args.rebuild_dir, "bin",
                                                                                          "Brunelaque.exe"))
        return cls.release_files

    @unittest.skipUnless("--rebuild-dir" in sys.argv, "no --rebuild-dir")
    def test_a_release_verifies_with_its_signed_uninstaller(self):
        inner, installer = self.release()
        with open(installer, "rb") as f:
            image = f.read()
        with open(inner, "rb") as f:
            signed_inner = f.read()
        self.assertEqual(embedded_uninstaller(image), signed_inner)
        env = dict(os.environ, CMAKE_ARGS=os.environ.get("CMAKE_ARGS", ""))
        done = run(VERIFY_RELEASE, installer, "--ca", self.ca, "--build-dir", args.rebuild_dir, env=env, timeout=900)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(done.stdout.count("signer:            " + SUBJECT), 2, done.stdout)
        self.assertIn("release:           VERIFIED", done.stdout)
        # A byte of the embedded uninstaller's signature changed, and the installer signed again:
        # the installer's own signature holds, the uninstaller's does not.
        at = image.index(signed_inner) + len(signed_inner) - 200
        unsigned_path = os.path.join(self.work, "release-changed-inner.exe")
        stripped = run("osslsigncode", "remove-signature", "-in", installer, "-out", unsigned_path + ".signed")
        self.assertEqual(stripped.returncode, 0, stripped.stdout)
        with open(unsigned_path + ".signed", "rb") as f:
            stripped_image = bytearray(f.read())
        stripped_image[at] ^= 0x01
        with open(unsigned_path, "wb") as f:
            f.write(stripped_image)
        os.remove(unsigned_path + ".signed")
        self.assertEqual(self.run_sign(unsigned_path).returncode, 0)
        done = run(VERIFY_RELEASE, unsigned_path, "--ca", self.ca, "--build-dir", args.rebuild_dir, env=env,
                   timeout=900)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("release:           NOT VERIFIED", done.stdout)

    @unittest.skipUnless("--wine-run" in sys.argv and "--rebuild-dir" in sys.argv, "no --wine-run or --rebuild-dir")
    def test_a_signed_release_installs_under_wine_and_writes_its_signed_uninstaller(self):
        inner, installer = self.release()
        prefix = os.path.join(self.work, "wineprefix")
        env = dict(os.environ, WINEPREFIX=prefix, HOME=os.path.join(self.work, "home"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
        env.pop("DISPLAY", None)
        os.makedirs(env["HOME"], exist_ok=True)
        with open(os.path.join(self.work, "wine.log"), "w") as log:
            code = subprocess.run([args.wine_run, installer, "/S"], env=env, stdout=log, stderr=log,
                                  timeout=600).returncode
        self.assertEqual(code, 0, "the signed installer's silent install failed")
        found = []
        for folder, _, names in os.walk(os.path.join(prefix, "drive_c")):
            found += [os.path.join(folder, n) for n in names if n.lower() == "desinstaller.exe"]
        self.assertEqual(len(found), 1, found)
        self.assertEqual(sha256(found[0]), sha256(inner))
        done = self.verify(found[0])
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("Subject: " + SUBJECT, done.stdout)


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--uninstaller", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rebuild-dir")
    parser.add_argument("--wine-run")
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
