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
- scripts/winget-manifest writes, for the signed installer only, a manifest that keeps the rules
  of winget's singleton schema 1.10.0 and whose every field is the installer's: its hash, its
  version resource and the generated version header, its machine, the elevation its own manifest
  asks for, and the exit code table as docs/behaviour.md repeats it, each code with its response;
- with --wine-run as well: that release installs silently under Wine in a fresh prefix and the
  uninstaller it writes is the signed uninstaller, whose signature verifies; the uninstall entry
  it writes is the one its winget manifest names.

Usage: signing_check.py --exe EXE --uninstaller EXE --map MAP --version-header FILE --work DIR
                        [--rebuild-dir DIR] [--wine-run SCRIPT]
"""
import argparse
import hashlib
import importlib.machinery
import importlib.util
import os
import re
import secrets
import shutil
import ssl
import struct
import subprocess
import sys
import unittest

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_resources import embedded_uninstaller, resource, version_strings  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGN = os.path.join(ROOT, "scripts", "sign")
VERIFY_RELEASE = os.path.join(ROOT, "scripts", "verify-release")
WINGET_MANIFEST = os.path.join(ROOT, "scripts", "winget-manifest")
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


# The rules of winget's singleton manifest schema, version 1.10.0, that this manifest's fields
# fall under: the required fields, the patterns and lengths of the strings, the allowed values.
IDENTIFIER_PATTERN = r'^[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}$'
ROOT_REQUIRED = ("PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
                 "ShortDescription", "Installers", "ManifestType", "ManifestVersion")
INSTALLER_REQUIRED = ("Architecture", "InstallerUrl", "InstallerSha256")
# One part of ManifestVersion: a number from 0 to 65535 without leading zeros.
VERSION_PART = r"(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"
# field: (pattern or None, minimum length, maximum length)
ROOT_STRINGS = {
    "PackageIdentifier": (IDENTIFIER_PATTERN, 1, 128),
    "PackageVersion": (r'^[^\\/:*?"<>|\x01-\x1f]+$', 1, 128),
    "PackageLocale": (r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$", 1, 20),
    "Publisher": (None, 2, 256), "PackageName": (None, 2, 256), "License": (None, 3, 512),
    "ShortDescription": (None, 3, 256), "ManifestVersion": (rf"^{VERSION_PART}(\.{VERSION_PART}){{2}}$", 1, 20),
}
INSTALLER_STRINGS = {
    "InstallerUrl": (r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$", 1, 2048), "InstallerSha256": (r"^[A-Fa-f0-9]{64}$", 64, 64),
    "ProductCode": (None, 1, 255),
}
ENUMS = {
    "ManifestType": ("singleton",),
    "Architecture": ("x86", "x64", "arm", "arm64", "neutral"),
    "InstallerType": ("msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa", "portable", "font"),
    "Scope": ("user", "machine"),
    "UpgradeBehavior": ("install", "uninstallPrevious", "deny"),
    "ElevationRequirement": ("elevationRequired", "elevationProhibited", "elevatesSelf"),
}
INSTALL_MODES = ("interactive", "silent", "silentWithProgress")
SWITCHES = ("Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade", "Custom", "Repair")
RETURN_RESPONSES = ("packageInUse", "packageInUseByApplication", "installInProgress", "fileInUse",
                    "missingDependency", "diskFull", "insufficientMemory", "invalidParameter", "noNetwork",
                    "contactSupport", "rebootRequiredToFinish", "rebootRequiredForInstall", "rebootInitiated",
                    "cancelledByUser", "alreadyInstalled", "downgrade", "blockedByPolicy", "systemNotSupported",
                    "custom")
ENTRY_STRINGS = {"DisplayName": 256, "Publisher": 256, "DisplayVersion": 128, "ProductCode": 255}
ROOT_FIELDS = set(ROOT_REQUIRED) | {"InstallerType", "Scope", "Moniker", "Tags", "Author", "Description"}
INSTALLER_FIELDS = set(INSTALLER_REQUIRED) | set(INSTALLER_STRINGS) | set(ENUMS) | {
    "InstallModes", "InstallerSwitches", "InstallerSuccessCodes", "ExpectedReturnCodes", "AppsAndFeaturesEntries"}


def schema_problems(manifest):
    """The schema's rules that the parsed manifest breaks; an empty list when it keeps them all."""
    problems = []

    def string(where, field, value, rule):
        pattern, low, high = rule
        if not isinstance(value, str):
            problems.append(f"{where}{field} is no string")
        elif not low <= len(value) <= high or (pattern and not re.fullmatch(pattern, value)):
            problems.append(f"{where}{field} {value!r} breaks its pattern or length")

    def integers(where, values, maximum):
        if not isinstance(values, list) or len(values) > maximum:
            problems.append(f"{where} is no list of at most {maximum}")
            return
        if any(type(v) is not int or v == 0 or not -2**31 <= v <= 2**32 - 1 for v in values):
            problems.append(f"{where}: a code that is 0, no integer or out of range: {values}")
        if len(set(values)) != len(values):
            problems.append(f"{where}: a code listed twice")

    if not isinstance(manifest, dict):
        return ["the manifest is no mapping"]
    problems += [f"{f} is missing" for f in ROOT_REQUIRED if f not in manifest]
    problems += [f"{f} is no field of the schema here" for f in manifest if f not in ROOT_FIELDS]
    for field, rule in ROOT_STRINGS.items():
        if field in manifest:
            string("", field, manifest[field], rule)
    installers = manifest.get("Installers")
    if not isinstance(installers, list) or len(installers) != 1 or not isinstance(installers[0], dict):
        return problems + ["Installers is not one installer (a singleton holds exactly one)"]
    installer = installers[0]
    merged = {**{k: v for k, v in manifest.items() if k in ENUMS}, **installer}
    if "InstallerType" not in merged:
        problems.append("InstallerType is missing")
    problems += [f"Installers.{f} is missing" for f in INSTALLER_REQUIRED if f not in installer]
    problems += [f"Installers.{f} is no field of the schema here" for f in installer if f not in INSTALLER_FIELDS]
    for field, rule in INSTALLER_STRINGS.items():
        if field in installer:
            string("Installers.", field, installer[field], rule)
    for field, allowed in ENUMS.items():
        if field in merged and merged[field] not in allowed:
            problems.append(f"{field} {merged[field]!r} is none of {allowed}")
    modes = installer.get("InstallModes", [])
    if not isinstance(modes, list) or len(set(modes)) != len(modes) or any(m not in INSTALL_MODES for m in modes):
        problems.append(f"InstallModes {modes!r}: unknown or repeated modes")
    switches = installer.get("InstallerSwitches", {})
    if not isinstance(switches, dict) or any(k not in SWITCHES or not isinstance(v, str) or not 1 <= len(v) <= 512
                                             for k, v in switches.items()):
        problems.append(f"InstallerSwitches {switches!r}: an unknown switch or a value not of 1 to 512 characters")
    integers("InstallerSuccessCodes", installer.get("InstallerSuccessCodes", []), 16)
    expected = installer.get("ExpectedReturnCodes", [])
    if not isinstance(expected, list) or len(expected) > 128 or any(not isinstance(e, dict) for e in expected):
        problems.append("ExpectedReturnCodes is no list of at most 128 mappings")
    else:
        integers("ExpectedReturnCodes", [e.get("InstallerReturnCode") for e in expected], 128)
        for e in expected:
            if set(e) - {"InstallerReturnCode", "ReturnResponse", "ReturnResponseUrl"} or \
                    e.get("ReturnResponse") not in RETURN_RESPONSES:
                problems.append(f"ExpectedReturnCodes: {e!r} has an unknown field or response")
    entries = installer.get("AppsAndFeaturesEntries", [])
    if not isinstance(entries, list) or len(entries) > 128:
        problems.append("AppsAndFeaturesEntries is no list of at most 128")
    else:
        for entry in entries:
            if not isinstance(entry, dict) or not entry or any(
                    k not in ENTRY_STRINGS or not isinstance(v, str) or not 1 <= len(v) <= ENTRY_STRINGS[k]
                    for k, v in entry.items()):
                problems.append(f"AppsAndFeaturesEntries: {entry!r} breaks the entry's rules")
    return problems


