#!/bin/sh
# usage: install_test.sh BUILD_DIR
# Installs the build into a scratch folder as `make install DESTDIR=...` does (prefix
# /usr/local) and checks what a desktop needs to start the program with root rights.
set -eu
build=$1
scratch=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$scratch" cmake --install "$build" --prefix /usr/local >/dev/null

folder="$scratch/usr/local/lib/corv-file-recovery"
program=/usr/local/lib/corv-file-recovery/corv-file-recovery
entry="$scratch/usr/local/share/applications/corv-file-recovery.desktop"
icon="$scratch/usr/local/share/icons/hicolor/256x256/apps/corv-file-recovery.png"
policy="$scratch/usr/share/polkit-1/actions/com.corvanta.filerecovery.policy"

for f in corv-file-recovery tool Extract Player Player1; do
  [ -x "$folder/$f" ] || fail "$f is not in the program folder"
done
[ -f "$folder/config.ini" ] && [ -f "$folder/Languages/English.ini" ] || fail "no texts beside the program"
[ "$(readlink "$scratch/usr/local/bin/corv-file-recovery")" = "../lib/corv-file-recovery/corv-file-recovery" ] ||
  fail "no link in bin"
[ -f "$icon" ] || fail "no icon"
file "$icon" | grep -q "PNG image data, 256 x 256" || fail "the icon is no 256x256 PNG"
stray=$(find "$scratch" \( -type f -o -type l \) ! -path "$scratch/usr/local/*" \
        ! -path "$scratch/usr/share/polkit-1/actions/*")
[ -z "$stray" ] || fail "files outside the prefix and polkit's folder: $stray"

# The entry starts the installed program through pkexec, and the action names that program.
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate missing (scripts/install-deps.sh test)"
desktop-file-validate "$entry" || fail "the menu entry does not validate"
grep -qx "Exec=pkexec $program" "$entry" || fail "the entry does not start $program through pkexec"
grep -qx "Icon=corv-file-recovery" "$entry" || fail "the entry's icon"
# What the entry runs comes with the program's own packages (install-deps.sh run).
here=$(cd "$(dirname "$0")/../.." && pwd)
run_lists=$(ls "$here/scripts/packages.txt" "$here"/scripts/packages.d/*.txt | grep -v '/test-\|/bench-')
launcher=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
package=$(dpkg-query -S "$(command -v "$launcher")" 2>/dev/null | sed -n '1s/:.*//p')
[ -n "$package" ] || fail "$launcher, which the entry runs, is not installed"
grep -qx "$package" $run_lists || fail "$launcher ($package) is on none of the program's package lists"
xmllint --noout --nonet "$policy" || fail "the policy is not well-formed"
annotation() {
  xmllint --nonet --xpath "string(//action[@id='com.corvanta.filerecovery.run']/annotate[@key='$1'])" "$policy"
}
[ "$(annotation org.freedesktop.policykit.exec.path)" = "$program" ] || fail "the policy's exec.path"
[ "$(annotation org.freedesktop.policykit.exec.allow_gui)" = "true" ] || fail "the policy's allow_gui"
echo "installed: program folder, link, menu entry, icon, polkit action"
