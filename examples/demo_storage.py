"""Media storage: a small image ingested into the local content-addressed store."""
import json
import os
import struct
import tempfile
import zlib

from kiv_sdk import _native as kiv

from demo_output import heading, show


def tiny_png(width=16, height=16):
    """A small RGB gradient as PNG bytes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(v for x in range(width) for v in (x * 16, y * 16, 128)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def main():
    heading("media storage")
    with tempfile.TemporaryDirectory() as home:
        # The store is set up from the environment on first use, once per process: KIV_DIR names its directory.
        previous = os.environ.get("KIV_DIR")
        os.environ["KIV_DIR"] = home
        try:
            config = json.loads(kiv.storage_config())
        finally:
            if previous is None:
                os.environ.pop("KIV_DIR")
            else:
                os.environ["KIV_DIR"] = previous
        show("store", f"{config['backend']} directory {config['base_dir']}")

        image = tiny_png()
        content_hash = kiv.ingest_media(image, "png")
        digest = kiv.content_hash_hex_digest(content_hash)
        assets = os.path.join(config["base_dir"], config["assets_prefix"])
        stored = os.path.join(assets, f"{digest}.png")
        show("ingested a PNG image", f"{len(image)} bytes")
        show("its content hash", content_hash)
        show("stored as", stored)
        with open(stored, "rb") as f:
            show("stored bytes match the hash", kiv.content_hash_verify(content_hash, f.read()))
        show("same bytes again, same hash", kiv.ingest_media(image, "png") == content_hash)
        show("files in the store", len(os.listdir(assets)))
        with open(os.path.join(config["base_dir"], ".gitignore"), encoding="utf-8") as f:
            show("entry in the store's .gitignore", f.read().strip())


if __name__ == "__main__":
    main()
