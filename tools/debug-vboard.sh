#!/usr/bin/env bash
# make debug-vboard: GDB on the virtual board through OpenOCD's GDB server, as on the real board.
#
#   tools/debug-vboard.sh BUILD_DIR [GDB_ARGS...]
#
# The virtual board boots build/firmware/qarn.elf from reset and offers its JTAG port (vboard
# --jtag); OpenOCD drives it with the board's configuration (ADAPTER=vboard) and serves GDB on
# 127.0.0.1:3333; gdb-multiarch connects, resets the board halted, sets a hardware breakpoint at
# main and continues: it stops at main (the start-up code has run from flash). GDB_ARGS go to
# gdb-multiarch after that (e.g. -batch -ex "info registers pc" for a check without a prompt).
set -euo pipefail
build=${1:-build}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
for p in openocd gdb-multiarch; do
  command -v "$p" >/dev/null || { echo "debug-vboard: needs $p (tools/install-deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
. "$root/tools/vboard-jtag.sh"
vboard_jtag "$work" "$build/firmware/qarn.elf"
pids+=("$vboard_pid")
port=$jtag_port
gdb_port=${GDB_PORT:-3333}
openocd -c "set ADAPTER vboard; set VBOARD_PORT $port" -f "$root/tools/qarn-openocd.cfg" \
  -c "gdb_port $gdb_port; telnet_port disabled; tcl_port disabled" > "$work/openocd.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1000); do
  grep -q "Listening on port $gdb_port for gdb" "$work/openocd.txt" && break
  sleep 0.01
done
grep -q "Listening on port $gdb_port for gdb" "$work/openocd.txt" || { cat "$work/openocd.txt" >&2; exit 1; }
gdb-multiarch -q -nx "$build/firmware/qarn.elf" \
  -ex "set confirm off" -ex "set pagination off" \
  -ex "target extended-remote 127.0.0.1:$gdb_port" \
  -ex "monitor reset halt" -ex "hbreak main" -ex "continue" "$@"
