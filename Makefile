# The two commands of a new user: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps build run test bench clean

all: build

# The package check runs once, then again only when the script changes (or with `make deps`).
DEPS_STAMP := $(BUILD)/.deps-installed
deps:
	@tools/install-deps.sh
	@mkdir -p $(BUILD) && touch $(DEPS_STAMP)

$(DEPS_STAMP): tools/install-deps.sh
	@tools/install-deps.sh
	@mkdir -p $(BUILD) && touch $@

build: $(DEPS_STAMP)
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# With a display: the board in a window (its demo control plays the demo ride). Without one:
# the demo ride plays headless, then out/ holds its pictures, ride.gif, console.log, summary.txt.
DEMO ?= tests/scenarios/demo_ride.yaml
run: build
	@$(BUILD)/vboard/vboard --demo $(DEMO) --out out $(BUILD)/firmware/qarn.elf

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# How fast the board runs the firmware on this machine, one line per stretch.
bench: build
	@$(BUILD)/vboard/vboard-bench $(BUILD)/firmware/qarn.elf

clean:
	rm -rf $(BUILD) out
