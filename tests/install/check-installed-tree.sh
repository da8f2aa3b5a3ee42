#!/usr/bin/env bash
# Installs the build into a temporary root as a package would (prefix /usr) and checks what
# lands there: exactly the program, its desktop entry, icon and manual page; the entry
# passes desktop-file-validate, the manual renders without a warning, the program runs.
#   check-installed-tree.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

root=$(mktemp -d "${TMPDIR:-/tmp}/conferencia-install.XXXXXX")
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

expected='usr/bin/conferencia
usr/share/applications/conferencia.desktop
usr/share/icons/hicolor/scalable/apps/conferencia.svg
usr/share/man/man1/conferencia.1'
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:$(diff <(echo "$expected") <(echo "$actual") || true)"

[ -x "$root/usr/bin/conferencia" ] || fail "usr/bin/conferencia is not executable"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/conferencia" --version 2>&1) \
  || fail "conferencia --version failed: $out"
[ "$out" = "conferencia $version" ] || fail "conferencia --version printed: $out"

desktop=$root/usr/share/applications/conferencia.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed: $report"
[ -z "$report" ] || fail "desktop-file-validate reported: $report"
expected_entry='[Desktop Entry]
Type=Application
Name=Conferência de Bancos
Comment=Compara dois bancos MySQL e grava os scripts das linhas que faltam em cada um
Exec=conferencia
Icon=conferencia
Terminal=false
Categories=Development;Database;'
[ "$(cat "$desktop")" = "$expected_entry" ] || fail "desktop entry differs:$(diff <(echo "$expected_entry") "$desktop" || true)"

grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/conferencia.svg" || fail "the icon is not an SVG picture"

man=$root/usr/share/man/man1/conferencia.1
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null) || fail "man -l failed: $warnings"
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man" 2>/dev/null)
for section in 'NAME' 'SYNOPSIS' 'THE WINDOW' 'THE COMMAND LINE' 'FILES' 'EXIT STATUS' 'OPTION FILES' 'PASSWORD'; do
  grep -qx "$section" <<<"$rendered" || fail "the manual page has no section $section"
done
grep -q "^conferencia $version  " <<<"$rendered" || fail "the manual page does not name version $version"

exit "$status"
