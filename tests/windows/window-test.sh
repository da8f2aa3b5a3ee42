#!/usr/bin/env bash
# The window of the Windows build under wine, on a virtual display: the ports typed in,
# "Conectar", "Registro Faltandos", and the box that says the run is over. The scripts it
# writes into its working folder must be those the Linux command line writes for the same
# pair. Then, through a relay that falls silent mid-run, "Desconectar" must still end the
# waiting run at once (the window keeps running its events while a statement waits),
# long before the 60-second read time-out. Leaves screenshots of both: SHOT.png, SHOT-silent.png.
#   window-test.sh PROGRAM.EXE LINUX-PROGRAM SHOT.png
# Needs DISPLAY (a virtual one), WINEPREFIX (its wineserver running), CONFERENCIA_TEST_PORT
# and CONFERENCIA_TEST_SOCKET.
set -euo pipefail
program=$1 linux=$2 screenshot=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
port=$CONFERENCIA_TEST_PORT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/conferencia-window.XXXXXX")
app_pid= relay_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The window's own defaults name bdlocal and bdonline.
mariadb --no-defaults --default-character-set=utf8mb4 -uroot --socket="$CONFERENCIA_TEST_SOCKET" \
  <"$root/scripts/demo-data.sql"
mkdir "$work/linux" "$work/window"
"$linux" --origem "root@127.0.0.1:$port/bdlocal" --destino "root@127.0.0.1:$port/bdonline" \
  --saida "$work/linux" >/dev/null

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"

# Its errors, if any, go to the log that a failure prints.
(cd "$work/window" && WINEDEBUG=err+all exec wine "$program") >"$work/app.log" 2>&1 &
app_pid=$!

# Waits up to $2 seconds (a minute) for a top-level window named $1; prints its id.
window_named() {
  local id
  for _ in $(seq 1 $((${2:-60} * 5))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

form=$(window_named "Conferência de Bancos") || fail "the window did not open: $(cat "$work/app.log")"
eval "$(xdotool getwindowgeometry --shell "$form")"
# A click at the window's own coordinates (its controls' places in MainWindow.cpp).
click() {
  xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1
  sleep 0.3
}
type_into() {
  click "$1" "$2"
  xdotool key ctrl+a
  xdotool type --delay 20 "$3"
}
type_into 848 52 "$port"      # Porta A
type_into 848 115 "$port"     # Porta B
click 68 150                  # Conectar
sleep 2
click 68 188                  # Registro Faltandos
# The box with "Conferência Concluida." is titled with the program's name.
window_named conferencia >/dev/null || fail "no box after the run: $(cat "$work/app.log")"
sleep 0.5
import -window root "$screenshot"
for f in ExecutarDestino.sql ExecutarOrigem.sql; do
  [ -f "$work/window/$f" ] || fail "the window wrote no $f"
  cmp -s "$work/linux/$f" "$work/window/$f" || fail "$f differs from the Linux build's"
done

# With no window manager the keyboard goes where the pointer is: over the box, Enter
# presses its OK.
xdotool mousemove --sync --window "$(window_named conferencia)" 20 10
xdotool key Return
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^conferencia$' >/dev/null 2>&1 || break
  sleep 0.2
done
xdotool search --onlyvisible --name '^conferencia$' >/dev/null 2>&1 && fail "the box did not close"
tests_dir=$(dirname "${BASH_SOURCE[0]}")
python3 "$tests_dir/silent-relay.py" "$port" "$work/relay-port" "$work/freeze" &
relay_pid=$!
for _ in $(seq 1 100); do [ -s "$work/relay-port" ] && break; sleep 0.1; done
relay=$(cat "$work/relay-port")
click 194 150                 # Desconectar
type_into 848 52 "$relay"
type_into 848 115 "$relay"
click 68 150                  # Conectar, through the relay
# Both connects done: two connections, and a second with nothing more to pass.
connected=0
for _ in $(seq 1 300); do
  read -r count quiet <"$work/relay-port.quiet" || true
  if [ "${count:-0}" -ge 2 ] && [ "${quiet%.*}" -ge 1 ]; then connected=1; break; fi
  sleep 0.1
done
[ "$connected" = 1 ] || fail "the window did not connect through the relay"
touch "$work/freeze"
click 68 188                  # Registro Faltandos: its first statement gets no answer
sleep 2
click 194 150                 # Desconectar while the statement waits
start=$SECONDS
window_named conferencia 15 >/dev/null || fail "Desconectar did not end the waiting run within 15 s"
sleep 0.5
import -window root "${screenshot%.png}-silent.png"
echo "window: connected, compared, the same scripts as on Linux; a run waiting on a silent server" \
  "ended by Desconectar after $((SECONDS - start)) s; screenshots $screenshot, ${screenshot%.png}-silent.png"
