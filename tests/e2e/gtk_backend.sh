#!/bin/bash
# The GTK backend's in-process tests (tests/window/gtk), on this harness's display.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

tests="$E2E_BUILD/tests/window/vela_gtk_tests"
[[ -x "$tests" ]] || e2e_fail "build vela_gtk_tests first"
e2e_start gtk-tests "$tests"
e2e_wait_exit "$E2E_PID" 300
[[ "$E2E_RC" == 0 ]] || e2e_fail "vela_gtk_tests: exit $E2E_RC: $(tail -n 40 "$E2E_TMP/gtk-tests.log")"
e2e_log "PASS"
