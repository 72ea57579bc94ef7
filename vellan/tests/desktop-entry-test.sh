#!/usr/bin/env bash
# A program and its desktop entry (cmake/VellanDesktopEntry.cmake) installed by a real
# `cmake --install --prefix` into a prefix other than the configured one, with a space and a
# "$" in its path: the entry validates, the desktop's own launcher (GIO) starts the installed
# program with the URL, and the MIME cache refreshed is that prefix's, through which the desktop
# names the entry as the handler of the scheme. Then what the program does at start-up
# (PROBE: vellan_user_entry_probe) for a desktop that does not see the prefix: run from the
# installed tree, it makes a user-level entry the scheme's handler, unless the desktop has one,
# and its icon found by the desktop's icon lookup (GTK's, through the user's icon theme) and kept
# in step with the tree; run from elsewhere (a build directory), it leaves the desktop alone.
# Usage: desktop-entry-test.sh MODULE_DIR PROBE
set -euo pipefail
modules=$1 probe=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vellan-entry.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "desktop-entry-test: $*" >&2; exit 1; }

mkdir -p "$tmp/project"
cat >"$tmp/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(sample NONE)
list(APPEND CMAKE_MODULE_PATH "$modules")
include(VellanDesktopEntry)
include(VellanInstalledTree)
install(PROGRAMS sample DESTINATION \${CMAKE_INSTALL_BINDIR} RENAME vellan-sample)
vellan_installed_tree(PROGRAM vellan-sample)
vellan_desktop_entry(FILE_NAME vellan-sample.desktop EXEC vellan-sample NAME "Vellan sample"
  ICON vellan-sample SCHEMES vellan-sample)
foreach(size 32 128)
  install(FILES icon-\${size}.png DESTINATION share/icons/hicolor/\${size}x\${size}/apps
    RENAME vellan-sample.png)
endforeach()
CMAKE
for size in 32 128; do
  convert -size "${size}x$size" xc:red "png:$tmp/project/icon-$size.png"
done
# The program records its arguments.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/args"\n' "$tmp" >"$tmp/project/sample"
chmod +x "$tmp/project/sample"
cmake -Wno-dev -S "$tmp/project" -B "$tmp/build" -DCMAKE_INSTALL_PREFIX="$tmp/configured" >/dev/null
prefix="$tmp/opt/a \$b"
cmake --install "$tmp/build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
! grep -qi warning "$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "the install warned"; }

entry="$prefix/share/applications/vellan-sample.desktop"
desktop-file-validate "$entry"
grep Exec= "$entry"
[[ ! -e "$tmp/configured" ]] || fail "the install wrote under the configured prefix"
grep -qx 'x-scheme-handler/vellan-sample=vellan-sample.desktop;' \
  "$prefix/share/applications/mimeinfo.cache" || fail "the prefix's MIME cache lacks the entry"

# desktop HOME DATA_DIRS COMMAND...: COMMAND on a desktop of its own.
desktop() {
  local home=$1 data_dirs=$2
  shift 2
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_DIRS="$data_dirs" "$@"
}
# handler HOME DATA_DIRS: the desktop's default handler of the scheme.
handler() {
  desktop "$1" "$2" gio mime x-scheme-handler/vellan-sample 2>&1 |
    sed -n 's/^Default application.*: //p'
}
# opened URL: the URL reached the installed program (and nothing else did). GIO starts it and
# returns; the wait is for the program's record, however long that takes.
opened() {
  until [[ -s "$tmp/args" ]]; do sleep 0.1; done
  [[ "$(cat "$tmp/args" 2>/dev/null)" == "$1" ]] ||
    fail "the installed program was not started with $1: $(cat "$tmp/args" 2>/dev/null)"
  rm -f "$tmp/args"
}
[[ $(handler "$tmp/seen" "$prefix/share") == vellan-sample.desktop ]] ||
  fail "a desktop that sees the prefix does not name the entry"
desktop "$tmp/seen" "$prefix/share" gio launch "$entry" 'vellan-sample://open?x=1'
opened 'vellan-sample://open?x=1'

