#!/usr/bin/python3
"""Builds a signed update folder, as a publisher puts it on the update server, for the tests and the demo.

The folder holds:
  <name>          the update information file: a property list whose root dictionary has "Updates", an
                  array of update dictionaries (XML, or binary with --binary)
  <name>.sig      the Ed25519 signature of exactly those bytes: 64 raw bytes
  <files>         every file that an update lists in "Files", at its path relative to the folder
Each update gets "Digests": its "Files" paths mapped to their lowercase hex SHA-256 (digests an update
already gives are kept, so a test can publish a wrong one).

Usage:
  make_update_folder.py --key KEY.pem --files SRC --updates UPDATES.json --out DIR [--name FILE] [--binary]
      UPDATES.json is a JSON array of update dictionaries (JSON true/false become property-list booleans);
      the files they list are copied from SRC. KEY.pem (a PEM Ed25519 private key) is made when missing.
  make_update_folder.py --key KEY.pem --sign FILE
      writes FILE.sig, the signature of FILE.
Both print "PUBLIC_KEY <base64 of the 32-byte public key>", the value of "UpdatePublicKey" in the
updater's property file. Signing uses the openssl command-line tool.
"""

import argparse
import base64
import hashlib
import json
import os
import plistlib
import shutil
import subprocess
import sys


def ensure_key(key):
    if not os.path.exists(key):
        subprocess.run(["openssl", "genpkey", "-algorithm", "ED25519", "-out", key], check=True)
        os.chmod(key, 0o600)


def public_key(key):
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return base64.b64encode(der[-32:]).decode("ascii")


def sign(key, path):
    subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", path, "-out", path + ".sig"],
                   check=True)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(65536), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", required=True)
    parser.add_argument("--sign")
    parser.add_argument("--files")
    parser.add_argument("--updates")
    parser.add_argument("--out")
    parser.add_argument("--name", default="CLUUpdates.plist")
    parser.add_argument("--binary", action="store_true")
    args = parser.parse_args()

    ensure_key(args.key)
    if args.sign:
        sign(args.key, args.sign)
    else:
        if not (args.files and args.updates and args.out):
            parser.error("--files, --updates and --out are required")
        with open(args.updates, encoding="utf-8") as source:
            updates = json.load(source)
        os.makedirs(args.out, exist_ok=True)
        for update in updates:
            files = update.get("Files", [])
            digests = update.setdefault("Digests", {})
            for relative in files:
                if not isinstance(relative, str):
                    continue
                source = os.path.join(args.files, relative)
                out = os.path.realpath(args.out)
                target = os.path.realpath(os.path.join(out, relative))
                # A path that leaves the folder is published as written but never copied.
                if not os.path.isfile(source) or not target.startswith(out + os.sep):
                    continue
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(source, target)
                digests.setdefault(relative, sha256_of(target))
        information = os.path.join(args.out, args.name)
        with open(information, "wb") as target:
            plistlib.dump({"Updates": updates}, target,
                          fmt=plistlib.FMT_BINARY if args.binary else plistlib.FMT_XML)
        sign(args.key, information)
    print("PUBLIC_KEY " + public_key(args.key))
    return 0


if __name__ == "__main__":
    sys.exit(main())
