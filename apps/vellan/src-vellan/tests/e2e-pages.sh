# Sourced by the e2e scripts whose stand-in pages handshake on the program's own contract.
# copy_pages_with_fingerprint NAME PAGES_DIR CONTRACT_SOURCE: copies PAGES_DIR to a new
# temporary directory (removed on exit), fills __CONTRACT_FINGERPRINT__ in its index.html with
# the fingerprint of the generated contract source, and sets `pages` to it.
copy_pages_with_fingerprint() {
  local name=$1 source=$2 contract=$3 fingerprint
  fingerprint=$(grep -oE '"contractFingerprint":"[0-9a-f]{64}"' "$contract" | head -n 1 | cut -d'"' -f4)
  [[ ${#fingerprint} -eq 64 ]] || { echo "$name: no contract fingerprint in $contract" >&2; exit 1; }
  pages=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-$name-pages.XXXXXX")
  trap 'rm -rf "$pages"' EXIT
  cp -r "$source/." "$pages/"
  sed -i "s/__CONTRACT_FINGERPRINT__/$fingerprint/g" "$pages/index.html"
  chmod -R a+rX "$pages"
}
