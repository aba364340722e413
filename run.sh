#!/usr/bin/env bash
# Builds the server (installing what it needs) and starts it in the current
# folder. Arguments are passed on: the first names the main page file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh" "$root/build" -DDORVEL_TESTS=OFF
# Without a display the program itself runs on Qt's offscreen platform and
# says so.
if [ "$(pwd -P)" = "$(cd "$root" && pwd -P)" ]; then
  echo "Note: serving this clone itself. To serve another folder, start run.sh from there."
fi
exec "$root/build/dorvel-server" "$@"
