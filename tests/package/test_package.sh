#!/usr/bin/env bash
# The Debian package end to end, without installing it: packs the built tree
# with CPack, checks the package with lintian, unpacks it with dpkg-deb -x
# into a temporary root and runs the unpacked programs with a temporary HOME:
#
#  installed layout  rq604ctl --help; rq604-sim on loopback with rq604ctl
#                    identify, config set and config show against it (the
#                    CLI finds the drivers in <root>/usr/lib/.../rq604); the
#                    simulator's COM link in the user's configuration folder
#                    and its card socket in $XDG_RUNTIME_DIR/rq604, where
#                    the drivers find them;
#                    W_rq604 started on a virtual X display and closed by
#                    its "Konec" menu key: its settings file lands in
#                    $XDG_CONFIG_HOME/rq604/ and nothing beside the program.
#  portable folder   the programs copied beside the driver libraries with a
#                    W_rq604.ini: the CLI and the program read it there and
#                    the program writes it there, nothing in the user's
#                    configuration folder.
#
# Usage: test_package.sh BUILD_DIR [DEB]   (DEB: test that package instead)
set -euo pipefail

build=$(cd "$1" && pwd)
deb=${2:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rq604-package.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

if [ -z "$deb" ]; then
  step "cpack"
  (cd "$tmp" && "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) ||
    { cat "$tmp/cpack.log" >&2; fail "cpack"; }
  deb=$(ls "$tmp"/pkg/rq604_*.deb)
fi
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

if command -v lintian >/dev/null 2>&1 && [ "${RQ_SKIP_LINTIAN:-}" != "1" ]; then
  step "lintian"
  lintian --fail-on error "$deb" || fail "lintian reports errors"
fi

step "unpack"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
for f in W_rq604 rq604ctl rq604-sim; do [ -x "$bin/$f" ] || fail "no $f in /usr/bin"; done
# Qt's own dialogs speak Czech through Qt's Czech catalog (app/Czech.h),
# which Debian ships in qt6-translations-l10n: the package depends on it.
dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -q '^ *qt6-translations-l10n\b' ||
  fail "the package does not depend on qt6-translations-l10n: $(dpkg-deb --field "$deb" Depends)"
drivers=$(dirname "$(find "$root/usr/lib" -name DSER380.DLL)")
[ "$(find "$drivers" -name '*.DLL' | wc -l)" -eq 7 ] || fail "not seven driver libraries in $drivers"
for f in "$root"/usr/share/applications/*.desktop; do
  if command -v desktop-file-validate >/dev/null 2>&1; then desktop-file-validate "$f" || fail "desktop entry"; fi
done
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metadata"
fi
for f in rq604ctl rq604-sim W_rq604; do
  zcat "$root/usr/share/man/man1/$f.1.gz" | grep -q '^\.SH' || fail "manual page of $f"
  zcat "$root/usr/share/man/man1/$f.1.gz" | grep -q 'share/doc/rq604/' || fail "the manual page of $f does not name the documentation"
done
# The documentation, its pictures with it, and the bash completion.
doc=$root/usr/share/doc/rq604
for f in README.md docs/cli.md docs/records.md docs/bus-backup.md docs/screenshots/hlavni.png; do
  [ -s "$doc/$f" ] || fail "no $f in /usr/share/doc/rq604"
done
completion=$root/usr/share/bash-completion/completions/rq604ctl
[ -f "$completion" ] || fail "no bash completion of rq604ctl"
offered=$(bash -c '. "$1"; COMP_LINE="$2 config "; COMP_POINT=${#COMP_LINE}; _rq604ctl; echo "${COMPREPLY[*]}"' \
  _ "$completion" "$root/usr/bin/rq604ctl")
[ "$offered" = "show set save load" ] || fail "the bash completion offers [$offered] after config"

# A user with nothing set up yet.
export HOME=$tmp/home
mkdir -p "$HOME"
unset XDG_CONFIG_HOME
export XDG_RUNTIME_DIR=$tmp/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
config=$HOME/.config/rq604

# Starts the simulator of folder $1 on a free loopback port, with further
# options; sets $port and $ready (its READY line).
start_sim() {
  local dir=$1 out=$tmp/sim-$RANDOM.out
  shift
  "$dir/rq604-sim" --udp 127.0.0.1:0 "$@" >"$out" 2>&1 &
  pids+=($!)
  port=
  for _ in $(seq 1 100); do
    # One read of the file: the port comes from the same READY line the
    # caller looks at, never from a later read that saw more of it.
    ready=$(grep '^READY' "$out" || true)
    port=$(sed -n 's/^READY.*udp=\([0-9]*\).*/\1/p' <<<"$ready")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$out" >&2
  fail "the simulator did not start"
}

# Runs W_rq604 of folder $1 on a virtual X display and closes it as a user
# does, with Alt+K ("&Konec"), once its main window is shown.
run_program() {
  local exe=$1/W_rq604
  QT_QPA_PLATFORM=xcb timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$0" & pid=$!
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name "RQ-604" | head -n1)
    [ -n "$wid" ] || { kill $pid; exit 1; }
    xdotool windowfocus --sync "$wid" key alt+k
    wait $pid' "$exe" || fail "W_rq604 in $1 did not run and close"
}

