#!/usr/bin/env bash
# The releases of the updater's end-to-end tests, made as an operator makes them: scripts/package
# builds the program (Release) with deployment settings of a test's own (a release key made here
# with minisign, whose secret half never leaves WORK, and an update endpoint on the stand-in
# host), installs, packs, signs and writes the feed. Its tree is then published again as 0.2.0,
# the release the cases offer, once more with a program built for another machine, and as an
# upload cut short before it was signed.
# Usage: update-e2e-package.sh SOURCE_DIR WORK_DIR HOST
#   -> WORK_DIR/build (the program, for `cmake --install`), WORK_DIR/release (what scripts/package
#      made), WORK_DIR/tree (its tree), WORK_DIR/release-0.2.0, WORK_DIR/release-foreign and
#      WORK_DIR/release-cut
set -euo pipefail
source_dir=$1 work=$2 host=$3

mkdir -p "$work"
rm -rf "$work/key" "$work/release" "$work/tree" "$work/foreign" "$work"/release-*
mkdir -p "$work/key"
minisign -G -W -p "$work/key/test.pub" -s "$work/key/test.key" >/dev/null
package=("$source_dir/scripts/package" --key "$work/key/test.key" --base-url "https://$host/desktop")

PW_BUILD_DIR=$work/build "${package[@]}" --out "$work/release" -- \
  "-DPW_UPDATE_ENDPOINT=https://$host/desktop/latest.json" \
  "-DPW_UPDATER_PUBKEY=$(base64 -w0 "$work/key/test.pub")" >"$work/package.log" 2>&1 ||
  { tail -n 40 "$work/package.log" >&2; exit 1; }

archives=("$work"/release/pelliward-*-linux-x86_64.tar.gz)
[[ ${#archives[@]} -eq 1 && -f ${archives[0]} ]] || { echo "update-e2e: no archive" >&2; exit 1; }
mkdir -p "$work/tree" "$work/foreign"
tar -C "$work/tree" -xzf "${archives[0]}"
"${package[@]}" --tree "$work/tree" --version 0.2.0 --out "$work/release-0.2.0" >/dev/null

# The same tree with its program marked as built for 64-bit Arm (e_machine 183), signed as well.
cp -a "$work/tree/." "$work/foreign/"
printf '\xb7\x00' | dd of="$work/foreign/bin/pelliward" bs=1 seek=18 conv=notrunc status=none
"${package[@]}" --tree "$work/foreign" --version 0.2.0 --out "$work/release-foreign" >/dev/null

# 0.2.0 whose archive lost its last 8 bytes (the gzip trailer) and was then signed as it was.
archive=pelliward-0.2.0-linux-x86_64.tar.gz
mkdir -p "$work/release-cut"
head -c -8 "$work/release-0.2.0/$archive" >"$work/release-cut/$archive"
minisign -S -s "$work/key/test.key" -m "$work/release-cut/$archive" \
  -x "$work/release-cut/$archive.minisig" -t "file:$archive version:0.2.0" >/dev/null
/usr/bin/python3 - "$work/release-0.2.0/latest.json" "$work/release-cut" "$archive" <<'PY'
import base64, json, os, sys
feed_path, out, name = sys.argv[1:]
with open(feed_path, encoding="utf-8") as f:
    feed = json.load(f)
with open(os.path.join(out, name + ".minisig"), "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
for entry in feed["platforms"].values():
    entry["signature"] = signature
with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
    json.dump(feed, f, indent=2)
PY
echo "update-e2e: packaged ${archives[0]##*/} and 0.2.0 for https://$host/desktop/latest.json"
