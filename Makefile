# Set-up, build, run and test on Debian 12. Each target installs what is missing first.
BUILD ?= build
PACKAGES := g++ cmake ninja-build qt6-base-dev qt6-serialport-dev libgl-dev \
            fonts-liberation fonts-dejavu-core ser2net
SCREEN_PACKAGES := xvfb xauth xdotool imagemagick socat python3
# The package's build and its checks, which `make test` runs too.
PACKAGE_TOOLS := dpkg-dev lintian desktop-file-utils appstream file
PACKAGES += $(PACKAGE_TOOLS)
PREFIX ?= /usr/local
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: run test build deps bench screenshot pictures install deb clean

run: build
	$(BUILD)/windows/quillon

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
	cmake --install $(BUILD) --strip --prefix $(PREFIX)

deb: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/package/quillon_*.deb

clean:
	rm -rf $(BUILD)
