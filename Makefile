# Set-up, build, run and test on Debian 12. Each target installs what is missing first.
BUILD ?= build
PACKAGES := g++ cmake ninja-build qt6-base-dev qt6-serialport-dev libgl-dev \
            fonts-liberation fonts-dejavu-core
SCREEN_PACKAGES := xvfb xauth xdotool imagemagick socat python3 openbox x11-utils
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: run test build deps bench screenshot pictures install clean

run: build
	$(BUILD)/windows/quillon

test: EXTRA = xvfb openbox xdotool x11-utils
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2

build: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)

deps:
	@missing=$$(for p in $(PACKAGES) $(EXTRA); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null \
	    | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing: $$missing"; \
	    $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

bench: EXTRA = $(SCREEN_PACKAGES)
bench: build
	cmake --build $(BUILD) --target bench_all
	tools/bench.sh $(BUILD)

screenshot: EXTRA = $(SCREEN_PACKAGES)
screenshot: build
	tools/screenshot.sh $(BUILD)/windows/quillon docs

pictures: build
	cmake --build $(BUILD) --target genpictures
	$(BUILD)/tools/genpictures resources

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
