#!/usr/bin/env bash
# Builds the libraries of the Windows build (curl with OpenSSL and nghttp2, OpenSSL, libsodium,
# Brotli, ICU's common library with only the UTS #46 data, GoogleTest, cpp-httplib's header)
# from Debian's own source packages, statically, with mingw-w64. Debian ships none of them for
# mingw. The result lives under the user's cache folder, in a folder keyed by the source versions
# and the recipe's revision, and is reused while it is there; a build cut short goes on from the
# last library it finished.
#
#   tools/windows-libs.sh            build when missing; print the folder
#   tools/windows-libs.sh --prefix   print the folder of the current versions; fail if not built
#   tools/windows-libs.sh --refresh  read Debian's source lists afresh first
#
# The source lists are the script's own (under the cache folder): the machine's apt configuration
# stays as it is. DM_WINDOWS_LIBS_JOBS sets the parallel jobs (4).
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/dunmarrow/windows-libs
jobs=${DM_WINDOWS_LIBS_JOBS:-4}
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres
mode=build
case "${1:-}" in
  --prefix) mode=prefix ;;
  --refresh) mode=refresh ;;
  "") ;;
  *) echo "usage: $0 [--prefix | --refresh]" >&2; exit 2 ;;
esac

# Raised whenever a change below (or in cmake/mingw-w64-x86_64.cmake) changes what is built.
recipe=1
sources="curl openssl libsodium brotli icu nghttp2 cpp-httplib"
apt_dir=$cache/apt
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# The main suite and its updates: the security suite's source files have answered 404.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
cat > "$apt_dir/sources.list" <<EOF
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
EOF
refresh_lists() { apt-get "${apt_opts[@]}" -q update >&2; }
if [ "$mode" = refresh ] || ! ls "$apt_dir/lists/"*_Sources* >/dev/null 2>&1; then
  [ "$mode" = prefix ] && { echo "no source lists yet: run $0" >&2; exit 1; }
  refresh_lists
fi

source_version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -1
}
versions=""
for s in $sources; do
  v=$(source_version "$s")
  [ -n "$v" ] || { echo "no source package $s in the lists" >&2; exit 1; }
  versions+="$s $v"$'\n'
done
# Installed packages whose files are used as they are: GoogleTest's sources, JSON's headers.
for p in googletest nlohmann-json3-dev icu-devtools; do
  versions+="$p $(dpkg-query -W -f='${Version}' "$p")"$'\n'
done
versions+="recipe $recipe"$'\n'
key=$(printf '%s' "$versions" | sha256sum | cut -c1-16)
prefix=$cache/$key

if [ -f "$prefix/VERSIONS" ]; then echo "$prefix"; exit 0; fi
[ "$mode" = prefix ] && { echo "not built: run $0" >&2; exit 1; }

exec 9>"$cache/lock"
flock 9
if [ -f "$prefix/VERSIONS" ]; then echo "$prefix"; exit 0; fi
start=$(date +%s)
work=$cache/work-$key
# Built in place (the libraries' package files name their folder); VERSIONS, written last, marks
# it complete. A folder without it is what an interrupted build left: the libraries that it
# finished (a stamp in the work folder each) stay, the others are built afresh.
stage=$prefix
mkdir -p "$work" "$stage/include" "$stage/lib/pkgconfig"
cd "$work"
log() { echo "windows-libs: $* ($(( $(date +%s) - start )) s)" >&2; }

