#!/usr/bin/env bash
# Smoke test of the real program: its main window is titled "Pelliward" and shows the bootstrap
# page, of which a screenshot is kept; the updater's and the tray's libraries are not loaded when
# the window shows.
#
# The bootstrap page moves on to the production origin at once, and where that host does not
# resolve WebKit replaces the page with its error page within a second. So the program runs in
# private network and mount namespaces where the production host resolves to loopback and a
# listener there accepts connections and never answers: the page stays the bootstrap page
# (with-held-app-host.sh). The program itself is unmodified. Needs root (unshare); exits 77
# (skipped) otherwise.
#
# Usage: program-smoke.sh PROGRAM SCREENSHOT.png
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

[[ $# -eq 2 ]] || { echo "usage: $0 program screenshot.png" >&2; exit 2; }
program=$(realpath "$1")
shot=$(realpath -m "$2")

case "${PELLIWARD_SMOKE_STAGE:-outside}" in
outside)
  PELLIWARD_SMOKE_STAGE=display exec "$here/with-held-app-host.sh" \
    "${BASH_SOURCE[0]}" "$program" "$shot"
  ;;

display)
  work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-smoke.XXXXXX")
  log=$work/log
  app_pid=""
  cleanup() {
    local status=$?
    if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then
      kill "$app_pid" 2>/dev/null || true
      wait "$app_pid" 2>/dev/null || true
    fi
    if [[ $status -ne 0 ]]; then
      echo "--- program output" >&2
      cat "$log" >&2
      [[ -f "$work/words" ]] && { echo "--- last text read off the screen" >&2; cat "$work/words" >&2; }
    fi
    rm -rf "$work"
    exit "$status"
  }
  trap cleanup EXIT

  started=$SECONDS
  "$program" >"$log" 2>&1 &
  app_pid=$!

  # Until the window shows, however long a loaded machine takes (CTest's time-out ends a hang).
  until xwininfo -root -tree | grep -q '^ *0x[0-9a-f]* "Pelliward": '; do
    kill -0 "$app_pid" 2>/dev/null || { echo "smoke: the program ended early" >&2; exit 1; }
    sleep 0.1
  done

  # What the first screen does not need is not loaded when the window shows: the updater's
  # libraries and the tray's (no tray host runs here). The first update pass, 20 s after start,
  # loads the updater's; on a machine so loaded that the window took longer, they may be there.
  if ((SECONDS - started < 18)); then
    for library in libcurl.so libarchive.so libayatana-appindicator3.so; do
      if grep -q "/$library" "/proc/$app_pid/maps"; then
        echo "smoke: $library is loaded when the window shows" >&2
        exit 1
      fi
    done
  else
    echo "smoke: the window took $((SECONDS - started)) s to show; libraries not checked" >&2
  fi

  # Painted: the bootstrap page's text on its launch background (#f7f8fb). Which of its screens
  # a picture catches depends on how far the launch has got: the mark and the heading
  # "Pelliward" for the launch time, then "Connecting to Pelliward", or "We could not open
  # Pelliward" should the engine give up on the held host. Each names Pelliward in the band
  # under the page's centre; a picture taken while one screen fades into the next is simply taken
  # again. One thread each for ImageMagick and the text recogniser: on a loaded machine their
  # thread teams wait for each other.
  export MAGICK_THREAD_LIMIT=1 OMP_THREAD_LIMIT=1
  picture() {  # the screen into shot.png, the words of the band into words
    import -window root "$work/shot.png" 2>/dev/null || return 1
    convert "$work/shot.png" -gravity center -crop 1000x200+0+100 +repage -colorspace Gray \
      -resize 300% "$work/band.png"
    tesseract "$work/band.png" stdout 2>/dev/null | tr -s ' \n' '  ' >"$work/words"
  }
  background() {  # the share of the screen's top band in the launch background
    convert "$work/shot.png" -gravity north -crop 1200x100+0+20 +repage \
      -fuzz 1% -fill black +opaque "#f7f8fb" -fill white -opaque "#f7f8fb" -format '%[fx:mean]' info:
  }
  seen=""
  until picture && grep -qw Pelliward "$work/words" &&
    awk -v share="$(background)" 'BEGIN { exit !(share > 0.99) }'; do
    kill -0 "$app_pid" 2>/dev/null || { echo "smoke: the program ended early" >&2; exit 1; }
    # What the screen shows while it is not the page, for a run that ends in its time-out.
    if [[ -f "$work/words" && $(cat "$work/words") != "$seen" ]]; then
      seen=$(cat "$work/words")
      echo "smoke: not the bootstrap page on its background yet; the screen shows: $seen" >&2
    fi
    sleep 0.5
  done
  cp "$work/shot.png" "$shot"
  echo "smoke: window \"Pelliward\" shows the bootstrap page; screenshot at $shot"
  ;;
esac
