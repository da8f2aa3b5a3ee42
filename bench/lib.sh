# Shared by bench/run and bench/pt-table-sync.sh: builds the benchmark programs and
# starts a throwaway MariaDB server on a free loopback port. Source from bash, then:
#   bench_build                 builds into $BENCH_BUILD_DIR (default build-bench)
#   bench_server_start          starts the server; sets BENCH_PORT and BENCH_SOCKET
# The server's data lives in a temporary directory removed at exit, or in $BENCH_DATA_DIR
# when set, which is kept so that --keep can reuse databases built by an earlier run.
# An EXIT trap stops the server (by the pid in its data directory) however the script ends.

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$BENCH_ROOT/build-bench}

# mariadbd and mariadb-install-db live in /usr/sbin, which a non-login shell may lack.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH="$PATH:/usr/sbin:/sbin" ;; esac

if [ -f "$BENCH_ROOT/scripts/lib/common.sh" ]; then
  source "$BENCH_ROOT/scripts/lib/common.sh"
fi
source "$BENCH_ROOT/scripts/lib/mariadb.sh"

bench_log() {
  printf '==> %s\n' "$*" >&2
}

bench_build() {
  if declare -F ensure_packages >/dev/null; then ensure_packages; fi
  # Only the benchmark programs and what they link; no tests.
  if declare -F build_project_in >/dev/null; then
    CONFERENCIA_BUILD_TARGET=conferencia_benchmarks \
      build_project_in "$BENCH_BUILD_DIR" -DBUILD_TESTING=OFF >&2
  else
    cmake -S "$BENCH_ROOT" -B "$BENCH_BUILD_DIR" -DBUILD_TESTING=OFF >&2
    cmake --build "$BENCH_BUILD_DIR" -j2 --target conferencia_benchmarks >&2
  fi
}

bench_server_stop() {
  [ -n "${BENCH_SERVER_DIR:-}" ] || return 0
  mariadb_stop "$BENCH_SERVER_DIR"
  [ "${BENCH_SERVER_OWNED:-0}" = 1 ] && rm -rf "$BENCH_SERVER_DIR"
  BENCH_SERVER_DIR=
}

bench_server_start() {
  if [ -n "${BENCH_DATA_DIR:-}" ]; then
    BENCH_SERVER_DIR=$BENCH_DATA_DIR
    BENCH_SERVER_OWNED=0
  else
    BENCH_SERVER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/conferencia-bench-server.XXXXXX")
    BENCH_SERVER_OWNED=1
  fi
  trap bench_server_stop EXIT
  # Turn signals into a normal exit so the EXIT trap stops the server.
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  BENCH_PORT=$(mariadb_free_port)
  if declare -F port_in_use >/dev/null; then
    while port_in_use "$BENCH_PORT"; do BENCH_PORT=$(mariadb_free_port); done
  fi
  bench_log "Starting MariaDB on 127.0.0.1:$BENCH_PORT (data in $BENCH_SERVER_DIR)"
  mariadb_start "$BENCH_SERVER_DIR" "$BENCH_PORT"
  BENCH_SOCKET=$BENCH_SERVER_DIR/mysqld.sock
}
