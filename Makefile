# The two commands of the README: `make demo` and `make test`. Each does all the set-up it needs, and both use
# the one build in $(CPP_BUILD): the demo builds the module there, the tests build the rest next to it.
VENV ?= .venv
PY := $(VENV)/bin/python
CPP_BUILD ?= build/cpp
JOBS ?= $(shell nproc)
PKG := $(abspath $(CPP_BUILD))/pkg
# CMake's generated makefiles are recursive; their "Entering directory" lines only hide the progress lines.
MAKEFLAGS += --no-print-directory

.PHONY: setup configure module build install demo test cpp-test py-test sanitize bench

setup:
	@bash scripts/setup-system.sh
	@VENV=$(VENV) bash scripts/setup-python.sh

configure: setup
	@echo "== building the native core in $(CPP_BUILD) (the first build takes a few minutes; later ones only what changed)"
	@cmake -S . -B $(CPP_BUILD) -DKIV_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null

# The extension module alone, with a ready-to-import copy of the package in $(PKG).
module: configure
	cmake --build $(CPP_BUILD) -j $(JOBS) --target _native

# Everything: the module and the C++ tests.
build: configure
	cmake --build $(CPP_BUILD) -j $(JOBS)

# Installs the package into the virtual environment (the same build as `pip install .`); nothing here needs it.
install: setup
	$(PY) -m pip install --no-build-isolation .

demo: module
	@echo "== running examples/demo.py"
	@PYTHONPATH=$(PKG) $(PY) examples/demo.py

cpp-test: build
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)

py-test: build
	cd tests/python && PYTHONPATH=$(PKG) $(abspath $(PY)) -m pytest -q

test: cpp-test py-test

# The core built with clang under ASan and UBSan: the C++ tests, then each fuzz target for FUZZ_SECONDS.
sanitize:
	JOBS=$(JOBS) bash scripts/sanitize-and-fuzz.sh

bench: module
	PYTHONPATH=$(PKG) $(abspath $(PY)) bench/run.py
