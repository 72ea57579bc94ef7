# Sourced by drivers under the private display. read_screen [WINDOW]: the words shown in WINDOW
# (default: the whole screen), one "x y word" a line with its centre in that window's pixels,
# into $work/words. The image is enlarged for the text recogniser and positions scaled back.
# screen_text: those words as one line.
read_screen() {
  import -window "${1:-root}" "$work/shot.png" 2>/dev/null || return 1
  # One thread each: on a loaded machine the thread teams of both wait for each other.
  MAGICK_THREAD_LIMIT=1 convert "$work/shot.png" -colorspace Gray -resize 300% "$work/big.png"
  OMP_THREAD_LIMIT=1 tesseract "$work/big.png" stdout tsv 2>/dev/null |
    awk -F'\t' 'NR > 1 && $12 != "" && $11 > 0 {
      printf "%d %d %s\n", ($7 + $9 / 2) / 3, ($8 + $10 / 2) / 3, $12 }' >"$work/words"
}
screen_text() { cut -d' ' -f3- "$work/words" | tr '\n' ' '; }
