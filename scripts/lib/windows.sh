# The Windows build's pieces, shared by scripts/package-windows and scripts/test-windows.
# Source after common.sh, then:
#   windows_ensure_packages   installs the cross compiler, wine and NSIS when missing
#   windows_libraries         cross-builds Qt (gui, widgets) and Connector/C from Debian's
#                             source packages, once per pair of versions, into the cache;
#                             sets CONFERENCIA_WIN_PREFIX to the folder they are installed in
#   windows_build DIR         cross-builds the program into DIR (Release), beside its DLLs in DIR/bin
# CONFERENCIA_WIN_CACHE names the cache (default /var/cache/conferencia-win); the libraries
# built there stay for later runs, so only a fresh machine pays for them.

WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 nsis dpkg-dev xvfb xauth xdotool imagemagick python3
)
WINDOWS_TOOLCHAIN=$CONFERENCIA_ROOT/cmake/mingw-w64-x86_64.cmake
WINDOWS_TRIPLET=x86_64-w64-mingw32

windows_ensure_packages() {
  ensure_packages && ensure_packages "${WINDOWS_PACKAGES[@]}"
}

# The version of the source package a binary package was built from.
windows_source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

# Fetches source package NAME at VERSION into DIR with apt configured in DIR alone: the
# system's own apt lists and sources stay as they are. The deb-src entries are the same
# archives and suites the system's deb entries name.
windows_fetch_source() {
  local name=$1 version=$2 dir=$3
  local apt=$dir/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$apt/preferences.d"
  : >"$apt/sources.list"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >>"$apt/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      "$f" >"$apt/sources.list.d/$(basename "$f")"
  done
  local opts=(
    -o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/sources.list.d"
    -o "Dir::Etc::preferencesparts=$apt/preferences.d"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root"
  )
  apt-get "${opts[@]}" update -q >"$dir/apt-update.log" 2>&1 || { cat "$dir/apt-update.log" >&2; return 1; }
  (cd "$dir" && apt-get "${opts[@]}" source -q "$name=$version") >"$dir/apt-source-$name.log" 2>&1 \
    || { cat "$dir/apt-source-$name.log" >&2; return 1; }
}

# Jobs for the libraries' builds; other builds may share the machine.
WINDOWS_JOBS=${CONFERENCIA_WIN_JOBS:-$(( $(nproc) > 6 ? 6 : $(nproc) ))}

# Cross-builds qtbase from SOURCE into PREFIX: Core, Gui and Widgets with the Windows
# platform plugin, nothing else. The host tools (moc, uic, rcc) are Debian's own, which is
# why the version must be the host Qt's.
windows_build_qt() {
  local src=$1 build=$2 prefix=$3
  local map="-ffile-prefix-map=$src=/qtbase -ffile-prefix-map=$build=/qtbase-build"
  # The Debian tarball lacks 3rdparty/wintab, so no tablet events; without Direct2D the
  # plugin cannot link DirectWrite either.
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_AVOID_CMAKE_ARCHIVING_API=ON \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_MANUAL_TESTS=OFF -DQT_GENERATE_SBOM=OFF \
    -DFEATURE_gui=ON -DFEATURE_widgets=ON \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF -DFEATURE_xml=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_sql_sqlite=OFF -DFEATURE_style_windowsvista=ON \
    || return 1
  cmake --build "$build" -j"$WINDOWS_JOBS" || return 1
  cmake --install "$build" || return 1
}

# Cross-builds Connector/C (the mariadb source package's libmariadb/) from SOURCE into
# PREFIX: TLS through Windows' own Schannel, and every authentication plugin a server may
# ask for built into the DLL, so no plugin folder has to travel with the program.
windows_build_connector() {
  local src=$1 build=$2 prefix=$3
  local map="-ffile-prefix-map=$src=/libmariadb -ffile-prefix-map=$build=/libmariadb-build"
  local plugins=() p
  for p in DIALOG CLIENT_ED25519 CACHING_SHA2_PASSWORD SHA256_PASSWORD MYSQL_CLEAR_PASSWORD \
      MYSQL_OLD_PASSWORD AUTH_GSSAPI_CLIENT; do
    plugins+=("-DCLIENT_PLUGIN_$p=STATIC")
  done
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="$map" \
    -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=OFF \
    -DCLIENT_PLUGIN_REMOTE_IO=OFF -DCLIENT_PLUGIN_ZSTD=OFF -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC "${plugins[@]}" \
    || return 1
  cmake --build "$build" -j"$WINDOWS_JOBS" || return 1
  cmake --install "$build" || return 1
}

