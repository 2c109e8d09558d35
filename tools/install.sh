#!/usr/bin/env bash
# Installs Zuv for the desktop: the executable, the desktop entry (which registers the "zuv" link scheme) and
# the icon, under PREFIX (default ~/.local). Usage: tools/install.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath "${1:-build}")
prefix=${PREFIX:-$HOME/.local}
id=com.talvor.zuv

[ -x "$build/zuv" ] || { echo "no executable at $build/zuv: build first (make)" >&2; exit 1; }

install -D -m 0755 "$build/zuv" "$prefix/bin/zuv"
install -D -m 0644 "$root/packaging/zuv.png" "$prefix/share/icons/hicolor/256x256/apps/$id.png"
# The entry names the installed program by its full path, so links open it whatever PATH holds.
exec_path=$prefix/bin/zuv
case "$exec_path" in
  *[[:space:]\"\\\`\$]*) exec_path="\"$(printf '%s' "$exec_path" | sed -e 's/[\\"`$]/\\\\&/g')\"" ;;
esac
mkdir -p "$prefix/share/applications"
sed -e "s|^Exec=zuv |Exec=${exec_path//|/\\|} |" "$root/packaging/$id.desktop" > "$prefix/share/applications/$id.desktop"
chmod 0644 "$prefix/share/applications/$id.desktop"

if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default "$id.desktop" x-scheme-handler/zuv || true
fi
echo "Installed Zuv under $prefix"