# Downloads the source package once (kept beside the builds) and unpacks it, Debian's patches
# applied, into the work folder; prints where.
fetch() {
  local name=$1 version
  version=$(source_version "$name")
  local kept=$cache/sources/$name-${version//[:~+]/_}
  if [ ! -f "$kept/.complete" ]; then
    rm -rf "$kept"
    mkdir -p "$kept"
    (cd "$kept" && { apt-get "${apt_opts[@]}" -q -d source "$name=$version" >&2 ||
      { refresh_lists && apt-get "${apt_opts[@]}" -q -d source "$name=$version" >&2; }; })
    touch "$kept/.complete"
  fi
  rm -rf "$work/src-$name"
  dpkg-source -x "$kept"/*.dsc "$work/src-$name" >/dev/null 2>&1
  echo "$work/src-$name"
}
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DDM_WINDOWS_LIBS="$stage"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib -G Ninja)

build_brotli() {
  local src; src=$(fetch brotli)
  local lib
  for lib in common dec enc; do
    mkdir -p "$work/brotli/$lib"
    for c in "$src"/c/$lib/*.c; do
      echo "$CC -O2 -I$src/c/include -c $c -o $work/brotli/$lib/$(basename "$c" .c).o"
    done
  done | xargs -P "$jobs" -I{} sh -c '{}'
  for lib in common dec enc; do
    $AR rcs "$stage/lib/libbrotli$lib.a" "$work/brotli/$lib"/*.o
  done
  cp -r "$src/c/include/brotli" "$stage/include/"
  local v; v=$(source_version brotli); v=${v%%-*}
  for lib in common dec enc; do
    local req=""; [ $lib = common ] || req="Requires: libbrotlicommon"
    cat > "$stage/lib/pkgconfig/libbrotli$lib.pc" <<EOF
prefix=$stage
Name: libbrotli$lib
Description: Brotli $lib library
Version: $v
$req
Libs: -L\${prefix}/lib -lbrotli$lib
Cflags: -I\${prefix}/include
EOF
  done
}

build_sodium() {
  local src; src=$(fetch libsodium)
  (cd "$src" && { [ -x configure ] || autoreconf -fi >/dev/null; } &&
    ./configure -q --host=$host --prefix="$stage" --libdir="$stage/lib" --disable-shared --enable-static \
      --disable-ssp --disable-dependency-tracking >/dev/null &&
    make -s -j"$jobs" >/dev/null && make -s install >/dev/null)
  # Static on Windows: the headers must not ask for DLL imports.
  sed -i 's|^Cflags: \(.*\)|Cflags: \1 -DSODIUM_STATIC|' "$stage/lib/pkgconfig/libsodium.pc"
}

build_openssl() {
  local src; src=$(fetch openssl)
  (cd "$src" && perl Configure mingw64 no-shared no-tests no-module \
      --prefix="$stage" --libdir=lib --openssldir="$stage/ssl" CC="$CC" AR="$AR" RANLIB="$RANLIB" RC="$RC" \
      >/dev/null && make -s -j"$jobs" build_libs >/dev/null && make -s install_dev >/dev/null)
}

build_nghttp2() {
  local src; src=$(fetch nghttp2)
  cmake -S "$src" -B "$work/nghttp2" "${toolchain[@]}" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DBUILD_TESTING=OFF -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
    -DHAVE_CLOCK_GETTIME=OFF >/dev/null  # winpthreads' clock_gettime beside GetTickCount64 leaves a function out
  cmake --build "$work/nghttp2" -j "$jobs" >/dev/null
  cmake --install "$work/nghttp2" >/dev/null
}

build_curl() {
  local src; src=$(fetch curl)
  # HTTP and HTTPS through OpenSSL (with HTTP/2): what the launcher speaks, nothing more.
  cmake -S "$src" -B "$work/curl" "${toolchain[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$stage/include" -DNGHTTP2_LIBRARY="$stage/lib/libnghttp2.a" \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=OFF >/dev/null
  cmake --build "$work/curl" -j "$jobs" >/dev/null
  cmake --install "$work/curl" >/dev/null
}

build_icu() {
  local src; src=$(fetch icu)
  local v; v=$(source_version icu); v=${v%%-*}
  local major=${v%%.*}
  # ICU's cross build wants a host build for its tools; Debian's icu-devtools are those tools,
  # and only the common library is built here, which runs none of them.
  local hostbuild=$work/icu-host
  mkdir -p "$hostbuild/config" "$hostbuild/bin"
  local tool
  for tool in icupkg genccode gencmn pkgdata genrb; do ln -sf "$(command -v $tool)" "$hostbuild/bin/$tool"; done
  cat > "$hostbuild/config/icucross.mk" <<EOF
CROSS_ICU_VERSION=$v
TOOLEXEEXT=
TOOLBINDIR=$hostbuild/bin
TOOLLIBDIR=/usr/lib
INVOKE=
EOF
  touch "$hostbuild/config/icucross.inc"
  rm -rf "$work/icu" "$work/icu-data"
  mkdir -p "$work/icu/lib"
  (cd "$work/icu" && CPPFLAGS=-DU_STATIC_IMPLEMENTATION "$src/source/configure" -q --host=$host \
      --with-cross-build="$hostbuild" --prefix="$stage" --enable-static --disable-shared --disable-tools \
      --disable-extras --disable-icuio --disable-layoutex --disable-tests --disable-samples >/dev/null &&
    make -s -j"$jobs" -C common >/dev/null)
  cp "$work/icu/lib/"*icuuc*.a "$stage/lib/libicuuc.a"
  mkdir -p "$stage/include/unicode"
  cp "$src/source/common/unicode/"*.h "$stage/include/unicode/"
  # The data: a package holding only the UTS #46 mapping, linked in as ICU's common data.
  local data=$work/icu-data
  mkdir -p "$data"
  cp "$src/source/data/in/uts46.nrm" "$data/"
  (cd "$data" && icupkg -tl -s . -a uts46.nrm new "icudt${major}l.dat" &&
    genccode -d . "icudt${major}l.dat" >/dev/null &&
    # The C form is named after the file; ICU looks for the entry point without the "l".
    sed -i "s/\\bicudt${major}l_dat\\b/icudt${major}_dat/" "icudt${major}l_dat.c" &&
    $CC -O2 -DU_STATIC_IMPLEMENTATION -I"$stage/include" -c "icudt${major}l_dat.c" -o icudata.o &&
    $AR rcs "$stage/lib/libicudata.a" icudata.o)
  cat > "$stage/lib/pkgconfig/icu-uc.pc" <<EOF
prefix=$stage
Name: icu-uc
Description: ICU common library with the UTS #46 data only
Version: $v
Libs: -L\${prefix}/lib -licuuc -licudata
Cflags: -I\${prefix}/include -DU_STATIC_IMPLEMENTATION
EOF
}

build_gtest() {
  cmake -S /usr/src/googletest -B "$work/googletest" "${toolchain[@]}" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$work/googletest" -j "$jobs" >/dev/null
  cmake --install "$work/googletest" >/dev/null
}

# Header-only: cpp-httplib's single header from its source package (Debian's own header is the
# split one), JSON's headers and package files as Debian installs them.
build_headers() {
  local src; src=$(fetch cpp-httplib)
  cp "$src/httplib.h" "$stage/include/"
  local v; v=$(source_version cpp-httplib); v=${v%%+*}; v=${v%%-*}
  cat > "$stage/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$stage
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (single header)
Version: $v
Libs: -lws2_32 -lcrypt32
Cflags: -I\${prefix}/include -DCPPHTTPLIB_OPENSSL_SUPPORT
EOF
  cp -r /usr/include/nlohmann "$stage/include/"
  mkdir -p "$stage/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
}

# Each step runs where errexit holds (never as part of an && list), so a failed command ends it.
step() {
  local step_start
  step_start=$(date +%s)
  if [ -f "$work/done-$1" ]; then log "$1 built before"; return; fi
  rm -rf "$work/$1" "$work/src-$1"
  "build_$1"
  touch "$work/done-$1"
  log "$1 built in $(( $(date +%s) - step_start )) s"
}
# OpenSSL and ICU take the longest and depend on nothing: they run beside the rest.
( step openssl; step nghttp2; step curl ) > "$work/openssl-curl.log" 2>&1 &
chain=$!
( step icu ) > "$work/icu.log" 2>&1 &
icu=$!
step brotli
step sodium
step headers
step gtest
wait $chain || { cat "$work/openssl-curl.log" >&2; exit 1; }
wait $icu || { cat "$work/icu.log" >&2; exit 1; }
cat "$work/openssl-curl.log" "$work/icu.log" >&2

# Everything is static: what a library needs at link time is part of its own Libs.
for pc in "$stage"/lib/pkgconfig/*.pc; do
  private=$(sed -n 's/^Libs.private: *//p' "$pc")
  [ -n "$private" ] && sed -i "s|^Libs: \(.*\)|Libs: \1 $private|; /^Libs.private:/d" "$pc"
done
printf '%s' "$versions" > "$stage/VERSIONS"
rm -rf "$work"
log "all built in $prefix"
echo "$prefix"
