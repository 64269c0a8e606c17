# The two commands of the README: `make demo` and `make test`. Each does all the set-up it needs.
VENV ?= .venv
PY := $(VENV)/bin/python
CPP_BUILD ?= build/cpp
JOBS ?= $(shell nproc)

.PHONY: setup install demo test cpp-test py-test bench

setup:
	bash scripts/setup-system.sh
	VENV=$(VENV) bash scripts/setup-python.sh

install: setup
	$(PY) -m pip install -q --no-build-isolation .

demo: install
	$(PY) examples/demo.py

cpp-test: setup
	cmake -S . -B $(CPP_BUILD) -DKIV_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)

py-test: install
	cd tests/python && ../../$(PY) -m pytest -q

test: cpp-test py-test

bench: install
	$(PY) bench/run.py
