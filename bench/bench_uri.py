"""parse_uri and uri_format beside the plain-Python equivalent (split and json.dumps)."""
import json
import re
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from harness import compare  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

URI = "kiv://studio/character/alice/young#properties.age"


def py_parse_uri(text):
    text = text.strip()
    if text.startswith("kiv://"):
        text = text[6:]
    path, _, fragment = text.partition("#")
    parts = [p for p in path.split("/") if p]
    return json.dumps({"repository": parts[0], "entity_type": parts[1], "entity_id": "/".join(parts[2:]),
                       "fragment": fragment.strip() or None}, separators=(",", ":"), ensure_ascii=False)


BAD_TYPE = re.compile(r"[ \t\n\f\r/\\.]")


def py_uri_format(repository, entity_type, entity_id, fragment=None):
    # What uri_format checks and builds: the entity-type rule, then the text.
    if not entity_type or BAD_TYPE.search(entity_type):
        raise ValueError(f"invalid entity type '{entity_type}'")
    text = f"kiv://{repository}/{entity_type}/{entity_id}"
    return text if fragment is None else f"{text}#{fragment}"


def main():
    assert native.parse_uri(URI) == py_parse_uri(URI)
    compare("parse_uri", lambda: native.parse_uri(URI), lambda: py_parse_uri(URI), 100_000)
    compare("uri_format", lambda: native.uri_format("studio", "character", "alice", "x"),
            lambda: py_uri_format("studio", "character", "alice", "x"), 100_000)


if __name__ == "__main__":
    main()
