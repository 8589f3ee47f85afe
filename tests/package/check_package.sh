#!/bin/bash
# The Debian package, made from this build tree as scripts/package makes it
# from a clean one: its control fields and file list, lintian, and that its
# manual pages and bash completion name every option --help names. As root,
# it is also installed into a throwaway root folder (never the system's):
# pellicor-cli runs from there on a fixture, the desktop program starts from
# its .desktop entry under Xvfb, and removing the package leaves nothing.
# Usage: check_package.sh BUILD_DIR FIXTURES_DIR
set -u
build=$1
fixtures=${PELLICOR_FIXTURES_DIR:-$2}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellicor-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
cli=$build/bin/pellicor-cli

# --- the package ---
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$scratch" \
    >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
version=$("$cli" --version | sed 's/^pellicor-cli //')
arch=$(dpkg --print-architecture)
deb=$scratch/pellicor_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$scratch" >&2; echo "FAIL: no $deb" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pellicor ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version '$(field Version)' is not pellicor-cli's '$version'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
# Found in the programs by dpkg-shlibdeps, with the versions they need.
for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6svg6 zlib1g libssl3; do
  echo "$depends" | sed 's/, /\n/g' | sed 's/ (.*//' | grep -qxF "$lib" || fail "Depends lacks $lib: $depends"
done
[ -n "$(field Description)" ] || fail "no Description"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./##' | sort >"$scratch/files"
cat >"$scratch/expected" <<'LIST'
usr/bin/pellicor
usr/bin/pellicor-cli
usr/share/applications/pellicor.desktop
usr/share/bash-completion/completions/pellicor-cli
usr/share/doc/pellicor/changelog.gz
usr/share/doc/pellicor/copyright
usr/share/icons/hicolor/scalable/apps/pellicor.svg
usr/share/man/man1/pellicor-cli.1.gz
usr/share/man/man1/pellicor.1.gz
usr/share/pellicor/help/index.html
LIST
diff -u "$scratch/expected" "$scratch/files" >&2 || fail "the package's files are not the expected ones"
dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep . >&2 && fail "files not owned by root"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$scratch/lintian" 2>&1 || { cat "$scratch/lintian" >&2; fail "lintian reports errors"; }
else
  fail "lintian is not installed (scripts/install-deps)"
fi
# Every dependency can be had from apt (here: is installed or known).
if command -v apt-get >/dev/null; then
  apt-get -s -q install "$deb" >"$scratch/apt" 2>&1 || { cat "$scratch/apt" >&2; fail "apt cannot install the package"; }
fi

# --- the manual pages and the completion name every option of --help ---
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
commands=$("$cli" --help | awk '/^Commands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {on = 0}')
[ -n "$commands" ] || fail "pellicor-cli --help lists no command"
helpOptions() { "$cli" "$@" --help | grep -E '^  +-' | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u; }

man_text() { MANWIDTH=200 man --warnings -l "$1" 2>"$scratch/man-warnings" | col -b; }
man_text "$unpacked/usr/share/man/man1/pellicor-cli.1.gz" >"$scratch/cli.man"
[ -s "$scratch/man-warnings" ] && { cat "$scratch/man-warnings" >&2; fail "man warns about pellicor-cli(1)"; }
man_text "$unpacked/usr/share/man/man1/pellicor.1.gz" >"$scratch/desktop.man"
[ -s "$scratch/man-warnings" ] && { cat "$scratch/man-warnings" >&2; fail "man warns about pellicor(1)"; }
grep -q '^NAME' "$scratch/desktop.man" || fail "pellicor(1) has no NAME section"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS 'EXIT STATUS' FILES ENVIRONMENT 'SEE ALSO'; do
  grep -q "^$section\$" "$scratch/cli.man" || fail "pellicor-cli(1) has no $section section"
done
# The text of one command's subsection of COMMANDS (or EXIT STATUS).
manSection() {
  awk -v top="$1" -v want="   $2" '/^[A-Z]/ {inTop = ($0 == top)} inTop && /^   [^ ]/ {on = ($0 == want); next} inTop && on' \
    "$scratch/cli.man"
}
# What the completion offers for the words given, the last one being typed.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pellicor_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$unpacked/usr/share/bash-completion/completions/pellicor-cli" pellicor-cli "$@"
}
offered=$(complete_words "")
for c in $commands --help --version; do
  echo "$offered" | grep -qx -- "$c" || fail "completion does not offer the command $c"
