# Throwaway MariaDB server on loopback, shared by the test, demo and benchmark scripts.
# Source this file, then:
#   mariadb_start DIR PORT [OPTION...]
#                            data directory DIR (created), TCP 127.0.0.1:PORT, socket DIR/mysqld.sock;
#                            further mariadbd options after the port
#   mariadb_stop DIR         stops the server whose pid is in DIR/mysqld.pid
#   mariadb_free_port        prints a free loopback port
# root@127.0.0.1 and root@localhost have no password; nothing listens beyond loopback.

mariadb_free_port() {
  python3 - <<'PY' 2>/dev/null || echo $(( 20000 + RANDOM % 20000 ))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

mariadb_start() {
  local dir=$1 port=$2
  shift 2
  # A temporary directory of its own: internal temporary tables are files there, and a shared
  # /tmp is cleaned by others.
  mkdir -p "$dir/tmp"
  local user_opt=()
  [ "$(id -u)" = 0 ] && user_opt=(--user=root)
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
      echo "mariadb-install-db failed; see $dir/install.log" >&2; cat "$dir/install.log" >&2; return 1; }
  fi
  # --skip-name-resolve keeps TCP logins as 'root'@'127.0.0.1', which the grant below creates.
  mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysqld.sock" \
    --pid-file="$dir/mysqld.pid" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --log-error="$dir/error.log" --innodb-buffer-pool-size=512M --innodb-log-file-size=256M \
    --innodb-flush-log-at-trx-commit=2 --max-allowed-packet=64M --skip-log-bin "$@" \
    >/dev/null 2>&1 &
  local i
  for i in $(seq 1 150); do
    if mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" -e 'SELECT 1' >/dev/null 2>&1; then
      mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" -e \
        "CREATE USER IF NOT EXISTS 'root'@'127.0.0.1'; GRANT ALL ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;"
      return 0
    fi
    sleep 0.2
  done
  echo "MariaDB did not start on port $port; see $dir/error.log" >&2
  tail -n 20 "$dir/error.log" >&2 2>/dev/null
  return 1
}

mariadb_stop() {
  local dir=$1 pid
  [ -f "$dir/mysqld.pid" ] || return 0
  pid=$(cat "$dir/mysqld.pid")
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  return 0
}
