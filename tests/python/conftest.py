import importlib

import pytest


@pytest.fixture(scope="session")
def native():
    return importlib.import_module("kiv_sdk._native")
