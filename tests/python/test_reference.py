"""docs/reference.md has one entry per module function, headed by the function's own signature."""
import pathlib
import re

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "reference.md"
ENTRY_HEADING = re.compile(r"^### `(\w+)\((.*)\)`$", re.MULTILINE)


def test_every_function_has_an_entry_with_its_signature(native):
    entries = {}
    for name, params in ENTRY_HEADING.findall(REFERENCE.read_text(encoding="utf-8")):
        assert name not in entries, f"two entries for {name}"
        entries[name] = params
    signatures = {name: getattr(native, name).__text_signature__[1:-1] for name in native.__all__}
    assert entries == signatures
