#!/usr/bin/env bash
# Makes the project's virtual environment with CPython 3.13 and the Python packages the build and tests use.
set -euo pipefail
venv=${VENV:-.venv}
find_python() {
  if command -v python3.13 >/dev/null 2>&1 && python3.13 -c 'import sys' >/dev/null 2>&1; then
    command -v python3.13; return
  fi
  for p in /root/.pyenv/versions/3.13*/bin/python3.13 /usr/local/bin/python3.13 /usr/bin/python3.13; do
    [ -x "$p" ] && { echo "$p"; return; }
  done
  return 1
}
if [ ! -x "$venv/bin/python" ]; then
  echo "== making the virtual environment $venv"
  py=$(find_python) || {
    apt-get install -y -qq python3.13 python3.13-venv python3.13-dev >/dev/null
    py=$(find_python)
  }
  "$py" -m venv "$venv"
fi
stamp="$venv/.requirements-installed"
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
  echo "== installing the Python packages of requirements-dev.txt into $venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q -r requirements-dev.txt
  touch "$stamp"
fi
