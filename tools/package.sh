#!/usr/bin/env bash
# Builds the Debian package rq604 into build-package/ (or $RQ_PACKAGE_BUILD_DIR):
# a Release build with the hardening flags of Debian's own builds
# (dpkg-buildflags), stripped, its dependencies computed from the binaries.
# Prints the package's path last. docs/packaging.md tells the rest.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/setup.sh

build=${RQ_PACKAGE_BUILD_DIR:-build-package}

# Debian's build flags, all hardening on (bindnow and PIE as well). CMake
# takes CFLAGS, CXXFLAGS and LDFLAGS from the environment when it configures a
# new tree; the preprocessor flags (_FORTIFY_SOURCE) go along with them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS

# The flags count only when a tree is configured anew.
rm -f "$build/CMakeCache.txt"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}"
cmake --build "$build" --target W_rq604 rq604ctl rq604-sim rqdrivers manpages program-manpage debian-changelog

(cd "$build" && cpack -G DEB)
deb=$(ls -t "$build"/rq604_*.deb | head -n1)

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --info "$deb" || { echo "package.sh: lintian found errors" >&2; exit 1; }
fi
echo "$deb"
