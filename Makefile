# The two commands of a new user: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)
# SANITIZE=1: the host side with ASan and UBSan, in a build directory of its own.
ifeq ($(SANITIZE),1)
BUILD := build-san
CMAKE_FLAGS += -DQARN_SANITIZE=ON
else
CMAKE_FLAGS += -DQARN_SANITIZE=OFF
endif

.PHONY: all deps build run-build run test bench soak fuzz clean flash flash-vboard debug-vboard

all: build

# The package check runs once, then again only when the script changes (or with `make deps`).
DEPS_STAMP := $(BUILD)/.deps-installed
deps:
	@tools/install-deps.sh
	@mkdir -p $(BUILD) && touch $(DEPS_STAMP)

$(DEPS_STAMP): tools/install-deps.sh
	@tools/install-deps.sh
	@mkdir -p $(BUILD) && touch $@

# The build says one line per target it finishes; the whole log is in $(BUILD)/build.log, and
# on a failure its errors are shown with the log's name.
SHELL := /bin/bash
define quiet_build
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >$(BUILD)/configure.log 2>&1 || \
	  { cat $(BUILD)/configure.log; echo "make: configuring failed (log: $(BUILD)/configure.log)"; exit 1; }
	@echo "building $(1) (log: $(BUILD)/build.log)"
	@set -o pipefail; cmake --build $(BUILD) -j $(JOBS) $(if $(2),--target $(2)) 2>&1 | tee $(BUILD)/build.log | \
	  sed -un 's/^.*\(Built target [^ ]*\)$$/  \1/p' || \
	  { grep -E -A3 ': error|undefined reference|CMake Error' $(BUILD)/build.log | grep -v 'ing directory' | head -40; \
	    echo "make: the build failed; the whole log is in $(BUILD)/build.log"; exit 1; }
endef

# Everything: the programs, the image, the tools and the tests.
build: $(DEPS_STAMP)
	$(call quiet_build,everything)

# Only what `make run` runs: the vboard program, the firmware image and its pictures.
run-build: $(DEPS_STAMP)
	$(call quiet_build,vboard and the firmware,vboard firmware wallpapers)

# With a display: the board in a window (its demo control plays the demo ride). Without one:
# the demo ride plays headless, then out/ holds its pictures, ride.gif, console.log, summary.txt.
DEMO ?= tests/scenarios/demo_ride.yaml
run: run-build
	@$(BUILD)/vboard/vboard --demo $(DEMO) --out out $(BUILD)/firmware/qarn.elf

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# How fast the board runs the firmware on this machine, one line per stretch.
bench: build
	@$(BUILD)/vboard/vboard-bench $(BUILD)/firmware/qarn.elf

# A long ride of the firmware with its books kept (virtual hours; prints figures as it goes).
HOURS ?= 1
SEED  ?= 1
soak: build
	@$(BUILD)/vboard/vboard-soak $(BUILD)/firmware/qarn.elf $(HOURS) $(SEED)

# libFuzzer (clang) over each target of tests/fuzz for SECONDS seconds; findings end with status 1.
SECONDS    ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz: build
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang++ (tools/install-deps.sh installs it)"; exit 1; }
	@cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQARN_MAIN_BUILD=$(abspath $(BUILD)) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@tools/fuzz.sh $(FUZZ_BUILD) $(SECONDS)

# The real board through its JTAG port (OpenOCD, tools/qarn-openocd.cfg): reset and halt it, set
# the memory controller, erase the sectors qarn.bin needs, program it at 0, verify, reset
# (tools/flash-vboard.sh runs the same FLASH_COMMANDS). ADAPTER=wiggler (parallel port) or
# ft2232 (USB; FTDI_CFG= its OpenOCD interface file).
ADAPTER ?= wiggler
FTDI_CFG ?= interface/ftdi/olimex-arm-usb-ocd.cfg
FLASH_COMMANDS = program $(BUILD)/firmware/qarn.bin verify reset exit 0x00000000
flash: build
	@openocd -c "set ADAPTER $(ADAPTER); set FTDI_CFG $(FTDI_CFG)" -f tools/qarn-openocd.cfg -c "$(FLASH_COMMANDS)"

# The same OpenOCD commands against the virtual board's JTAG port: then it boots from that flash
# to the main screen.
flash-vboard: build
	@tools/flash-vboard.sh $(BUILD)

# gdb-multiarch through OpenOCD's GDB server on the virtual board, stopped at main.
debug-vboard: build
	@tools/debug-vboard.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-san build-fuzz out
