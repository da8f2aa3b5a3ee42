#!/usr/bin/env bash
# Times Percona's pt-table-sync --print on the benchmark's pair of databases, as a yardstick
# for the tool: each table once from A to B and once from B to A, printing the statements
# (to /dev/null) without running them.
#   bench/pt-table-sync.sh ROWS [MISSING_PERCENT]
# Starts its own throwaway server (BENCH_DATA_DIR as in bench/run) and builds the pair with
# conferencia_bench --build-only --keep first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

rows=${1:?usage: bench/pt-table-sync.sh ROWS [MISSING_PERCENT]}
missing=${2:-1}

if ! command -v pt-table-sync >/dev/null 2>&1; then
  bench_log "Installing percona-toolkit"
  sudo=()
  [ "$(id -u)" != 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends percona-toolkit
fi

bench_build
bench_server_start
"$BENCH_BUILD_DIR/bench/conferencia_bench" --port "$BENCH_PORT" --rows "$rows" --missing "$missing" \
  --keep --build-only

suffix="${rows}_$(printf '%g' "$missing" | tr . _)"
a=bench_a_$suffix
b=bench_b_$suffix
tables=(clientes produtos produtos_estoque pedidos pedido_itens)

printed=$(mktemp "${TMPDIR:-/tmp}/pt-table-sync.XXXXXX")
trap 'rm -f "$printed"; bench_server_stop' EXIT

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# One direction: every table synced from $1 to $2; prints the seconds and the statement count.
sync_direction() {
  local from=$1 to=$2 start end statements=0 table status count
  start=$(date +%s.%N)
  for table in "${tables[@]}"; do
    # --no-check-triggers: pt-table-sync refuses tables with triggers otherwise; ours have
    # none, but the check is not what is measured. The DSNs name the database and table on
    # both sides because the two databases have different names.
    status=0
    pt-table-sync --print --no-check-triggers \
      "h=127.0.0.1,P=$BENCH_PORT,u=root,D=$from,t=$table" "h=127.0.0.1,P=$BENCH_PORT,u=root,D=$to,t=$table" \
      >"$printed" || status=$?
    # Exit status 2 means "differences found", which is the point here.
    if [ "$status" != 0 ] && [ "$status" != 2 ]; then
      echo "pt-table-sync failed on $from.$table -> $to.$table (status $status)" >&2
      return 1
    fi
    count=$(grep -c '^\(INSERT\|DELETE\|UPDATE\|REPLACE\)' "$printed" || true)
    statements=$((statements + count))
  done
  end=$(date +%s.%N)
  printf '%s %s\n' "$(elapsed "$start" "$end")" "$statements"
}

bench_log "pt-table-sync --print, $rows rows per side, $missing% missing on each side"
result=$(sync_direction "$a" "$b")
read -r ab ab_statements <<<"$result"
printf 'A->B  %8.3f s  %s statements printed\n' "$ab" "$ab_statements"
result=$(sync_direction "$b" "$a")
read -r ba ba_statements <<<"$result"
printf 'B->A  %8.3f s  %s statements printed\n' "$ba" "$ba_statements"
printf 'both  %8.3f s  (%d pt-table-sync processes, one per table and direction)\n' \
  "$(awk -v a="$ab" -v b="$ba" 'BEGIN { printf "%.3f", a + b }')" $((2 * ${#tables[@]}))
