# The two commands a newcomer needs: `make play` and `make test`.
BUILD   ?= build
ASAN    ?= build-asan
JOBS    ?= $(shell nproc)
# Tests at once: two more than the jobs, since a good part of them wait (on a player's
# clock, a browser, wine, a virtual X server) rather than compute.
TEST_JOBS ?= $(shell echo $$(($(JOBS) + 2)))
SAMPLES ?= $(abspath ../shared/samples)
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DFLICRUN_SAMPLES=$(SAMPLES) >/dev/null

.PHONY: all deps deps-play deps-deb configure build play test test-fast test-asan bench fuzz install deb clean

all: build

# What each purpose needs, from one list each (scripts/packages/).
deps:
	@scripts/bootstrap play deb test
deps-play:
	@scripts/bootstrap play
deps-deb:
	@scripts/bootstrap play deb

configure: deps
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what playing needs: the player and flicpack (with its export module).
play: deps-play
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target flicrun flicpack
	@scripts/play-demo $(BUILD)

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

ASAN_CONFIGURE = cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLICRUN_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFLICRUN_SAMPLES=$(SAMPLES) >/dev/null

test-asan: deps
	@$(ASAN_CONFIGURE)
	@cmake --build $(ASAN) -j $(JOBS)
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS) -LE nosan

# While the normal tree's tests run, many of which wait rather than compute, the sanitizer
# and fuzz trees build beside them at the lowest priority, on what the tests leave idle.
# When the tests end, so does that build: what is left of it (or failed) is done in the
# foreground after them, at the usual priority, where its errors show. (Its session, of its
# own so that it can be ended whole, gets the lowest priority too: where the kernel shares
# the processor between sessions first, a new one would take half of it from the tests.)
test: build
	@$(ASAN_CONFIGURE)
	@setsid nice -n 19 sh -c '{ echo 19 > /proc/self/autogroup; } 2>/dev/null; \
	  cmake --build $(ASAN) -j $(JOBS) && scripts/fuzz --build' \
	  > $(ASAN)/background-build.log 2>&1 & builder=$$!; \
	  cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS); status=$$?; \
	  kill -TERM -$$builder 2>/dev/null; wait $$builder; exit $$status
	@$(MAKE) --no-print-directory test-asan
	@if [ -x scripts/fuzz-smoke ]; then scripts/fuzz-smoke; fi

bench: build
	@scripts/bench $(BUILD)

fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

# What is installed, and nothing else: the programs, the players of every target this
# machine builds, the manual pages, completions and desktop files.
install: deps-play
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target install_parts
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# flicrun_VERSION_ARCH.deb in the build folder, of what `make install` puts in /usr.
deb: deps-deb
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target install_parts
	@cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/flicrun_*.deb

clean:
	rm -rf $(BUILD) $(ASAN) build-fuzz
