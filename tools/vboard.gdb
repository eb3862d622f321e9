# GDB settings for the virtual board (vboard --gdb PORT):
#   gdb-multiarch -x tools/vboard.gdb -ex 'target remote :1234' build/firmware/qarn.elf
set architecture arm
# After `monitor reset` (or any monitor command) GDB still holds the registers it read before;
# reading them again shows the processor where the board has put it.
define hookpost-monitor
  maintenance flush register-cache
end
