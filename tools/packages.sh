# Sourced by tools/setup.sh and tools/windows.sh: root rights and Debian
# packages, the same way for both.

# as_root COMMAND...: runs the command as root: directly when this is root,
# else through sudo when there is one.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "${script_name:-tools}: root rights are needed for: $*" >&2
    return 1
  fi
}

# install_missing [APT-GET OPTION...] -- PACKAGE...: installs the packages
# that are not installed yet; nothing (and no network I/O) when none is
# missing.
install_missing() {
  local options=() missing=() p
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "${script_name:-tools}: installing ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${options[@]}" "${missing[@]}"
}
