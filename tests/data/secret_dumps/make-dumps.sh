#!/usr/bin/env bash
# Writes the *.txt here: buffers that hold a secret, printed by the real tools, one case after another.
# A case starts with a line "=== <secret> <offset>": the secret stands at that byte offset of its buffer
# (LOGIN\0admin\0, dots up to the offset (12 to 60, so that every line width of these tools splits it somewhere), the secret, \0db01\0\0end!, then bytes 0x80..0x9f).
# keep-*.txt hold dumps with no secret: they come back as written.
set -euo pipefail
cd "$(dirname "$0")"

secrets=(Zx3c Hq6wEr9 Tr5kLm2Qz Vb8nRt3xQw6Z)
declare -A tools=(
  [hexdump-C]="hexdump -C"
  [hexdump]="hexdump"
  [xxd]="xxd"
  [xxd-p]="xxd -p"
  [xxd-i]="xxd -i"
  [od-x]="od -x"
  [od-An-tx1]="od -An -tx1"
  [od-c]="od -c"
  [od-Ax-tx1z]="od -A x -t x1z"
  [base64]="base64"
  [base64-w64]="base64 -w 64"
  [openssl-base64]="openssl base64"
)
buffer() { # secret offset
  printf 'LOGIN\0admin\0'
  local pad=$(( $2 - 12 )); [ "$pad" -gt 0 ] && printf '%*s' "$pad" '' | tr ' ' '.'
  printf '%s' "$1"
  printf '\0db01\0\0end!'
  printf "$(printf '\\x%02x' $(seq 128 159))"
}
for name in "${!tools[@]}"; do
  out="$name.txt"; : > "$out"
  for s in "${secrets[@]}"; do
    # base64 of a secret under 6 characters is looked for only as a whole token, so the base64 files hold the longer ones
    case "$name" in base64*|openssl-base64) [ "${#s}" -lt 6 ] && continue ;; esac
    for off in $(seq 12 60); do
      echo "=== $s $off" >> "$out"
      buffer "$s" "$off" | ${tools[$name]} >> "$out"
    done
  done
done
keep() { printf "$(printf '\\x%02x' $(seq 128 191))"; printf 'LOGIN\0admin\0'; head -c 48 /dev/zero | tr '\0' '\252'; }
keep_digits() { printf "$(printf '\\x%02x' $(seq 133 191))"; }  # starts 85 86 87 88 89: digits only for 10+ places
{
  for t in "od -x" "od -c" "hexdump" "hexdump -C" "xxd" "xxd -p" "od -An -tx1" "base64"; do
    echo "=== $t"; keep | $t
  done
  for t in "xxd -p" "hexdump" "od -x"; do
    echo "=== $t (digits first)"; keep_digits | $t
  done
} > keep-ordinary.txt
# Digits that read like a phone number where od or hexdump cut a line: the
# bytes 0x80 and up start so that a word ends one line and the offset of the
# next follows it.
keep_phone() { printf 'LOGIN\0admin\0...........unstored\0db01\0\0end!'; printf "$(printf '\\x%02x' $(seq 128 159))"; }
{
  for t in "od -x" "od -c" "hexdump" "xxd -p" "od -An -tx1"; do
    echo "=== $t (no secret)"; keep_phone | $t
  done
} > keep-digits.txt
