#!/usr/bin/env bash
# Builds the unmodified program for the updater's end-to-end tests with deployment settings of
# a test's own: a release key made here with minisign (its secret half never leaves WORK) and an
# update endpoint on the stand-in host. Only the configuration's source differs from a release
# build, so with ccache the second build costs little.
# Usage: update-e2e-build.sh SOURCE_DIR WORK_DIR HOST
#   -> WORK_DIR (the build directory) with key/test.key and key/test.pub
set -euo pipefail
source_dir=$1 work=$2 host=$3

mkdir -p "$work"
rm -rf "$work/key"
mkdir -p "$work/key"
minisign -G -W -p "$work/key/test.pub" -s "$work/key/test.key" >/dev/null

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$source_dir")}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPW_BUILD_GTK=ON -DPW_SANITIZE= "${launcher[@]}" \
  "-DPW_UPDATE_ENDPOINT=https://$host/desktop/latest.json" \
  "-DPW_UPDATER_PUBKEY=$(base64 -w0 "$work/key/test.pub")" >"$work/configure.log"
cmake --build "$work" -j "$(nproc)" --target pelliward >"$work/build.log" ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }
echo "update-e2e: built $work with the test key and https://$host/desktop/latest.json"
