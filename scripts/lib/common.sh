# Helpers shared by the build, test and demo scripts. Source this file from bash.
#   CONFERENCIA_ROOT            the repository root (set on sourcing)
#   ensure_packages [PKG...]    installs the Debian packages the scripts need (or those named),
#                               if any are missing
#   build_project [ARGS...]     configures and builds into $CONFERENCIA_ROOT/build
#   build_project_in DIR [ARGS...]  the same into DIR; ARGS go to cmake's configure step
#                               (CONFERENCIA_BUILD_TARGET=name builds only that target)
#   port_in_use PORT            true when something accepts connections on 127.0.0.1:PORT
#   log TEXT...                 prints a progress line

CONFERENCIA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export CONFERENCIA_ROOT

# mariadbd and mariadb-install-db live in /usr/sbin, which a non-login shell may lack.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH="$PATH:/usr/sbin:/sbin" ;; esac

CONFERENCIA_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libmariadb-dev libgtest-dev
  mariadb-server mariadb-client openssl
  fonts-wine fonts-liberation2
  xvfb xauth imagemagick
  desktop-file-utils man-db groff-base
  dpkg-dev file
)

log() {
  printf '==> %s\n' "$*"
}

ensure_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${CONFERENCIA_PACKAGES[@]}")
  local installed missing=() pkg
  # One dpkg-query for the whole list keeps the common case (all present) instant.
  # dpkg-query fails for a package it has never heard of (a fresh machine); under
  # pipefail that would end the calling script silently, so its status is ignored.
  installed=$( (dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true) \
    | awk '$2 == "installed" { print $1 }')
  for pkg in "${wanted[@]}"; do
    grep -qxF "$pkg" <<<"$installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "Missing packages: ${missing[*]}" >&2
      echo "Run this script as root, or install them with apt-get first." >&2
      return 1
    fi
  fi
  log "Installing missing packages: ${missing[*]}"
  # Another install under way (a second script, the system's own) is waited for.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q || return 1
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
    "${missing[@]}" || return 1
}

build_project_in() {
  local dir=$1
  shift
  local generator=()
  # A build directory keeps the generator it was first configured with; asking for
  # another one later is an error, so only a fresh directory gets to choose.
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    if command -v ninja >/dev/null 2>&1; then
      generator=(-G Ninja)
    else
      generator=(-G "Unix Makefiles")
    fi
  fi
  log "Configuring $dir"
  cmake -S "$CONFERENCIA_ROOT" -B "$dir" "${generator[@]}" "$@" || return 1
  log "Building $dir"
  local target=()
  [ -n "${CONFERENCIA_BUILD_TARGET:-}" ] && target=(--target "$CONFERENCIA_BUILD_TARGET")
  cmake --build "$dir" -j2 "${target[@]}" || return 1
}

build_project() {
  build_project_in "$CONFERENCIA_ROOT/build" "$@"
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
