#!/bin/sh
# Usage: run.sh <qel-mcp-1c-techlog binary>
# Installs the SDK pinned by package-lock.json once per lock file into the
# user's cache, outside the checkout, then runs the client against the binary.
# The lock file is the event-log test's own, so both share one install.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lock_sha=$(sha256sum "$here/package-lock.json" | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/qel/npm/mcp-sdk-$lock_sha"
if [ ! -f "$cache/.installed" ]; then
  mkdir -p "$(dirname "$cache")"
  staging=$(mktemp -d "$cache.XXXXXX")
  cp "$here/package.json" "$here/package-lock.json" "$staging/"
  (cd "$staging" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  touch "$staging/.installed"
  # Another run may have finished first; either copy serves.
  if ! mv -T "$staging" "$cache" 2>/dev/null; then rm -rf "$staging"; fi
fi
NODE_PATH="$cache/node_modules" exec node "$here/sdk_client.cjs" "$1"
