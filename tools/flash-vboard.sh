#!/usr/bin/env bash
# make flash-vboard: the real board's flash commands (make flash) against the virtual board.
#
#   tools/flash-vboard.sh BUILD_DIR
#
# A virtual board boots from reset and offers its JTAG port (vboard --jtag); OpenOCD, with the
# board's own configuration (ADAPTER=vboard), erases the flash's sectors the image needs, programs
# BUILD_DIR/firmware/qarn.bin at 0, verifies and resets it: the Makefile's FLASH_COMMANDS, as
# `make flash` runs them on the real board. The board then boots Qarn from that flash (its console is printed) and a scenario drives
# it to the main screen (tests/scenarios/flash_vboard.yaml). Ends with status 0 when all of it
# happened.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
command -v openocd >/dev/null || { echo "flash-vboard: needs openocd (tools/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
vboard_pid=
cleanup() {
  if [ -n "$vboard_pid" ]; then kill "$vboard_pid" 2>/dev/null && wait "$vboard_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$root/tools/vboard-jtag.sh"
vboard_jtag "$work" --script "$root/tests/scenarios/flash_vboard.yaml" --until 1200 "$build/firmware/qarn.elf"
port=$jtag_port
echo "flash-vboard: OpenOCD programs $build/firmware/qarn.bin into the virtual board's flash (127.0.0.1:$port)"
openocd -c "set ADAPTER vboard; set VBOARD_PORT $port" -f "$root/tools/qarn-openocd.cfg" \
  -c "gdb_port disabled; telnet_port disabled; tcl_port disabled" \
  -c "$(sed -n 's/^FLASH_COMMANDS = //p' "$root/Makefile" | sed "s|\$(BUILD)|$build|")"
status=0
wait "$vboard_pid" || status=$?
vboard_pid=
cat "$work/console.txt"
grep -v '^vboard: stack ' "$work/vboard.txt" >&2 || true
[ "$status" -eq 0 ] && echo "flash-vboard: the board booted Qarn from its flash and reached the main screen"
exit "$status"
