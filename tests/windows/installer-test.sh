#!/usr/bin/env bash
# Installs the Windows installer silently under wine into WINEPREFIX (which
# scripts/test-windows made), checks what it laid out, runs the installed program,
# uninstalls it silently and checks that nothing of it stays.
#   installer-test.sh SETUP.EXE
set -euo pipefail
setup=$1
: "${WINEPREFIX:?}"
# wine names the profile folder after the Unix user.
USER=${USER:-$(id -un)}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

folder="$WINEPREFIX/drive_c/Program Files/Conferência de Bancos"
menu="$WINEPREFIX/drive_c/users/$USER/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\conferencia'

wine "$setup" /S
for f in conferencia.exe desinstalar.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libmariadb.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll; do
  [ -f "$folder/$f" ] || fail "not installed: $f"
done
[ -f "$menu/Conferência de Bancos.lnk" ] || fail "no Start-menu entry"
# The shortcut starts the program in the user's Documents folder (its working folder is
# stored in UTF-16).
python3 - "$menu/Conferência de Bancos.lnk" "$USER" <<'PY' || fail "the shortcut does not start in Documents"
import sys
data = open(sys.argv[1], "rb").read()
wanted = ("C:\\users\\%s\\Documents" % sys.argv[2]).lower()
texts = [data.decode("utf-16-le", "ignore").lower(), data.decode("latin-1").lower()]
sys.exit(0 if any(wanted in t for t in texts) else 1)
PY
# reg prints in the console's OEM code page: the name's "ê" is not UTF-8 there.
wine reg query "$key" /v DisplayName 2>/dev/null | LC_ALL=C grep -aq 'DisplayName.*REG_SZ.*Confer.*ncia de Bancos' \
  || fail "no entry in the list of programs"
version=$(wine "$folder/conferencia.exe" --version)
[ "$version" = "conferencia 1.0.0" ] || [ "${version%$'\r'}" = "conferencia 1.0.0" ] || fail "installed program says: $version"

# The uninstaller copies itself away and returns at once; what it removes is watched.
wine "$folder/desinstalar.exe" /S
for _ in $(seq 1 120); do
  [ -e "$folder" ] || break
  sleep 0.5
done
[ ! -e "$folder" ] || fail "left behind: $(cd "$folder" && find . | tr '\n' ' ')"
[ ! -e "$menu/Conferência de Bancos.lnk" ] || fail "the Start-menu entry stayed"
if wine reg query "$key" >/dev/null 2>&1; then fail "the entry in the list of programs stayed"; fi
echo "installer: installed, ran, uninstalled"