done
checked=0
check_command() {
  local name="$*" options offered
  options=$(helpOptions "$@")
  [ -n "$options" ] || fail "pellicor-cli $name --help names no option"
  manSection COMMANDS "$name" >"$scratch/section"
  [ -s "$scratch/section" ] || fail "pellicor-cli(1) has no subsection for $name"
  manSection 'EXIT STATUS' "$name" | grep -q '^       [0-9]' || fail "pellicor-cli(1) gives no exit status of $name"
  offered=$(complete_words "$@" -)
  for o in $options; do
    grep -qE -- "(^|[ ,])$o([ ,=]|$)" "$scratch/section" || fail "pellicor-cli(1) does not name $o under $name"
    echo "$offered" | grep -qx -- "$o" || fail "completion of pellicor-cli $name does not offer $o"
    checked=$((checked + 1))
  done
}
for c in $commands; do check_command "$c"; done
check_command inspect --plan
[ "$checked" -ge 30 ] || fail "only $checked options were checked"
# Values and operands.
[ "$(complete_words run --attachments '' | sort | tr '\n' ' ')" = "archive archive-backup remove remove-note " ] ||
  fail "completion of --attachments: $(complete_words run --attachments '')"
mkdir -p "$scratch/files-here/sub" && touch "$scratch/files-here/a.pst" "$scratch/files-here/b.txt"
[ "$(cd "$scratch/files-here" && complete_words verify '' | sort | tr '\n' ' ')" = "a.pst sub " ] ||
  fail "completion of verify's operand: $(cd "$scratch/files-here" && complete_words verify '')"

# --- installed into a throwaway root ---
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is not installed"
else
  root=$scratch/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status"
  # The dependencies are this machine's (apt-get -s above); the root folder
  # holds the package alone.
  if ! dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$scratch/dpkg" 2>&1; then
    cat "$scratch/dpkg" >&2
    fail "dpkg cannot install the package"
  fi
  usr=$root/usr
  fixture=$fixtures/emk__pstsdk__sample1.pst
  if [ ! -f "$fixture" ]; then
    fixture=$scratch/sample.pst
    "$usr/bin/pellicor-cli" sample "$fixture" --messages 10 >/dev/null || fail "the installed pellicor-cli cannot write a sample"
  fi
  # From another folder than any of the package's.
  if ! (cd / && "$usr/bin/pellicor-cli" run --target "$scratch/out" "$fixture" >"$scratch/run" 2>&1); then
    cat "$scratch/run" >&2
    fail "the installed pellicor-cli run failed"
  fi
  "$usr/bin/pellicor-cli" verify --strict "$scratch/out/$(basename "$fixture")" >/dev/null ||
    fail "the installed pellicor-cli run wrote no valid file"

  # The desktop program, started as its entry says.
  exec_line=$(sed -n 's/^Exec=//p' "$usr/share/applications/pellicor.desktop")
  [ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
  if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null && [ -n "$exec_line" ]; then
    mkdir -m 700 "$scratch/runtime"
    # On the X server, whatever platform the tests around it use.
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime PATH="$usr/bin:$PATH" xvfb-run -a sh -c '
      '"$exec_line"' & program=$!
      for i in $(seq 1 300); do
        xwininfo -root -tree | grep -q "\"Kelvane Pellicor\"" && break
        sleep 0.1
      done
      xwininfo -root -tree | grep -q "\"Kelvane Pellicor\""; shown=$?
      kill -TERM $program; wait $program; ended=$?
      [ $shown -eq 0 ] || echo "no window" >&2
      [ $ended -eq 130 ] || echo "ended with $ended" >&2
      [ $shown -eq 0 ] && [ $ended -eq 130 ]' >"$scratch/desktop" 2>&1 ||
      { cat "$scratch/desktop" >&2; fail "the desktop program did not start from its entry"; }
  else
    fail "xvfb-run or xwininfo is missing (scripts/install-deps)"
  fi

  dpkg --root="$root" --purge pellicor >"$scratch/dpkg" 2>&1 || { cat "$scratch/dpkg" >&2; fail "dpkg cannot remove the package"; }
  left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
  [ -z "$left" ] || fail "removing the package left: $left"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "the package pellicor_${version}_${arch}.deb: every check passed ($checked options)"
