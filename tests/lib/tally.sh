# PASS/FAIL bookkeeping shared by the host-check stages (tests/hosts,
# tests/lv2). Source it, set check_py to the stage's checker script and
# check_timeout to how long one checker run may take (seconds), then call
# pass/fail/check and end with finish.
passed=0
failed=0
pass() { echo "PASS $1: $2"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
finish() {
    echo "$passed passed, $failed failed"
    [[ $failed -eq 0 ]]
    exit $?
}
# Runs "$check_py" with the arguments and adds its PASS/FAIL lines to the
# tally; a run that gives no verdict at all counts as a failure.
check() {
    local out rc
    out=$(timeout -k 5 "${check_timeout:-30}" python3 "$check_py" "$@" 2>&1)
    rc=$?
    echo "$out"
    local p f
    p=$(grep -c '^PASS ' <<<"$out")
    f=$(grep -c '^FAIL ' <<<"$out")
    passed=$((passed + p))
    failed=$((failed + f))
    if [[ $p -eq 0 && $f -eq 0 ]]; then
        fail "$(basename "$check_py" .py)_$1" "no verdict (exit status $rc): see output above"
    fi
}
show_log() {
    echo "---- last lines of $1"
    tail -n "${2:-25}" "$1" | sed 's/^/    /'
    echo "----"
}
