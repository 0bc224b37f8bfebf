#!/usr/bin/env bash
# ctest for the AddressSanitizer tree. LeakSanitizer's own tracer can crash while it stops the
# threads of a process that is ending ("Tracer caught signal 11", on a bogus range it recorded
# for the dynamic thread-local blocks of a library loaded with dlopen, such as Qt's image
# plugins), after every test in it passed: the leak check then never ran. Such a test runs once
# more with the leak check on but without that bookkeeping (intercept_tls_get_addr=0: a block
# held only there would be reported, not missed); the run names it. Any other failure stands.
#   usage: scripts/sanitizer-ctest.sh BUILD_DIR [ctest options...]
set -uo pipefail
dir="$1"
shift
ctest --test-dir "$dir" "$@" --output-on-failure
rc=$?
[ "$rc" -eq 0 ] && exit 0
failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
[ -s "$failed" ] && [ -s "$log" ] || exit "$rc"
again=()
while IFS=: read -r number name; do
  section="$(awk -v start="Testing: $name" -v stop="\"$name\" end time" \
    'index($0, start) { on = 1 } on { print } on && index($0, stop) { exit }' "$log")"
  if grep -q "Tracer caught signal" <<<"$section" && grep -q "^\[  PASSED  \]" <<<"$section" &&
     ! grep -q "^\[  FAILED  \]" <<<"$section"; then
    again+=("$number")
  else
    exit "$rc"
  fi
done <"$failed"
for number in "${again[@]}"; do
  echo "LeakSanitizer's tracer crashed after test $number passed; it runs once more without dynamic-TLS tracking"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:intercept_tls_get_addr=0" ctest --test-dir "$dir" -I "$number,$number" --output-on-failure || exit 1
done
exit 0
