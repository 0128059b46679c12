#!/usr/bin/env bash
# Removes every file listed in an install manifest (one absolute path a line,
# as `cmake --install` writes it), each below $DESTDIR when that is set.
# Folders are left in place: they may hold files that are not ours.
# Usage: scripts/uninstall.sh BUILD_DIR/install_manifest.txt
set -euo pipefail
manifest=${1:?usage: scripts/uninstall.sh INSTALL_MANIFEST}
if [[ ! -f "$manifest" ]]; then
  echo "nothing to uninstall: $manifest is missing (it is written by make install)" >&2
  exit 1
fi
while IFS= read -r file || [[ -n "$file" ]]; do
  [[ -n "$file" ]] || continue
  path="${DESTDIR:-}$file"
  if [[ -e "$path" || -L "$path" ]]; then
    rm -f -- "$path"
    echo "Removed $path"
  fi
done <"$manifest"
