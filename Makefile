# The two commands of the README: `make demo` and `make test`. Each does all the set-up it needs.
VENV ?= .venv
PY := $(VENV)/bin/python
CPP_BUILD ?= build/cpp
JOBS ?= $(shell nproc)

.PHONY: setup install demo build test cpp-test py-test sanitize bench

setup:
	bash scripts/setup-system.sh
	VENV=$(VENV) bash scripts/setup-python.sh

install: setup
	$(PY) -m pip install -q --no-build-isolation .

demo: install
	$(PY) examples/demo.py

# One build serves both test runs: ctest runs its C++ tests and pytest imports the module from its pkg/ copy.
build: setup
	cmake -S . -B $(CPP_BUILD) -DKIV_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)

cpp-test: build
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)

py-test: build
	cd tests/python && PYTHONPATH=$(abspath $(CPP_BUILD))/pkg ../../$(PY) -m pytest -q

test: cpp-test py-test

# The core built with clang under ASan and UBSan: the C++ tests, then each fuzz target for FUZZ_SECONDS.
sanitize:
	bash scripts/sanitize-and-fuzz.sh

bench: install
	$(PY) bench/run.py
