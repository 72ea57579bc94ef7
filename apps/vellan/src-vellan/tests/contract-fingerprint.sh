#!/usr/bin/env bash
# Prints the contract fingerprint held in the generated source of the program's contract
# document, for stand-in pages that handshake with it. Usage: contract-fingerprint.sh SOURCE
set -euo pipefail
fingerprint=$(grep -oE '"contractFingerprint":"[0-9a-f]{64}"' "$1" | head -n 1 | cut -d'"' -f4)
[[ ${#fingerprint} -eq 64 ]] || { echo "no contract fingerprint in $1" >&2; exit 1; }
echo "$fingerprint"