step "installed layout: rq604ctl --help"
"$bin/rq604ctl" --help >"$tmp/help.txt" || fail "rq604ctl --help"
grep -q identify "$tmp/help.txt" || fail "rq604ctl --help names no commands"
# The Czech catalog, found relative to the installed program.
[ -s "$root/usr/share/locale/cs/LC_MESSAGES/rq604ctl.mo" ] || fail "no Czech catalog of rq604ctl"
LANGUAGE=cs "$bin/rq604ctl" --help >"$tmp/help-cs.txt" || fail "rq604ctl --help in a Czech run"
grep -q '^Použití: ' "$tmp/help-cs.txt" || fail "rq604ctl --help in a Czech run is not Czech"
LANGUAGE=en "$bin/rq604ctl" --help >"$tmp/help-en.txt" || fail "rq604ctl --help in an English run"
grep -q '^Usage: ' "$tmp/help-en.txt" || fail "rq604ctl --help in an English run is not English"

step "installed layout: rq604ctl against rq604-sim"
start_sim "$bin" --com 7 --card KX-3380
echo "$ready"
case "$ready" in *" com7=$config/COM7 "*) ;; *) fail "the simulator's COM link is not in $config" ;; esac
case "$ready" in *" card=$XDG_RUNTIME_DIR/rq604/KX-3380.sock"*) ;; *) fail "the simulator's card socket is not in \$XDG_RUNTIME_DIR/rq604" ;; esac
"$bin/rq604ctl" -i com --com 7 identify | grep -q 'RQ-604' || fail "identify over COM7 in $config"
"$bin/rq604ctl" -i pci identify | grep -q 'RQ-604' || fail "identify over the KX-3380 socket"
lan=(-i lan --ip 127.0.0.1 --udp-port "$port")
"$bin/rq604ctl" "${lan[@]}" identify | tee "$tmp/identify.txt"
grep -q 'RQ-604' "$tmp/identify.txt" || fail "identify"
"$bin/rq604ctl" "${lan[@]}" config set aout0.range=4-20mA aout0.format=Real aout0.init=4000
"$bin/rq604ctl" "${lan[@]}" config show | tee "$tmp/show.txt"
grep -Eq '^ *aout0.range +4-20mA' "$tmp/show.txt" || fail "config show after config set"

step "installed layout: W_rq604 saves into \$XDG_CONFIG_HOME/rq604"
run_program "$bin"
[ -f "$config/W_rq604.ini" ] || fail "no settings file in $config"
[ ! -e "$bin/W_rq604.ini" ] || fail "a settings file beside the installed program"
# With XDG_CONFIG_HOME set, that folder instead; the CLI reads it too.
export XDG_CONFIG_HOME=$tmp/xdg
printf '[P\370ipojen\355]\r\nRozhran\355=RQ-3380\r\nAdresa=1\r\n[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=%s\r\n' \
  "$port" >"$tmp/lan.ini"
mkdir -p "$XDG_CONFIG_HOME/rq604"
cp "$tmp/lan.ini" "$XDG_CONFIG_HOME/rq604/W_rq604.ini"
"$bin/rq604ctl" identify | grep -q 'RQ-604' || fail "rq604ctl did not take the connection from \$XDG_CONFIG_HOME/rq604"
run_program "$bin"
LC_ALL=C grep -q 'Rozhran.*=RQ-3380' "$XDG_CONFIG_HOME/rq604/W_rq604.ini" || fail "W_rq604 did not keep the connection it read"
[ ! -e "$bin/W_rq604.ini" ] || fail "a settings file beside the installed program"
unset XDG_CONFIG_HOME

step "portable folder: settings beside the program"
portable=$tmp/portable
mkdir -p "$portable"
cp "$bin"/W_rq604 "$bin"/rq604ctl "$drivers"/*.DLL "$portable/"
rm -rf "$config"
# Adresa in hexadecimal: the program reads it and writes it back in decimal.
sed 's/^Adresa=1/Adresa=0x01/' "$tmp/lan.ini" >"$portable/W_rq604.ini"
"$portable/rq604ctl" identify | grep -q 'RQ-604' || fail "rq604ctl did not take the connection beside it"
run_program "$portable"
LC_ALL=C grep -q '^Adresa=1' "$portable/W_rq604.ini" || fail "W_rq604 did not write its settings beside it"
LC_ALL=C grep -q 'Rozhran.*=RQ-3380' "$portable/W_rq604.ini" || fail "W_rq604 did not read its settings beside it"
[ ! -e "$config" ] || fail "the portable program wrote into $config"

echo "package test: passed"
