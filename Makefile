# Set-up, build, run and test on Debian 12. Each target installs what is missing first.
BUILD ?= build
# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails it. (ThreadSanitizer stays out: Debian's Qt is not instrumented, so it reports only Qt.)
SANITIZE_BUILD ?= build-asan
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# The package and the desktop run are about the release binary and the X server, not the code.
SANITIZE_SKIP := ^(package|e2e_desktop)$$
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# bsdextrautils brings hexdump, whose output the saved hex dump is checked against.
PACKAGES := g++ cmake ninja-build qt6-base-dev qt6-serialport-dev libgl-dev libxcb1-dev \
            fonts-liberation fonts-dejavu-core ser2net bsdextrautils
# tshark reads the monitor's pcapng captures back in the tests. Installed non-interactively it
# takes debconf's default and does not let users outside root capture network traffic.
PACKAGES += tshark
# pyserial's RFC 2217 port manager over its loop:// port is the tests' third-party server for
# the control lines.
PACKAGES += python3-serial
SCREEN_PACKAGES := xvfb xauth xdotool imagemagick socat python3 openbox x11-utils
# The package's build and its checks, which `make test` runs too, and the completion's test.
PACKAGE_TOOLS := dpkg-dev debhelper lintian devscripts desktop-file-utils appstream file \
                 bash-completion
# Qt's own dialogs speak the user's language with these.
PACKAGES += qt6-translations-l10n
PACKAGES += $(PACKAGE_TOOLS)
PREFIX ?= /usr/local
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: run test build deps bench screenshot pictures install deb clean

run: build
	$(BUILD)/windows/quillon

test: EXTRA = xvfb openbox xdotool x11-utils
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
	@[ -f $(SANITIZE_BUILD)/build.ninja ] || cmake -S . -B $(SANITIZE_BUILD) -G Ninja \
	    -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O0 $(SANITIZE_FLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) --target test_programs
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 \
	    -E '$(SANITIZE_SKIP)'

# Configured by debian/rules as the package is, with Debian's hardening flags, so that the
# package check of `make test` packs this very build.
build: deps
	@[ -f $(BUILD)/build.ninja ] || debian/rules override_dh_auto_configure QUILLON_BUILD_DIR=$(BUILD)
	cmake --build $(BUILD)

deps:
	@missing=$$(for p in $(PACKAGES) $(EXTRA); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null \
	    | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing: $$missing"; \
	    $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

# pymodbus is the off-the-shelf Modbus master the paced relay bench runs beside its own, and the
# serial slave the emulation bench runs beside Quillon's (which needs python3-serial-asyncio).
bench: EXTRA = $(SCREEN_PACKAGES) python3-pymodbus python3-serial-asyncio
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

# The Debian way, from scratch in obj-<triplet>/; the files land in $(BUILD)/package/.
DEB_DIR = $(BUILD)/package
DEB_NAME = quillon_$$(dpkg-parsechangelog -S Version)_$$(dpkg-architecture -qDEB_HOST_ARCH)
deb: deps
	mkdir -p $(DEB_DIR)
	QUILLON_DEB_DIR=$(DEB_DIR) dpkg-buildpackage -us -uc -b -j2 \
	    --buildinfo-option=-u$(DEB_DIR) --buildinfo-file=$(DEB_DIR)/$(DEB_NAME).buildinfo \
	    --changes-option=-u$(DEB_DIR) --changes-file=$(DEB_DIR)/$(DEB_NAME).changes
	@ls $(DEB_DIR)/*.deb

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
	rm -rf obj-*/
	[ ! -d debian/.debhelper ] || dh_clean
