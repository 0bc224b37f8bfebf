#!/usr/bin/env bash
# Runs the parts of the suite one after another (`make test` calls it) and fails, naming the
# part and what appeared or changed, when the suite touched the data or settings homes of root
# or of the user who ran it (~/.local/share and ~/.config, and $XDG_DATA_HOME, $XDG_CONFIG_HOME
# when set). Every test process has homes of its own (tests/isolated_home.cpp), so nothing may.
#  - As root: in a private mount namespace an empty tmpfs lies over each of those folders, so
#    the suite neither sees nor changes what a person keeps there, and anything written there
#    is caught. A folder that does not exist yet is made empty for the run and removed after.
#  - Otherwise, or when no namespace can be made: the program's own entries in them
#    (CorvFileRecovery, Corvanta, QtProject.conf) are listed before and after each part.
#   usage: scripts/home-guard.sh MAKE PART...
set -uo pipefail

if [ "${1:-}" = "--inside" ]; then
  inside=1
  shift
else
  inside=0
fi
make_cmd="$1"
shift

# The homes to watch, one a line, without repeats.
watched_folders() {
  local homes=() home
  homes+=("$(getent passwd 0 | cut -d: -f6)")
  [ -n "${SUDO_USER:-}" ] && homes+=("$(getent passwd "$SUDO_USER" | cut -d: -f6)")
  homes+=("$(getent passwd "$(id -u)" | cut -d: -f6)" "${HOME:-}")
  for home in "${homes[@]}"; do
    [ -n "$home" ] && [ "$home" != / ] && [ -d "$home" ] &&
      printf '%s\n%s\n' "$home/.local/share" "$home/.config"
  done
  for xdg in "${XDG_DATA_HOME:-}" "${XDG_CONFIG_HOME:-}"; do
    [[ "$xdg" == /* ]] && [ -d "$xdg" ] && printf '%s\n' "$xdg"
  done
}
mapfile -t folders < <(watched_folders | awk '!seen[$0]++')

fail_part() {
  echo "home-guard: the suite's part '$1' touched a real home folder (a test ran outside its own):" >&2
  printf '%s\n' "$2" | grep -v '^$' | head -n 50 >&2
  exit 1
}

# Root inside its namespace: tmpfs over each folder, then every part, each checked after.
if [ "$inside" = 1 ]; then
  for f in "${folders[@]}"; do
    [ -d "$f" ] || continue
    mount -t tmpfs -o "mode=$(stat -c %a "$f"),uid=$(stat -c %u "$f"),gid=$(stat -c %g "$f")" \
      corv-home-guard "$f" || { echo "home-guard: cannot cover $f" >&2; exit 1; }
  done
  for part in "$@"; do
    "$make_cmd" "$part" || exit $?
    found=""
    for f in "${folders[@]}"; do
      [ -d "$f" ] || continue
      found+="$(find "$f" -mindepth 1 -printf '%p (changed %TY-%Tm-%Td %TT)\n' 2>/dev/null)
"
    done
    [ -n "${found//$'\n'/}" ] && fail_part "$part" "$found"
  done
  echo "home-guard: no part of the suite touched ${folders[*]}"
  exit 0
fi

if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  made=()
  for f in "${folders[@]}"; do
    [ -e "$f" ] && continue
    # Made empty for the run, so a tmpfs can cover it; removed again below while empty.
    probe="$f"
    while [ ! -e "$(dirname "$probe")" ]; do probe="$(dirname "$probe")"; done
    mkdir -p "$f" && made+=("$f")
    while [ "$f" != "$probe" ]; do f="$(dirname "$f")"; made+=("$f"); done
  done
  cleanup() { for f in "${made[@]}"; do rmdir "$f" 2>/dev/null; done; }
  trap cleanup EXIT
  unshare --mount --propagation private "$0" --inside "$make_cmd" "$@"
  exit $?
fi

# Without a namespace: the program's own entries before and after each part.
snapshot() {
  for f in "${folders[@]}"; do
    [ -d "$f" ] || continue
    find "$f" -maxdepth 1 \( -name 'CorvFileRecovery*' -o -name Corvanta -o -name QtProject.conf \) \
      -exec find {} -printf '%p %s %T@\n' \; 2>/dev/null
  done | sort
}
before="$(snapshot)"
for part in "$@"; do
  "$make_cmd" "$part" || exit $?
  after="$(snapshot)"
  if [ "$after" != "$before" ]; then
    fail_part "$part" "$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | grep '^[<>] .')"
  fi
done
echo "home-guard: no part of the suite changed the program's entries in ${folders[*]}"