# Cross-builds the program into DIR against the libraries in CONFERENCIA_WIN_PREFIX and puts
# beside it, in DIR/bin, every DLL it loads: Qt's, the Windows platform plugin and the style,
# Connector/C and the compiler's run-time libraries.
windows_build() {
  local dir=$1
  local map="-ffile-prefix-map=$CONFERENCIA_ROOT=/conferencia -ffile-prefix-map=$dir=/conferencia-build"
  # CMake keeps the libraries it found: a build made against another pair of them (older
  # versions, another cache) starts again.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qxF "CONFERENCIA_WIN_PREFIX:PATH=$CONFERENCIA_WIN_PREFIX" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  CONFERENCIA_WIN_PREFIX=$CONFERENCIA_WIN_PREFIX cmake -S "$CONFERENCIA_ROOT" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$CONFERENCIA_WIN_PREFIX" -DCONFERENCIA_WIN_PREFIX:PATH="$CONFERENCIA_WIN_PREFIX" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CXX_FLAGS="$map" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_TESTING=OFF || return 1
  CONFERENCIA_WIN_PREFIX=$CONFERENCIA_WIN_PREFIX cmake --build "$dir" -j"$WINDOWS_JOBS" --target conferencia || return 1
  local bin=$dir/bin
  rm -rf "$bin"
  mkdir -p "$bin/platforms" "$bin/styles"
  cp "$dir/app/conferencia.exe" "$bin/"
  cp "$CONFERENCIA_WIN_PREFIX"/bin/Qt6{Core,Gui,Widgets}.dll "$bin/"
  cp "$CONFERENCIA_WIN_PREFIX/plugins/platforms/qwindows.dll" "$bin/platforms/"
  if [ -d "$CONFERENCIA_WIN_PREFIX/plugins/styles" ]; then
    cp "$CONFERENCIA_WIN_PREFIX"/plugins/styles/*.dll "$bin/styles/"
  fi
  cp "$CONFERENCIA_WIN_PREFIX/lib/mariadb/libmariadb.dll" "$bin/"
  local gcc_dir dll
  gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do cp "$gcc_dir/$dll" "$bin/"; done
  cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$bin/"
  # The same inputs give the same bytes: strip leaves no time stamp when told the date.
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0} find "$bin" -name '*.dll' -o -name '*.exe' | while read -r f; do
    SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0} x86_64-w64-mingw32-strip --strip-unneeded "$f"
  done
}

windows_libraries() {
  local qt_version mariadb_version
  qt_version=$(windows_source_version qt6-base-dev)
  mariadb_version=$(windows_source_version libmariadb-dev)
  local cache=${CONFERENCIA_WIN_CACHE:-/var/cache/conferencia-win}
  # Keyed by both versions (less the epoch): an upgraded host Qt, whose tools must match
  # the libraries, builds a new pair.
  local key="qt-${qt_version#*:}_mariadb-${mariadb_version#*:}"
  CONFERENCIA_WIN_PREFIX=$cache/$key
  export CONFERENCIA_WIN_PREFIX
  if [ -f "$CONFERENCIA_WIN_PREFIX/.complete" ]; then
    log "Windows libraries from $CONFERENCIA_WIN_PREFIX"
    return 0
  fi
  log "Cross-building Qt $qt_version and Connector/C $mariadb_version into $CONFERENCIA_WIN_PREFIX"
  mkdir -p "$cache"
  local work
  work=$(mktemp -d "$cache/build.XXXXXX")
  # Built under its own name, then renamed: a run that stops halfway leaves no cache entry
  # that looks complete.
  local prefix=$work/prefix start
  (
    set -e
    start=$SECONDS
    mkdir -p "$work/qt" "$work/mariadb"
    windows_fetch_source qt6-base "$qt_version" "$work/qt"
    windows_fetch_source mariadb "$mariadb_version" "$work/mariadb"
    local qt_src mariadb_src
    qt_src=$(find "$work/qt" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')
    mariadb_src=$(find "$work/mariadb" -mindepth 1 -maxdepth 1 -type d -name 'mariadb-*')
    start=$SECONDS
    windows_build_connector "$mariadb_src/libmariadb" "$work/mariadb-build" "$prefix" >"$work/mariadb-build.log" 2>&1 \
      || { tail -50 "$work/mariadb-build.log" >&2; exit 1; }
    log "Connector/C built in $((SECONDS - start)) s"
    start=$SECONDS
    windows_build_qt "$qt_src" "$work/qt-build" "$prefix" >"$work/qt-build.log" 2>&1 \
      || { tail -50 "$work/qt-build.log" >&2; exit 1; }
    log "Qt built in $((SECONDS - start)) s"
  ) || { log "The Windows libraries failed to build; the logs are in $work"; return 1; }
  touch "$prefix/.complete"
  rm -rf "$CONFERENCIA_WIN_PREFIX"
  mv "$prefix" "$CONFERENCIA_WIN_PREFIX"
  rm -rf "$work"
}