# Start-up, on desktops that do not see the prefix.
unseen=$tmp/none
mkdir -p "$tmp/build-tree/bin" && cp "$prefix/bin/vellan-sample" "$tmp/build-tree/bin/"
[[ $(desktop "$tmp/user" "$unseen" "$probe" "$tmp/build-tree/bin/vellan-sample" vellan-sample) == \
  "not installed" ]] || fail "a program outside an installed tree registered"
[[ ! -e "$tmp/user/data/applications" && ! -e "$tmp/user/data/icons" &&
  -z $(handler "$tmp/user" "$unseen") ]] ||
  fail "a program outside an installed tree changed the desktop"

[[ $(desktop "$tmp/user" "$unseen" "$probe" "$prefix/bin/vellan-sample" vellan-sample) == \
  registered ]] || fail "the installed program did not register"
desktop-file-validate "$tmp/user/data/applications/vellan-sample.desktop"
[[ $(handler "$tmp/user" "$unseen") == vellan-sample.desktop ]] ||
  fail "the user's desktop does not name the program as the handler"
desktop "$tmp/user" "$unseen" gio open 'vellan-sample://open?x=2'
opened 'vellan-sample://open?x=2'

# The icon, found by name by a desktop that searches the usual directories but not the prefix.
# icon_lookup HOME SIZE: the file GTK's icon theme gives for the entry's icon at SIZE.
icon_lookup() {
  desktop "$1" /usr/share /usr/bin/python3 -c '
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
found = Gtk.IconTheme.new().lookup_icon("vellan-sample", int(sys.argv[1]), 0)
print(found.get_filename() if found else "none")' "$2" 2>/dev/null
}
user_icons=$tmp/user/data/icons/hicolor
[[ $(icon_lookup "$tmp/seen" 128) == none ]] || fail "the icon is found without the program's help"
for size in 32 128; do
  [[ $(icon_lookup "$tmp/user" $size) == "$user_icons/${size}x$size/apps/vellan-sample.png" ]] ||
    fail "the user's desktop does not find the ${size} px icon: $(icon_lookup "$tmp/user" $size)"
  cmp -s "$prefix/share/icons/hicolor/${size}x$size/apps/vellan-sample.png" \
    "$user_icons/${size}x$size/apps/vellan-sample.png" || fail "the ${size} px icon is not the tree's"
done

# A later tree (an update) with a new 128 px icon and none of 32 px: the user's copies follow
# it, and nothing else in the user's icon theme goes.
convert -size 128x128 xc:blue "png:$prefix/share/icons/hicolor/128x128/apps/vellan-sample.png"
rm "$prefix/share/icons/hicolor/32x32/apps/vellan-sample.png"
printf 'not ours\n' >"$user_icons/32x32/apps/other.png"
[[ $(desktop "$tmp/user" "$unseen" "$probe" "$prefix/bin/vellan-sample" vellan-sample) == \
  registered ]] || fail "the updated program did not register"
cmp -s "$prefix/share/icons/hicolor/128x128/apps/vellan-sample.png" \
  "$user_icons/128x128/apps/vellan-sample.png" || fail "the user's icon did not follow the tree"
[[ ! -e $user_icons/32x32/apps/vellan-sample.png ]] || fail "an icon the tree dropped stays"
[[ -f $user_icons/32x32/apps/other.png ]] || fail "another icon of the user's was removed"
[[ $(icon_lookup "$tmp/user" 32) == "$user_icons/128x128/apps/vellan-sample.png" ]] ||
  fail "the user's desktop does not find the icon left: $(icon_lookup "$tmp/user" 32)"

# A handler the user has keeps its place.
mkdir -p "$tmp/chosen/data/applications" "$tmp/chosen/config"
printf '%s\n' '[Desktop Entry]' Type=Application Name=Other 'Exec=/bin/true %u' \
  'MimeType=x-scheme-handler/vellan-sample;' >"$tmp/chosen/data/applications/other.desktop"
printf '[Default Applications]\nx-scheme-handler/vellan-sample=other.desktop\n' \
  >"$tmp/chosen/config/mimeapps.list"
[[ $(desktop "$tmp/chosen" "$unseen" "$probe" "$prefix/bin/vellan-sample" vellan-sample) == \
  registered ]] || fail "the installed program did not register beside another handler"
[[ $(handler "$tmp/chosen" "$unseen") == other.desktop ]] ||
  fail "the user's own handler was replaced"
