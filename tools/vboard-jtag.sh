# Sourced by flash-vboard.sh and debug-vboard.sh: a virtual board with its JTAG port.
#
#   vboard_jtag WORK_DIR VBOARD_ARGS...
#
# starts BUILD's vboard --jtag 0 VBOARD_ARGS... in the background (standard output in
# WORK_DIR/console.txt, standard error in WORK_DIR/vboard.txt), sets vboard_pid, and sets
# jtag_port to the port it offers once it says so; ends the script when it does not.
vboard_jtag() {
  local work=$1
  shift
  : > "$work/vboard.txt"
  "$build/vboard/vboard" --jtag 0 "$@" > "$work/console.txt" 2> "$work/vboard.txt" &
  vboard_pid=$!
  jtag_port=
  for _ in $(seq 1000); do
    jtag_port=$(sed -n 's/.*JTAG port is on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/vboard.txt")
    [ -n "$jtag_port" ] && return 0
    sleep 0.01
  done
  cat "$work/vboard.txt" >&2
  echo "$(basename "$0"): vboard did not offer its JTAG port" >&2
  exit 1
}
