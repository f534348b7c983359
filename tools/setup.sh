#!/usr/bin/env bash
# Installs what the project needs to build and test, when it is missing.
# A machine that already has everything does no network I/O.
# Run as root on Debian 12 (non-interactive).
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ pkg-config
  libgtest-dev googletest libgmock-dev
  qt6-base-dev qt6-translations-l10n libgl1-mesa-dev
  libmodbus-dev libcli11-dev nlohmann-json3-dev libssl-dev
  socat xvfb xauth imagemagick libxcb1-dev
  python3-pymodbus python3-serial python3-serial-asyncio python3-crcmod python3-jsonschema
  libbenchmark-dev clang libclang-rt-14-dev clang-format
  locales fonts-dejavu-core iproute2 util-linux
  dpkg-dev lintian help2man appstream desktop-file-utils xdotool gettext
)

# The tests check number parsing under a process locale whose decimal
# separator is the comma.
test_locale=cs_CZ.UTF-8

script_name=setup.sh
# shellcheck source=tools/packages.sh
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
install_missing -- "${packages[@]}"

has_locale() {
  locale -a 2>/dev/null | grep -qix "${test_locale%%.*}\.utf-\?8"
}
if ! has_locale; then
  echo "setup.sh: generating locale $test_locale"
  if grep -q "^# *$test_locale UTF-8" /etc/locale.gen 2>/dev/null; then
    as_root sed -i "s/^# *$test_locale UTF-8/$test_locale UTF-8/" /etc/locale.gen
  elif ! grep -q "^$test_locale UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$test_locale UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  fi
  as_root locale-gen
fi
