# Sourced by drivers under the private display. start_screen_program PROGRAM [ARGS...]: a work
# directory $work, and PROGRAM started in the background ($app_pid) with its output in $work/log;
# on exit the program is ended and, when the driver fails, its output and the last words read
# off the screen are printed. read_screen [WINDOW]: the words shown in WINDOW
# (default: the whole screen), one "x y word" a line with its centre in that window's pixels,
# into $work/words. The image is enlarged and sharpened for the text recogniser and positions
# scaled back: without sharpening, a difference of one colour level in a button's background was
# enough for the recogniser to skip the button's text. screen_text: those words as one line.
# One thread each: OpenMP's spinning worker threads made one reading take a minute on a machine
# whose cores were all busy.
read_screen() {
  import -window "${1:-root}" "$work/shot.png" 2>/dev/null || return 1
  MAGICK_THREAD_LIMIT=1 convert "$work/shot.png" -colorspace Gray -resize 300% -sharpen 0x1 \
    "$work/big.png"
  OMP_THREAD_LIMIT=1 tesseract "$work/big.png" stdout tsv 2>/dev/null |
    awk -F'\t' 'NR > 1 && $12 != "" && $11 > 0 {
      printf "%d %d %s\n", ($7 + $9 / 2) / 3, ($8 + $10 / 2) / 3, $12 }' >"$work/words"
}
screen_text() { cut -d' ' -f3- "$work/words" | tr '\n' ' '; }

start_screen_program() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-screen.XXXXXX")
  app_pid=""
  trap end_screen_program EXIT
  trap 'exit 143' TERM  # run.sh's time-out: the clean-up still says what the screen showed
  "$@" >"$work/log" 2>&1 &
  app_pid=$!
}
end_screen_program() {
  local status=$?
  set +e
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  if [[ $status -ne 0 ]]; then
    echo "--- program output" >&2
    cat "$work/log" >&2
    [[ -f "$work/words" ]] && { echo "--- last text read off the screen" >&2; cat "$work/words" >&2; }
  fi
  rm -rf "$work"
  exit "$status"
}