# The Windows installer codes that deployment tools know, and what winget is to make of each
# when the installer exits with it.
WINDOWS_CODE_RESPONSES = {1618: "installInProgress", 1602: "cancelledByUser", 112: "diskFull", 32: "fileInUse",
                          1638: "downgrade", 87: "invalidParameter", 1603: "contactSupport"}


def documented_install_codes():
    """The codes of docs/behaviour.md's install table of exit codes, which a host test holds
    equal to app/exit_codes.h's table."""
    with open(os.path.join(ROOT, "docs", "behaviour.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Exit codes\n", 1)[1]
    install_table = section.split("\nWith `/uninstall`", 1)[0]
    return [int(code) for code in re.findall(r"^\| (\d+) \|", install_table, re.M)]


def header_strings(path):
    """{name: value} of the generated version header's constants."""
    with open(path, encoding="utf-8") as f:
        return dict(re.findall(r'constexpr char (\w+)\[\] = "([^"]*)";', f.read()))


def winget_script():
    """scripts/winget-manifest as a module, for its reading of the exit code table."""
    loader = importlib.machinery.SourceFileLoader("winget_manifest", WINGET_MANIFEST)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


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

    def write_winget_manifest(self, installer, name, *options, url="https://example.org/release/Brunelaque.exe"):
        """(scripts/winget-manifest's run, the manifest parsed back or None)."""
        out = os.path.join(self.work, name)
        if os.path.exists(out):
            os.remove(out)
        done = run(WINGET_MANIFEST, installer, "--url", url, "--license", "Propriétaire",
                   "--short-description", "Le programme ZUB, installé d'un seul exécutable", "--out", out, *options)
        if not os.path.exists(out):
            return done, None
        with open(out, encoding="utf-8") as f:
            return done, yaml.safe_load(f)

    def test_the_winget_manifest_is_the_signed_installers(self):
        url = "https://example.org/releases/3.x/Brunelaque.exe"
        done, manifest = self.write_winget_manifest(self.signed, "signed.yaml", url=url)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(schema_problems(manifest), [])
        installer = manifest["Installers"][0]
        with open(self.signed, "rb") as f:
            image = f.read()
        strings = version_strings(image)
        header = header_strings(args.version_header)
        (pe,) = struct.unpack_from("<I", image, 0x3C)
        machine = struct.unpack_from("<H", image, pe + 4)[0]
        self.assertEqual((manifest["ManifestType"], manifest["ManifestVersion"]), ("singleton", "1.10.0"))
        self.assertEqual(installer["InstallerSha256"].lower(), sha256(self.signed))
        self.assertEqual(installer["InstallerUrl"], url)
        self.assertEqual(installer["Architecture"], {0x14C: "x86", 0x8664: "x64"}[machine])
        self.assertEqual(manifest["PackageVersion"], strings["ProductVersion"])
        self.assertEqual(manifest["PackageVersion"], header["ProductVersion"])
        self.assertEqual(manifest["Publisher"], strings["CompanyName"])
        self.assertEqual(manifest["Publisher"], header["Publisher"])
        self.assertEqual(manifest["PackageName"], strings["ProductName"])
        self.assertEqual(manifest["PackageIdentifier"], f"{header['Publisher']}.{strings['ProductName']}")
        self.assertEqual(installer["AppsAndFeaturesEntries"],
                         [{"DisplayName": strings["ProductName"], "Publisher": header["Publisher"],
                           "DisplayVersion": header["ProductVersion"], "ProductCode": strings["ProductName"]}])
        self.assertEqual((installer["InstallerType"], installer["Scope"], installer["InstallModes"]),
                         ("exe", "machine", ["interactive", "silent"]))
        self.assertEqual(installer["InstallerSwitches"],
                         {"Silent": "/S", "SilentWithProgress": "/S", "Log": '/LOG="<LOGPATH>"'})
        # The program's own manifest makes Windows elevate it when it starts: it elevates itself.
        self.assertIn(b'level="requireAdministrator"', resource(image, 24))
        self.assertEqual(installer["ElevationRequirement"], "elevatesSelf")

        codes = documented_install_codes()
        self.assertIn(0, codes)
        responses = {e["InstallerReturnCode"]: e["ReturnResponse"] for e in installer["ExpectedReturnCodes"]}
        successes = installer.get("InstallerSuccessCodes", [])
        self.assertEqual(sorted(list(responses) + successes), sorted(c for c in codes if c != 0))
        for code, response in WINDOWS_CODE_RESPONSES.items():
            if code in codes:
                with self.subTest(code=code):
                    self.assertEqual(responses.get(code), response)
        if 1 in codes:
            self.assertEqual(successes, [1], "1 is an install with a link missing, which stays installed")

    def test_the_schema_rules_catch_a_broken_manifest(self):
        done, manifest = self.write_winget_manifest(self.signed, "to-break.yaml")
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(schema_problems(manifest), [])

        def without(field):
            return lambda m: m.pop(field)

        def installer_set(field, value):
            return lambda m: m["Installers"][0].__setitem__(field, value)

        breaks = {
            "no License": without("License"),
            "a one-part identifier": lambda m: m.__setitem__("PackageIdentifier", "Brunelaque"),
            "an identifier with a space": lambda m: m.__setitem__("PackageIdentifier", "Brune laque.Installer"),
            "a version of 129 characters": lambda m: m.__setitem__("PackageVersion", "1" * 129),
            "a version with a colon": lambda m: m.__setitem__("PackageVersion", "3:2"),
            "a version ending in a line feed": lambda m: m.__setitem__("PackageVersion", "3.2.0\n"),
            "a hash of 63 digits": installer_set("InstallerSha256", "A" * 63),
            "a hash with a letter past F": installer_set("InstallerSha256", "G" * 64),
            "an ftp address": installer_set("InstallerUrl", "ftp://example.org/Brunelaque.exe"),
            "an unknown scope": installer_set("Scope", "system"),
            "an unknown mode": installer_set("InstallModes", ["interactive", "quiet"]),
            "an unknown response": installer_set("ExpectedReturnCodes", [{"InstallerReturnCode": 5,
                                                                          "ReturnResponse": "tryAgain"}]),
            "a return code 0": installer_set("ExpectedReturnCodes", [{"InstallerReturnCode": 0,
                                                                      "ReturnResponse": "custom"}]),
            "an unknown elevation": installer_set("ElevationRequirement", "admin"),
            "two installers": lambda m: m["Installers"].append(dict(m["Installers"][0])),
            "another manifest type": lambda m: m.__setitem__("ManifestType", "installer"),
        }
        for name, change in breaks.items():
            with self.subTest(name):
                broken = yaml.safe_load(yaml.safe_dump(manifest))
                change(broken)
                self.assertNotEqual(schema_problems(broken), [])

    def test_a_winget_manifest_is_written_for_the_signed_installer_only(self):
        inner = self.sign_copy("Desinstaller-for-manifest.exe", source=args.uninstaller)
        refused = {"the unsigned build": (self.unsigned, ()), "the signed uninstaller": (inner, ()),
                   "an address that is no web address": (self.signed, ("--url", "C:\\release\\Brunelaque.exe")),
                   "an identifier of one part": (self.signed, ("--identifier", "Brunelaque"))}
        for name, (installer, options) in refused.items():
            with self.subTest(name):
                done, manifest = self.write_winget_manifest(installer, "refused.yaml", *options)
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIsNone(manifest)

    def test_each_install_code_of_the_table_needs_a_winget_response(self):
        script = winget_script()
        table = ("enum class ExitCode : int {{ Installed = 0, Incomplete = 1, // a comment, with a comma\n"
                 " UnknownSwitch = 87, {extra} Removed = Installed, }};\n"
                 "inline constexpr ExitCodeMeaning ExitCodeMeanings[] = {{\n"
                 " {{Run::Install, ExitCode::Installed, \"done\"}}, {{Run::Install, ExitCode::Incomplete, \"a link\"}},\n"
                 " {{Run::Install, ExitCode::UnknownSwitch, \"a switch\"}}, {rows}\n"
                 " {{Run::Removal, ExitCode::Removed, \"gone\"}},\n}};\n")
        codes = script.exit_codes(table.format(extra="", rows=""))
        self.assertEqual(codes, [("Installed", 0), ("Incomplete", 1), ("UnknownSwitch", 87)])
        self.assertEqual(script.returned_codes(codes), ([1], [(87, "invalidParameter")]))
        # A code of the removal alone needs none; a new code of the install without one stops it.
        removal_only = table.format(extra="Left = 5,", rows="{Run::Removal, ExitCode::Left, \"left\"},")
        self.assertEqual(script.returned_codes(script.exit_codes(removal_only)), ([1], [(87, "invalidParameter")]))
        unknown = table.format(extra="NoRoomLeft = 112,", rows="{Run::Install, ExitCode::NoRoomLeft, \"room\"},")
        with self.assertRaisesRegex(script.Refused, "NoRoomLeft"):
            script.returned_codes(script.exit_codes(unknown))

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

        # The entry winget looks for after the install is the one the install wrote.
        done, manifest = self.write_winget_manifest(installer, "release.yaml")
        self.assertEqual(done.returncode, 0, done.stdout)
        expected = manifest["Installers"][0]["AppsAndFeaturesEntries"][0]
        key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + expected["ProductCode"]
        query = subprocess.run([args.wine_run, "reg", "query", key, "/reg:32"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=120)
        self.assertEqual(query.returncode, 0, f"no uninstall entry {key}")
        entry = {}
        for line in query.stdout.decode("cp1252").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1] == "REG_SZ":
                entry[parts[0]] = parts[2]
        self.assertEqual({k: entry.get(k) for k in ("DisplayName", "Publisher", "DisplayVersion")},
                         {k: expected[k] for k in ("DisplayName", "Publisher", "DisplayVersion")})
        self.assertEqual(manifest["PackageVersion"], entry["DisplayVersion"])
        self.assertEqual(manifest["Installers"][0]["InstallerSha256"].lower(), sha256(installer))


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--uninstaller", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--version-header", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rebuild-dir")
    parser.add_argument("--wine-run")
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
